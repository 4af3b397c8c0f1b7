#include "engine/WorkFiles.h"

#include "engine/Trace.h"
#include "win/Scoped.h"
#include "win/Text.h"

#include <shlobj.h>

#include <cstdint>

namespace engine {

std::wstring scriptArgument(std::wstring_view text, ScriptVariables& variables) {
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text[i] < 0x80) {
            out += text[i];
            if (text[i] == L'%')
                out += L'%';
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && text[end] >= 0x80)
            ++end;
        ScriptVariable variable{L"QUANDRIL_" + std::to_wstring(variables.size() + 1), std::wstring(text.substr(i, end - i))};
        out += L"%" + variable.name + L"%";
        variables.push_back(std::move(variable));
        i = end;
    }
    return out;
}

namespace {

// The script's own end, on the command's line, so %ERRORLEVEL% is read
// before "del" runs: the converter's exit code.
constexpr wchar_t kScriptEnd[] = L"\r\n@del \"%~f0\" & exit %ERRORLEVEL%";

// "@"<converter>"", the start of both commands.
Script converterCommand(const std::wstring& converterPath) {
    Script script;
    script.text = L"@\"" + scriptArgument(converterPath, script.variables) + L"\"";
    return script;
}

}  // namespace

Script probeScriptText(const std::wstring& converterPath, const std::wstring& inputPath) {
    Script script = converterCommand(converterPath);
    script.text += L" -i \"" + scriptArgument(inputPath, script.variables) + L"\"";
    script.text += kScriptEnd;
    return script;
}

Script conversionScriptText(const std::wstring& converterPath, const std::wstring& parameters,
                            const std::wstring& inputPath, const std::wstring& outputPath) {
    Script script = converterCommand(converterPath);
    ScriptVariables& v = script.variables;
    script.text += L" -y -i \"" + scriptArgument(inputPath, v) + L"\" " + scriptArgument(parameters, v);
    script.text += L" \"" + scriptArgument(outputPath, v) + L"\"";
    script.text += kScriptEnd;
    return script;
}

std::wstring tickText(DWORD tick) { return std::to_wstring(static_cast<long>(static_cast<int32_t>(tick))); }

bool isTickText(const std::wstring& text) {
    // At most a sign and ten digits; the rest is what tickText gives back.
    const size_t digits = text.size() - (!text.empty() && text[0] == L'-');
    if (digits == 0 || digits > 10 || text.find_first_not_of(L"0123456789", text.size() - digits) != std::wstring::npos)
        return false;
    const long long value = std::stoll(text);
    if (value < INT32_MIN || value > INT32_MAX)
        return false;
    return tickText(static_cast<DWORD>(static_cast<int32_t>(value))) == text;
}

std::wstring workFilePath(const std::wstring& folder, const win::NumberedName& name, DWORD tick) {
    return folder + L"\\" + name.make(tickText(tick));
}

bool isWorkFileName(const std::wstring& fileName, const win::NumberedName& name) {
    const auto tick = name.numberOf(fileName);
    return tick && isTickText(*tick);
}

bool isScriptName(const std::wstring& fileName) { return isWorkFileName(fileName, kScriptName); }

bool isCaptureName(const std::wstring& fileName) { return isWorkFileName(fileName, kCaptureName); }

int removeLeftovers(const std::wstring& folder, const std::wstring& pattern,
                    const std::function<bool(const std::wstring& fileName)>& isLeftover) {
    if (folder.empty())
        return 0;
    int removed = 0;
    WIN32_FIND_DATAW found;
    win::UniqueFind find(FindFirstFileW((folder + L"\\" + pattern).c_str(), &found));
    if (!find)
        return 0;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !isLeftover(found.cFileName))
            continue;
        // Shared with nobody: this open fails while any process has the file
        // open, and the file goes when it closes, so nothing in use is taken.
        win::UniqueFile file(CreateFileW((folder + L"\\" + found.cFileName).c_str(), DELETE, 0, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr));
        removed += file.valid();
    } while (FindNextFileW(find.get(), &found));
    return removed;
}

bool processHasEnded(DWORD processId) {
    if (processId == GetCurrentProcessId())
        return false;
    win::UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, processId));
    if (!process)
        return GetLastError() == ERROR_INVALID_PARAMETER;
    return WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0;
}

std::wstring createFreshFile(const std::wstring& folder, const win::NumberedName& name, DWORD tick, HANDLE& file,
                             const FreshFileMode& mode) {
    file = INVALID_HANDLE_VALUE;
    SECURITY_ATTRIBUTES attributes = {};
    attributes.nLength = sizeof(attributes);
    attributes.bInheritHandle = mode.inheritable;
    for (DWORD attempt = 0; attempt < 1000; ++attempt) {
        std::wstring path = workFilePath(folder, name, tick + attempt);
        if (path.size() > kMaxWorkPath)
            return {};
        file = CreateFileW(path.c_str(), mode.access, mode.share, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
        if (file != INVALID_HANDLE_VALUE)
            return path;
        // A name still being deleted (a child may hold it open) is taken too.
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS && error != ERROR_ACCESS_DENIED) {
            engine::traceFailure(L"CreateFile");
            return {};
        }
    }
    return {};
}

std::wstring applicationDataFolder() {
    // The platform's call fills at most MAX_PATH characters itself.
    wchar_t folder[MAX_PATH] = {};
    if (!SHGetSpecialFolderPathW(nullptr, folder, CSIDL_APPDATA, FALSE))
        return {};
    return folder;
}

std::wstring workFolderPath() {
    std::wstring appData = applicationDataFolder();
    if (appData.empty())
        return {};
    return appData + L"\\Media Converter";
}

ScriptFile writeScriptFile(const std::wstring& workFolder, const Script& script) {
    if (workFolder.empty())
        return {};
    CreateDirectoryW(workFolder.c_str(), nullptr);  // an existing folder is fine
    HANDLE opened = INVALID_HANDLE_VALUE;
    const FreshFileMode writing{GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, false};
    const std::wstring path = createFreshFile(workFolder, kScriptName, GetTickCount(), opened, writing);
    win::UniqueFile file(opened);
    if (path.empty())
        return {};
    // Held open until the script has run, so that the cleaning at another
    // start takes only the scripts of a program that has gone. Reading only,
    // and shared with everyone: cmd.exe reads the script and deletes it.
    win::UniqueFile holder(CreateFileW(path.c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!holder)
        traceFailure(L"CreateFile");
    // Pure ASCII: the same bytes in every code page.
    const std::string bytes = win::toUtf8(script.text);
    DWORD done = 0;
    const bool written = WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) &&
                         done == bytes.size();
    file.reset();
    // A cut script could run a cut command line with -y: never leave one.
    if (!written) {
        traceFailure(L"WriteFile");
        holder.reset();
        DeleteFileW(path.c_str());
        return {};
    }
    return ScriptFile{path, script.variables, std::move(holder)};
}

ScriptFile probeScript(const std::wstring& workFolder, const std::wstring& converterPath,
                       const std::wstring& inputPath) {
    return writeScriptFile(workFolder, probeScriptText(converterPath, inputPath));
}

ScriptFile conversionScript(const std::wstring& workFolder, const std::wstring& converterPath,
                            const std::wstring& parameters, const std::wstring& inputPath,
                            const std::wstring& outputPath) {
    return writeScriptFile(workFolder, conversionScriptText(converterPath, parameters, inputPath, outputPath));
}

}  // namespace engine
