// The hidden child processes that run the converter scripts: the converting
// run with its output pipe and stop pipe, and the probe with its capture file.
//
// Every child is cmd.exe from the system folder, started with /d (no AutoRun
// commands), /e:on and /v:off (the script's meaning does not depend on the
// user's settings), in the system folder and on the script's full path:
// cmd.exe cannot take a network folder (a redirected application-data
// folder) as its current folder, and the system folder always exists and
// holds nothing of the user's. It inherits exactly its three standard
// handles, finds the script's text outside ASCII in its environment, and is
// put into the run's job before it runs, so that it and the converter it
// starts can always be ended.
#include "engine/ConvertCore.h"
#include "engine/Trace.h"
#include "engine/WorkFiles.h"
#include "win/ModulePath.h"
#include "win/Scoped.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

constexpr DWORD kPollMs = 300;
constexpr DWORD kProbeWaitMs = 100;
// While a stop is pending the output is drained in short steps, so a
// converter that floods its output after "q" never blocks on a full pipe.
constexpr DWORD kDrainStepMs = 20;
// How long a converter has to honour "q" before the job ends it.
constexpr ULONGLONG kQuitDeadlineMs = 5000;
// How long the processes of an ended job may take to be gone.
constexpr int kJobEndSteps = 500;
constexpr DWORD kJobEndStepMs = 10;
constexpr DWORD kChunkBytes = 4096;
// A poll takes what is waiting, bounded so a flood cannot hold off the stop.
constexpr int kMaxChunksPerPoll = 16;
constexpr DWORD kCaptureReadBytes = 256;

struct Child {
    win::UniqueHandle process;
    bool inJob = false;
};

struct StandardHandles {
    HANDLE input = nullptr;
    HANDLE output = nullptr;
    HANDLE error = nullptr;
};

// Owns an initialised attribute list.
class AttributeList {
public:
    explicit AttributeList(DWORD count) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, count, 0, &size);
        storage_.resize(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (size == 0 || !InitializeProcThreadAttributeList(list_, count, 0, &size))
            list_ = nullptr;
    }
    ~AttributeList() {
        if (list_)
            DeleteProcThreadAttributeList(list_);
    }
    AttributeList(const AttributeList&) = delete;
    AttributeList& operator=(const AttributeList&) = delete;
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    std::vector<char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

