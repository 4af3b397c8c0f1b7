// The end of a file's conversion: the new file takes the output's name, or
// stays beside it under a name of its own, and what a conversion leaves
// behind goes.
#pragma once

#include "engine/Stop.h"

#include <windows.h>

#include <string>

namespace engine {

enum class Outcome { Converted, Failed, Stopped };

// The engine's reason for a task that a stop ended.
constexpr wchar_t kStoppedText[] = L"The conversion was stopped.";

// The file counts as existing when it can be opened for reading.
bool canOpenForReading(const std::wstring& path);
bool isNonEmptyFile(const std::wstring& path);

// Reserves a partial output name beside `outputPath` (partialOutputPath,
// owned by this process) by creating it empty: two conversions, of this
// engine or another, never share one. Where nothing can be created there
// (a missing folder), the name is still given, for the converter to fail on
// in its own words.
std::wstring reservePartial(const std::wstring& outputPath);

// The partial output and the converter's own temporary files beside it
// ("<partial>.<process id>.part"), and nothing else of the folder.
void removePartial(const std::wstring& partial);

// The complete new file `partial` takes the output's name: over the old
// file only when the user agreed to replace it, else only while no file has
// that name; flushed first, and waited for while another program holds
// either file. When it cannot, it is kept beside the output under a free
// "(new)" name (never deleted), and `error` says where. A stop during the
// wait for a held output leaves the user's file as it was.
Outcome placeOutput(const std::wstring& partial, const std::wstring& outputPath, bool replaceAgreed,
                    const StopSignal& stop, std::wstring& error);

// The errors of a file that another program holds open: worth waiting for.
bool isHeldOpen(DWORD error);
// A flush that the file's volume cannot do (a network redirector): nothing failed.
bool flushNotSupported(DWORD error);

}  // namespace engine
