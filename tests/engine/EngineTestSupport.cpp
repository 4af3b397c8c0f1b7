/*
 * Supports the engine tests with a per-process temporary folder that is deleted along with its
 * files on destruction, environment variables that are removed when their holder is destroyed,
 * small file read, write and listing helpers, and parsing of a log whose lines starting with
 * "args" hold tab-separated arguments. DebugOutput captures debug-print text through a vectored
 * exception handler into one list shared by all instances and guarded by an SRW lock. Constructing
 * a DebugOutput clears that list, so counts cover only text printed after that point.
 * waitForRunEnd polls runState and only then waits on the worker.
 */
#include "tests/engine/EngineTestSupport.h"

#include "win/Scoped.h"

#include <atomic>

namespace enginetest {

TempFolder::TempFolder() {
    // The static counter together with the process id keeps folders made in one process, or by
    // parallel test processes, from sharing a name; for example, the third folder made by process
    // 1200 ends in "-1200-3".
    static std::atomic<int> counter{0};
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, temp);
    path_ = std::wstring(temp) + L"quandril-engine-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(++counter);
    CreateDirectoryW(path_.c_str(), nullptr);
}

TempFolder::~TempFolder() {
    // Only files directly in the folder are deleted, since filesIn skips directories.
    for (const std::wstring& name : filesIn(path_, L"*"))
        DeleteFileW(file(name).c_str());
    RemoveDirectoryW(path_.c_str());
}

ConverterSettings::~ConverterSettings() {
    // Each name passed to set() is removed from the environment, so later tests do not inherit it.
    for (const std::wstring& name : names_)
        SetEnvironmentVariableW(name.c_str(), nullptr);
}

void ConverterSettings::set(const wchar_t* name, const std::wstring& value) {
    SetEnvironmentVariableW(name, value.c_str());
    names_.push_back(name);
}

std::wstring fakeConverterPath() {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path = self;
    // The fake converter is looked for beside the running executable: C:\t\tests.exe gives
    // C:\t\fake_converter.exe.
    return path.substr(0, path.rfind(L'\\')) + L"\\fake_converter.exe";
}

void writeFile(const std::wstring& path, const std::string& bytes) {
    // CREATE_ALWAYS truncates an existing file; if the open fails, nothing is written and no error
    // is reported.
    win::UniqueFile file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (file)
        WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::string readFile(const std::wstring& path) {
    // Sharing both read and write lets a log be read while another handle still has it open for
    // writing.
    win::UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    std::string bytes;
    if (!file)
        return bytes;
    char piece[4096];
    DWORD got = 0;
    // Reading stops when ReadFile fails or returns zero bytes, which is how it signals end of
    // file.
    while (ReadFile(file.get(), piece, sizeof piece, &got, nullptr) && got > 0)
        bytes.append(piece, got);
    return bytes;
}

bool fileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::vector<std::wstring> filesIn(const std::wstring& folder, const std::wstring& pattern) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    win::UniqueFind find(FindFirstFileW((folder + L"\\" + pattern).c_str(), &data));
    if (!find)
        return names;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.push_back(data.cFileName);
    } while (FindNextFileW(find.get(), &data));
    return names;
}

std::vector<std::string> readLog(const std::wstring& path) {
    std::vector<std::string> lines;
    std::string text = readFile(path);
    size_t pos = 0;
    // A trailing newline adds no empty last line: "a\nb\n" gives "a" and "b", while "a\n\nb" keeps
    // the empty middle line.
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

std::vector<std::vector<std::string>> loggedCommands(const std::wstring& logPath) {
    std::vector<std::vector<std::string>> commands;
    for (const std::string& line : readLog(logPath)) {
        // rfind starting at position 0 only tests for a prefix; a line "args\t-i\tin.mp4" gives
        // {"-i","in.mp4"}, and "args" with no tab gives an empty command.
        if (line.rfind("args", 0) != 0)
            continue;
        std::vector<std::string> args;
        size_t pos = line.find('\t');
        while (pos != std::string::npos) {
            size_t next = line.find('\t', pos + 1);
            args.push_back(line.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1));
            pos = next;
        }
        commands.push_back(args);
    }
    return commands;
}

int countLines(const std::wstring& logPath, const std::string& prefix) {
    int count = 0;
    for (const std::string& line : readLog(logPath))
        count += line.rfind(prefix, 0) == 0;
    return count;
}

bool waitForRunEnd(ConvertCore& core, DWORD timeoutMs) {
    // On timeout this returns false without calling waitForWorker.
    if (!waitUntil([&] { return core.runState > StopRequested; }, timeoutMs))
        return false;
    core.waitForWorker();
    return true;
}

namespace {

constexpr DWORD kDebugPrintException = 0x40010006;  // DBG_PRINTEXCEPTION_C
SRWLOCK g_debugLock = SRWLOCK_INIT;
std::vector<std::string> g_debugOutput;

}  // namespace

DebugOutput::DebugOutput() {
    AcquireSRWLockExclusive(&g_debugLock);
    g_debugOutput.clear();
    ReleaseSRWLockExclusive(&g_debugLock);
    // Passing 1 puts this handler first, so it sees each debug print before other vectored
    // handlers.
    handler_ = AddVectoredExceptionHandler(1, handler);
}

DebugOutput::~DebugOutput() {
    if (handler_)
        RemoveVectoredExceptionHandler(handler_);
}

LONG WINAPI DebugOutput::handler(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
    // The arguments are the length with the terminating NUL, and the text.
    if (record->ExceptionCode == kDebugPrintException && record->NumberParameters >= 2 &&
        record->ExceptionInformation[0] > 0) {
        const auto* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
        AcquireSRWLockExclusive(&g_debugLock);
        // Subtracting one drops the NUL: "done" arrives with a length of 5 and is stored as 4
        // characters.
        g_debugOutput.emplace_back(text, static_cast<size_t>(record->ExceptionInformation[0] - 1));
        ReleaseSRWLockExclusive(&g_debugLock);
    }
    // The platform goes on as without us: to a debugger, or nowhere.
    return EXCEPTION_CONTINUE_SEARCH;
}

int DebugOutput::count(const std::string& text) const {
    AcquireSRWLockShared(&g_debugLock);
    int n = 0;
    for (const std::string& piece : g_debugOutput)
        n += piece == text;
    ReleaseSRWLockShared(&g_debugLock);
    return n;
}

bool DebugOutput::waitFor(const std::string& text, int times, DWORD timeoutMs) const {
    return waitUntil([&] { return count(text) >= times; }, timeoutMs);
}

double nowMs() {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    // A count of 5,000,000 ticks at a frequency of 10,000,000 gives 500.0 ms.
    return now.QuadPart * 1000.0 / frequency.QuadPart;
}

bool runningUnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // The export wine_get_version is present in ntdll.dll only under Wine.
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace enginetest