bool sameName(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// Our environment with the script's variables. A variable of ours replaces
// one of the same name, and ERRORLEVEL goes: set as a variable it would hide
// the converter's exit code from the script's last line.
std::wstring environmentBlock(const engine::ScriptVariables& variables) {
    std::wstring block;
    if (LPWCH environment = GetEnvironmentStringsW()) {
        for (const wchar_t* entry = environment; *entry; entry += wcslen(entry) + 1) {
            const std::wstring_view text(entry);
            const std::wstring_view name = text.substr(0, text.find(L'=', 1));  // "=C:=C:\x" names "=C:"
            bool replaced = sameName(name, L"ERRORLEVEL");
            for (const engine::ScriptVariable& variable : variables)
                replaced = replaced || sameName(name, variable.name);
            if (!replaced)
                block.append(text).push_back(L'\0');
        }
        FreeEnvironmentStringsW(environment);
    }
    for (const engine::ScriptVariable& variable : variables)
        block.append(variable.name).append(L"=").append(variable.value).push_back(L'\0');
    if (block.empty())
        block.push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

std::wstring systemFolder() {
    wchar_t folder[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return {};
    return std::wstring(folder, length);
}

// Starts cmd.exe on the script, suspended until it is in the job.
bool startScript(HANDLE job, const std::wstring& scriptPath, const engine::ScriptVariables& variables,
                 const StandardHandles& standard, Child& child) {
    const std::wstring folder = systemFolder();
    if (folder.empty() || scriptPath.empty()) {
        engine::traceFailure(L"CreateProcess");
        return false;
    }
    const std::wstring interpreter = folder + L"\\cmd.exe";
    // /s: cmd.exe takes what follows /c as it is, less the outer quotes.
    const std::wstring commandLine = L"\"" + interpreter + L"\" /d /e:on /v:off /s /c \"\"" + scriptPath + L"\"\"";
    std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
    buffer.push_back(L'\0');
    std::wstring environment = environmentBlock(variables);

    std::vector<HANDLE> inherited;
    for (HANDLE h : {standard.input, standard.output, standard.error})
        if (h && std::find(inherited.begin(), inherited.end(), h) == inherited.end())
            inherited.push_back(h);
    AttributeList attributes(1);
    if (!attributes.get() || !UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                        inherited.data(), inherited.size() * sizeof(HANDLE),
                                                        nullptr, nullptr)) {
        engine::traceFailure(L"UpdateProcThreadAttribute");
        return false;
    }
    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = standard.input;
    startup.StartupInfo.hStdOutput = standard.output;
    startup.StartupInfo.hStdError = standard.error;
    startup.lpAttributeList = attributes.get();
    PROCESS_INFORMATION info = {};
    auto create = [&] {
        return CreateProcessW(interpreter.c_str(), buffer.data(), nullptr, nullptr, TRUE,
                              CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT |
                                  EXTENDED_STARTUPINFO_PRESENT,
                              environment.data(), folder.c_str(), &startup.StartupInfo, &info);
    };
    // Once more after a failure: under Wine a new process now and then fails
    // to map its memory at start-up (see kCouldNotLaunch).
    bool created = create();
    if (!created) {
        engine::traceFailure(L"CreateProcess");
        created = create();
    }
    if (!created) {
        engine::traceFailure(L"CreateProcess");
        return false;
    }
    child.process.reset(info.hProcess);
    win::UniqueHandle thread(info.hThread);
    // Windows 7 cannot nest jobs: a Quandril started inside a job of its
    // own runs its children outside ours (ended one by one instead).
    child.inJob = job && AssignProcessToJobObject(job, info.hProcess);
    if (job && !child.inJob)
        engine::traceFailure(L"AssignProcessToJobObject");
    if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
        engine::traceFailure(L"ResumeThread");
        TerminateProcess(info.hProcess, 1);
        child.process.reset();
        return false;
    }
    return true;
}

// Whether a copy of the converter's output may go to our standard output:
// only a file or a console, which take a write at once. A pipe that nobody
// drains would hold the write, and with it the reading of the converter's
// pipe, the converter and the stop, for ever.
bool takesCopyWithoutWaiting(HANDLE own) {
    if (own == nullptr || own == INVALID_HANDLE_VALUE)
        return false;
    DWORD mode = 0;
    return GetFileType(own) == FILE_TYPE_DISK || GetConsoleMode(own, &mode);
}

// A pipe whose child end is inherited and whose end of ours is not.
void makePipe(win::UniqueHandle& read, win::UniqueHandle& write, bool oursIsRead, const wchar_t* pipeFailure,
              const wchar_t* inheritFailure) {
    SECURITY_ATTRIBUTES attributes = {};
    attributes.nLength = sizeof(attributes);
    attributes.bInheritHandle = TRUE;
    HANDLE r = nullptr;
    HANDLE w = nullptr;
    if (!CreatePipe(&r, &w, &attributes, 0)) {
        engine::traceFailure(pipeFailure);
        return;
    }
    read.reset(r);
    write.reset(w);
    if (!SetHandleInformation(oursIsRead ? r : w, HANDLE_FLAG_INHERIT, 0))
        engine::traceFailure(inheritFailure);
}

// The null device, for a child's standard handles that carry nothing.
win::UniqueFile openNullDevice() {
    SECURITY_ATTRIBUTES attributes = {};
    attributes.nLength = sizeof(attributes);
    attributes.bInheritHandle = TRUE;
    return win::UniqueFile(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &attributes, OPEN_EXISTING, 0, nullptr));
}

// Ends a child before its time: with everything of its job when it is in
// one, and returns once it is gone. The files its processes held (the
// partial output, the capture) are closed only then.
void endChild(const Child& child, HANDLE job) {
    if (child.inJob) {
        TerminateJobObject(job, 1);
        for (int step = 0; step < kJobEndSteps; ++step) {
            JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info = {};
            if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof(info), nullptr) ||
                info.ActiveProcesses == 0)
                break;
            Sleep(kJobEndStepMs);
        }
    } else {
        TerminateProcess(child.process.get(), 1);
    }
    WaitForSingleObject(child.process.get(), INFINITE);
}

}  // namespace

