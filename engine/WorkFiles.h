// The engine's work files: where the converter scripts and the probe's
// capture file go, how they are named, and the exact text of a script.
#pragma once

#include "win/Path.h"
#include "win/Scoped.h"

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// A variable of the script's environment: cmd.exe expands "%name%" to the
// exact wide text of its value, whatever the code page it reads the script in.
struct ScriptVariable {
    std::wstring name;
    std::wstring value;
};
using ScriptVariables = std::vector<ScriptVariable>;

// A script as cmd.exe gets it: ASCII text, and the variables it refers to.
struct Script {
    std::wstring text;
    ScriptVariables variables;
};

// `text` as it must stand in a script so that cmd.exe hands it on unchanged:
// every '%' doubled, and every run of characters outside ASCII replaced by a
// reference to a new variable holding that run. So a script is pure ASCII
// and needs no code page (Wine's cmd.exe reads scripts in code page 437
// whatever chcp says, and chcp 65001 misreads lines before Windows 10), and
// no variable value ever holds a '%' (Wine's cmd.exe expands a '%' inside a
// value a second time).
std::wstring scriptArgument(std::wstring_view text, ScriptVariables& variables);

// The two scripts: the converter's command, then the "del" of the script
// itself ending cmd.exe with the converter's exit code; CR LF line ends, none
// after the last line. The probing command reads the source only; the
// converting one writes `outputPath`, replacing a file there. The script
// names itself as "%~f0", the full path cmd.exe was given, so it runs and
// deletes itself from any current folder. No line names a program that the
// current folder or PATH could supply: the converter by its full path, "del"
// and "exit" are built into cmd.exe.
Script probeScriptText(const std::wstring& converterPath, const std::wstring& inputPath);
Script conversionScriptText(const std::wstring& converterPath, const std::wstring& parameters,
                            const std::wstring& inputPath, const std::wstring& outputPath);

// A script on disk and what it needs when it runs: its variables, and our
// read handle that keeps it from the leftover cleaning until it has run.
struct ScriptFile {
    std::wstring path;  // empty when it could not be written
    ScriptVariables variables;
    win::UniqueFile holder;
};

// Writes `script` as a new "mconv<tick>.bat" in `workFolder` (made when
// missing). A script that cannot be written whole leaves no file.
ScriptFile writeScriptFile(const std::wstring& workFolder, const Script& script);
// The probing and the converting script of a source, written so.
ScriptFile probeScript(const std::wstring& workFolder, const std::wstring& converterPath,
                       const std::wstring& inputPath);
ScriptFile conversionScript(const std::wstring& workFolder, const std::wstring& converterPath,
                            const std::wstring& parameters, const std::wstring& inputPath,
                            const std::wstring& outputPath);

// The tick count as "%ld" writes it: a signed 32-bit number.
std::wstring tickText(DWORD tick);
// Whether `text` is exactly what tickText writes for some tick.
bool isTickText(const std::wstring& text);

// The scripts, in the work folder, and the probe's capture files, in the
// application-data folder itself: "<prefix><tick><suffix>", the tick as
// tickText writes it.
inline const win::NumberedName kScriptName{L"mconv", L".bat"};
inline const win::NumberedName kCaptureName{L"mirovex", L".txt"};

// "<folder>\<prefix><tick><suffix>".
std::wstring workFilePath(const std::wstring& folder, const win::NumberedName& name, DWORD tick);
// Whether `fileName` is exactly a name of the kind.
bool isWorkFileName(const std::wstring& fileName, const win::NumberedName& name);
bool isScriptName(const std::wstring& fileName);
bool isCaptureName(const std::wstring& fileName);

// Deletes the files of `folder` that match `pattern` (as FindFirstFileW
// matches), whose names `isLeftover` accepts and that no process holds open:
// a live engine keeps its scripts and capture files open while it needs them,
// and a converter its temporary file, so only what a program that has gone
// left behind is taken. The number deleted.
int removeLeftovers(const std::wstring& folder, const std::wstring& pattern,
                    const std::function<bool(const std::wstring& fileName)>& isLeftover);

// Whether the process `processId` has ended: true only when the platform
// says no such process exists. One it will not let us look at (another
// user's) counts as alive, so that nothing of it is taken.
bool processHasEnded(DWORD processId);

// How a fresh file is opened.
struct FreshFileMode {
    DWORD access = GENERIC_WRITE;
    DWORD share = 0;
    bool inheritable = false;
};

// Creates a file that did not exist: workFilePath(folder, name, tick),
// counting the tick up past names already taken, so that two runs (of two
// instances, or in one tick) never overwrite each other's work files.
// Returns the path and leaves the open file in `file` (invalid when none
// could be made); empty when none could be made.
std::wstring createFreshFile(const std::wstring& folder, const win::NumberedName& name, DWORD tick, HANDLE& file,
                             const FreshFileMode& mode = {});

// The per-user roaming application-data folder; empty when the platform has
// none to give.
std::wstring applicationDataFolder();
// "<application data>\Media Converter".
std::wstring workFolderPath();

// The longest path we hand to cmd.exe and the file functions: beyond it the
// interpreter cannot run or redirect, so such a name fails cleanly instead.
constexpr size_t kMaxWorkPath = MAX_PATH - 1;

}  // namespace engine