ConvertCore::PendingScript ConvertCore::takePendingScript(const std::wstring& scriptPath) {
    PendingScript script;
    if (auto found = pendingScripts_.find(scriptPath); found != pendingScripts_.end()) {
        script = std::move(found->second);
        pendingScripts_.erase(found);
    }
    return script;
}

HANDLE ConvertCore::runJob() {
    if (!job_) {
        job_.reset(CreateJobObjectW(nullptr, nullptr));
        if (!job_) {
            engine::traceFailure(L"CreateJobObject");
            return nullptr;
        }
        // Closing the job (the run's end, or this process's death) ends
        // whatever still runs in it; a crash ends a child without a dialog.
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags =
            JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
        if (!SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits)))
            engine::traceFailure(L"SetInformationJobObject");
    }
    return job_.get();
}

bool ConvertCore::runProcess(const wchar_t* commandLine) {
    return runConversion(commandLine ? commandLine : L"").started;
}

ConvertCore::ConversionRun ConvertCore::runConversion(const std::wstring& scriptPath) {
    ConversionRun result;
    win::UniqueHandle outRead, outWrite, inRead, inWrite;
    makePipe(outRead, outWrite, true, L"StdoutRd CreatePipe", L"Stdout SetHandleInformation");
    makePipe(inRead, inWrite, false, L"Stdin CreatePipe", L"Stdin SetHandleInformation");
    // A converter that never reads its input must not block the worker once
    // the pipe is full of stop bytes: our end's writes never wait (measured
    // under Wine: 4096 bytes go in, further writes return at once).
    if (inWrite) {
        DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
        SetNamedPipeHandleState(inWrite.get(), &mode, nullptr, nullptr);
    }
    const PendingScript script = takePendingScript(scriptPath);
    if (scriptPath.empty()) {
        engine::traceFailure(L"CreateProcess");
        return result;
    }
    Child child;
    if (!startScript(runJob(), scriptPath, script.variables, {inRead.get(), outWrite.get(), outWrite.get()}, child))
        return result;
    result.started = true;
    // The child holds its own copies now. Without ours, the output pipe ends
    // when the child and what it started have ended, and reads see that.
    outWrite.reset();
    inRead.reset();
    engine::trace("----- ConvertCore::runProcess -----\n");
    engine::traceStep("conversion started");
    messages_.clear();
    progressShown_ = false;

    // The stop event ends a wait at once, so the first "q" goes when the
    // stop is asked for; later ones every 300 ms until the child has ended.
    const HANDLE waits[] = {child.process.get(), stopEvent_.get()};
    ULONGLONG firstQuit = 0;
    ULONGLONG lastQuit = 0;
    for (;;) {
        const bool quitting = firstQuit != 0;
        const DWORD waited = quitting ? WaitForSingleObject(child.process.get(), kDrainStepMs)
                                      : WaitForMultipleObjects(stopEvent_ ? 2 : 1, waits, FALSE, kPollMs);
        if (waited == WAIT_OBJECT_0)
            break;
        readOutput(outRead.get());
        if (runState == Running)
            continue;
        const ULONGLONG now = GetTickCount64();
        if (!quitting) {
            firstQuit = now;
            engine::traceStep("first q");
        }
        if (!quitting || now - lastQuit >= kPollMs) {
            DWORD written = 0;
            if (inWrite)
                WriteFile(inWrite.get(), "q", 1, &written, nullptr);
            lastQuit = now;
        }
        if (now - firstQuit >= kQuitDeadlineMs) {
            engine::trace("runProcess : the converter ignored q, ending it\n");
            endChild(child, job_.get());
            break;
        }
    }
    engine::traceStep("converter ended");
    result.stopped = firstQuit != 0;
    readOutput(outRead.get());  // what it wrote last, its error message among it
    GetExitCodeProcess(child.process.get(), &result.exitCode);
    // Nothing it started outlives it.
    if (child.inJob)
        TerminateJobObject(job_.get(), 1);
    result.lastLine = messages_.line();
    engine::trace("----- runProcess : CloseHandle -----\n");
    return result;
}

void ConvertCore::readOutput(HANDLE pipe) {
    HANDLE own = GetStdHandle(STD_OUTPUT_HANDLE);
    const bool copy = takesCopyWithoutWaiting(own);
    engine::trace("----------\n");
    if (chunk_.empty())
        chunk_.resize(kChunkBytes + 1);
    // Only what is already there: a read must never wait on a silent
    // converter, or a stop request would not reach it.
    for (int n = 0; n < kMaxChunksPerPoll; ++n) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available == 0)
            return;
        DWORD got = 0;
        if (!ReadFile(pipe, chunk_.data(), std::min(available, kChunkBytes), &got, nullptr) || got == 0)
            return;
        chunk_[got] = '\0';
        engine::traceText(chunk_.data());
        const std::string_view chunk(chunk_.data(), got);
        messages_.append(chunk);
        if (parsingProgress && runState == Running)
            parseProgress(std::string(chunk_.data(), strnlen(chunk_.data(), got)));
        // A process started with a file or a console as its standard output
        // gets a copy of the chunks.
        if (copy) {
            DWORD written = 0;
            WriteFile(own, chunk_.data(), got, &written, nullptr);
        }
    }
}

bool ConvertCore::runProcess2(const wchar_t* scriptPath, std::string* capturedText) {
    ProbeRun probe = runProbe(scriptPath ? scriptPath : L"", engine::applicationDataFolder());
    if (probe.started && capturedText)
        *capturedText = std::move(probe.captured);
    return probe.started;
}

ConvertCore::ProbeRun ConvertCore::runProbe(const std::wstring& scriptPath, const std::wstring& captureFolder) {
    ProbeRun result;
    const PendingScript script = takePendingScript(scriptPath);
    if (scriptPath.empty() || captureFolder.empty()) {
        engine::traceFailure(L"CreateProcess");
        return result;
    }
    // The converter's standard error goes straight into the capture file.
    // Deleting is shared, so the file can go while an ended child's handle
    // is still being closed.
    HANDLE opened = INVALID_HANDLE_VALUE;
    const engine::FreshFileMode mode{GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     true};
    const std::wstring capturePath =
        engine::createFreshFile(captureFolder, L"mirovex", L".txt", GetTickCount(), opened, mode);
    win::UniqueFile capture(opened);
    if (capturePath.empty()) {
        engine::traceFailure(L"CreateProcess");
        return result;
    }
    const win::UniqueFile nul = openNullDevice();
    Child child;
    if (!startScript(runJob(), scriptPath, script.variables, {nul.get(), nul.get(), capture.get()}, child)) {
        capture.reset();
        DeleteFileW(capturePath.c_str());
        return result;
    }
    result.started = true;
    engine::trace("----- ConvertCore::runProcess2 -----\n");
    engine::traceStep("probe started");

    // A stop request ends the probe: nothing of it is needed any more.
    const HANDLE waits[] = {child.process.get(), stopEvent_.get()};
    for (;;) {
        const DWORD waited = WaitForMultipleObjects(stopEvent_ ? 2 : 1, waits, FALSE, kProbeWaitMs);
        if (waited == WAIT_OBJECT_0)
            break;
        if (runState != Running) {
            result.stopped = true;
            endChild(child, job_.get());
            break;
        }
    }
    GetExitCodeProcess(child.process.get(), &result.exitCode);
    if (child.inJob)
        TerminateJobObject(job_.get(), 1);
    child = {};
    engine::trace("----- runProcess2 : CloseHandle -----\n");
    engine::traceStep("probe ended");

    if (!result.stopped) {
        SetFilePointer(capture.get(), 0, nullptr, FILE_BEGIN);
        char piece[kCaptureReadBytes + 1];
        DWORD got = 0;
        while (ReadFile(capture.get(), piece, kCaptureReadBytes, &got, nullptr) && got > 0) {
            piece[got] = '\0';
            result.captured.append(piece, strnlen(piece, got));
        }
    }
    capture.reset();
    DeleteFileW(capturePath.c_str());
    return result;
}
