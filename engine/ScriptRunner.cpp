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
#include "engine/ScriptRunner.h"

#include "engine/Trace.h"
#include "win/DllSearch.h"
#include "win/Scoped.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace engine {
namespace {

// How often the output is read while the converter runs.
constexpr DWORD kPollMs = 300;
// While a stop is pending the output is drained in short steps, so a
// converter that floods its output after "q" never blocks on a full pipe.
constexpr DWORD kDrainStepMs = 20;
// How long the processes of an ended job may take to be gone.
constexpr int kJobEndSteps = 500;
constexpr DWORD kJobEndStepMs = 10;
constexpr DWORD kChunkBytes = 4096;
// A poll takes what is waiting, bounded so a flood cannot hold off the stop.
constexpr int kMaxChunksPerPoll = 16;
constexpr DWORD kCaptureReadBytes = 256;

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
std::wstring environmentBlock(const ScriptVariables& variables) {
    std::wstring block;
    if (LPWCH environment = GetEnvironmentStringsW()) {
        for (const wchar_t* entry = environment; *entry; entry += wcslen(entry) + 1) {
            const std::wstring_view text(entry);
            const std::wstring_view name = text.substr(0, text.find(L'=', 1));  // "=C:=C:\x" names "=C:"
            bool replaced = sameName(name, L"ERRORLEVEL");
            for (const ScriptVariable& variable : variables)
                replaced = replaced || sameName(name, variable.name);
            if (!replaced)
                block.append(text).push_back(L'\0');
        }
        FreeEnvironmentStringsW(environment);
    }
    for (const ScriptVariable& variable : variables)
        block.append(variable.name).append(L"=").append(variable.value).push_back(L'\0');
    if (block.empty())
        block.push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

// `cmd /d /e:on /v:off /s /c ""<script>""`; /s: cmd.exe takes what follows
// /c as it is, less the outer quotes.
std::wstring interpreterCommandLine(const std::wstring& interpreter, const std::wstring& scriptPath) {
    return L"\"" + interpreter + L"\" /d /e:on /v:off /s /c \"\"" + scriptPath + L"\"\"";
}

// A child process of the run: cmd.exe on one script.
class Child {
public:
    // Starts it on the script, suspended until it is in the job; false when
    // it could not be started.
    bool start(HANDLE job, const ScriptFile& script, const StandardHandles& standard);
    HANDLE process() const { return process_.get(); }
    // Ends it before its time, with everything of its job when it is in
    // one, and returns once it is gone: the files its processes held (the
    // partial output, the capture) are closed only then.
    void end(HANDLE job) const;
    // Its exit code; then nothing it started outlives it.
    DWORD finish(HANDLE job) const;

private:
    bool create(const std::wstring& interpreter, const std::wstring& folder, std::vector<wchar_t>& commandLine,
                std::wstring& environment, STARTUPINFOEXW& startup, PROCESS_INFORMATION& info) const;
    win::UniqueHandle process_;
    bool inJob_ = false;
};

bool Child::create(const std::wstring& interpreter, const std::wstring& folder, std::vector<wchar_t>& commandLine,
                   std::wstring& environment, STARTUPINFOEXW& startup, PROCESS_INFORMATION& info) const {
    auto once = [&] {
        return CreateProcessW(interpreter.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                              CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT |
                                  EXTENDED_STARTUPINFO_PRESENT,
                              environment.data(), folder.c_str(), &startup.StartupInfo, &info);
    };
    // Once more after a failure: under Wine a new process now and then fails
    // to map its memory at start-up (see kCouldNotLaunch).
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (once())
            return true;
        traceFailure(L"CreateProcess");
    }
    return false;
}

bool Child::start(HANDLE job, const ScriptFile& script, const StandardHandles& standard) {
    const std::wstring folder = win::systemFolder();
    if (folder.empty() || script.path.empty()) {
        traceFailure(L"CreateProcess");
        return false;
    }
    const std::wstring interpreter = folder + L"\\cmd.exe";
    const std::wstring text = interpreterCommandLine(interpreter, script.path);
    std::vector<wchar_t> commandLine(text.begin(), text.end());
    commandLine.push_back(L'\0');
    std::wstring environment = environmentBlock(script.variables);

    std::vector<HANDLE> inherited;
    for (HANDLE h : {standard.input, standard.output, standard.error})
        if (h && std::find(inherited.begin(), inherited.end(), h) == inherited.end())
            inherited.push_back(h);
    AttributeList attributes(1);
    if (!attributes.get() || !UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                        inherited.data(), inherited.size() * sizeof(HANDLE),
                                                        nullptr, nullptr)) {
        traceFailure(L"UpdateProcThreadAttribute");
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
    if (!create(interpreter, folder, commandLine, environment, startup, info))
        return false;
    process_.reset(info.hProcess);
    win::UniqueHandle thread(info.hThread);
    // Windows 7 cannot nest jobs: a Quandril started inside a job of its
    // own (a program started from another job's console) runs its children
    // outside ours. Those are ended one by one: cmd.exe and the converter
    // it started (Child::end).
    inJob_ = job && AssignProcessToJobObject(job, info.hProcess);
    if (job && !inJob_)
        traceFailure(L"AssignProcessToJobObject");
    if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
        traceFailure(L"ResumeThread");
        TerminateProcess(info.hProcess, 1);
        process_.reset();
        return false;
    }
    return true;
}

// The processes that `parent` started and that still run: found by their
// parent's id, and only those made after it, since an id is given anew once
// its process has gone.
std::vector<win::UniqueHandle> childrenOf(HANDLE parent) {
    std::vector<win::UniqueHandle> children;
    FILETIME parentMade = {}, unused = {};
    if (!GetProcessTimes(parent, &parentMade, &unused, &unused, &unused))
        return children;
    const DWORD parentId = GetProcessId(parent);
    win::UniqueFile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    if (!snapshot || !Process32FirstW(snapshot.get(), &entry))
        return children;
    do {
        if (entry.th32ParentProcessID != parentId || entry.th32ProcessID == parentId)
            continue;
        win::UniqueHandle child(
            OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
        FILETIME made = {};
        if (child && GetProcessTimes(child.get(), &made, &unused, &unused, &unused) &&
            CompareFileTime(&made, &parentMade) >= 0)
            children.push_back(std::move(child));
    } while (Process32NextW(snapshot.get(), &entry));
    return children;
}

void Child::end(HANDLE job) const {
    if (inJob_) {
        TerminateJobObject(job, 1);
        for (int step = 0; step < kJobEndSteps; ++step) {
            JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info = {};
            if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof(info), nullptr) ||
                info.ActiveProcesses == 0)
                break;
            Sleep(kJobEndStepMs);
        }
    } else {
        // Outside our job, cmd.exe's end would leave the converter running
        // beside the next file: it goes too, found before cmd.exe ends.
        const std::vector<win::UniqueHandle> children = childrenOf(process_.get());
        TerminateProcess(process_.get(), 1);
        for (const win::UniqueHandle& child : children) {
            TerminateProcess(child.get(), 1);
            WaitForSingleObject(child.get(), INFINITE);
        }
    }
    WaitForSingleObject(process_.get(), INFINITE);
}

DWORD Child::finish(HANDLE job) const {
    DWORD exitCode = 0;
    GetExitCodeProcess(process_.get(), &exitCode);
    if (inJob_)
        TerminateJobObject(job, 1);
    return exitCode;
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
        traceFailure(pipeFailure);
        return;
    }
    read.reset(r);
    write.reset(w);
    if (!SetHandleInformation(oursIsRead ? r : w, HANDLE_FLAG_INHERIT, 0))
        traceFailure(inheritFailure);
}

// The converting run's pipes: its output, and its input for the "q".
struct ConversionPipes {
    win::UniqueHandle outRead, outWrite, inRead, inWrite;

    ConversionPipes() {
        makePipe(outRead, outWrite, true, L"StdoutRd CreatePipe", L"Stdout SetHandleInformation");
        makePipe(inRead, inWrite, false, L"Stdin CreatePipe", L"Stdin SetHandleInformation");
        // A converter that never reads its input must not block the worker
        // once the pipe is full of stop bytes: our end's writes never wait
        // (measured under Wine: 4096 bytes go in, further writes return at once).
        if (inWrite) {
            DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
            SetNamedPipeHandleState(inWrite.get(), &mode, nullptr, nullptr);
        }
    }
    // The child holds its own copies once it runs. Without ours, the output
    // pipe ends when the child and what it started have ended.
    void releaseChildEnds() {
        outWrite.reset();
        inRead.reset();
    }
    void sendQuit() const {
        DWORD written = 0;
        if (inWrite)
            WriteFile(inWrite.get(), "q", 1, &written, nullptr);
    }
};

// The null device, for a child's standard handles that carry nothing.
win::UniqueFile openNullDevice() {
    SECURITY_ATTRIBUTES attributes = {};
    attributes.nLength = sizeof(attributes);
    attributes.bInheritHandle = TRUE;
    return win::UniqueFile(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &attributes, OPEN_EXISTING, 0, nullptr));
}

// The whole text of an open file, from its start.
std::string readWhole(HANDLE file) {
    std::string text;
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    char piece[kCaptureReadBytes + 1];
    DWORD got = 0;
    while (ReadFile(file, piece, kCaptureReadBytes, &got, nullptr) && got > 0) {
        piece[got] = '\0';
        text.append(piece, strnlen(piece, got));
    }
    return text;
}

}  // namespace

HANDLE RunJob::get() {
    if (job_)
        return job_.get();
    job_.reset(CreateJobObjectW(nullptr, nullptr));
    if (!job_) {
        traceFailure(L"CreateJobObject");
        return nullptr;
    }
    // A crash ends a child without a dialog.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (!SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits)))
        traceFailure(L"SetInformationJobObject");
    return job_.get();
}

ScriptRun ScriptRunner::run(const ScriptFile& script, const StopSignal& stop, const OutputSink& onOutput) {
    ScriptRun result;
    ConversionPipes pipes;
    if (script.path.empty()) {
        traceFailure(L"CreateProcess");
        return result;
    }
    Child child;
    if (!child.start(job_, script, {pipes.inRead.get(), pipes.outWrite.get(), pipes.outWrite.get()}))
        return result;
    result.started = true;
    pipes.releaseChildEnds();
    trace("----- ConvertCore::runProcess -----\n");
    traceStep("conversion started");

    // The stop signal ends a wait at once, so the first "q" goes when the
    // stop is asked for; later ones every kQuitRepeatMs until the child has ended.
    const HANDLE waits[] = {child.process(), stop.handle()};
    ULONGLONG firstQuit = 0;
    ULONGLONG lastQuit = 0;
    for (;;) {
        const bool quitting = firstQuit != 0;
        const DWORD waited = quitting ? WaitForSingleObject(child.process(), kDrainStepMs)
                                      : WaitForMultipleObjects(stop.handle() ? 2 : 1, waits, FALSE, kPollMs);
        if (waited == WAIT_OBJECT_0)
            break;
        readOutput(pipes.outRead.get(), onOutput);
        if (!stop.isSet())
            continue;
        const ULONGLONG now = GetTickCount64();
        if (!quitting) {
            firstQuit = now;
            traceStep("first q");
        }
        if (!quitting || now - lastQuit >= kQuitRepeatMs) {
            pipes.sendQuit();
            lastQuit = now;
        }
        if (now - firstQuit >= kQuitDeadlineMs) {
            trace("runProcess : the converter ignored q, ending it\n");
            child.end(job_);
            break;
        }
    }
    traceStep("converter ended");
    result.stopped = firstQuit != 0;
    readOutput(pipes.outRead.get(), onOutput);  // what it wrote last, its error message among it
    result.exitCode = child.finish(job_);
    trace("----- runProcess : CloseHandle -----\n");
    return result;
}

void ScriptRunner::readOutput(HANDLE pipe, const OutputSink& onOutput) {
    // A process started with a standard output (a console, a file, a pipe)
    // gets a copy of the chunks, written apart from this thread.
    const HANDLE own = GetStdHandle(STD_OUTPUT_HANDLE);
    if (own != copyTarget_) {
        copy_.reset();
        copyTarget_ = own;
        if (own && own != INVALID_HANDLE_VALUE && GetFileType(own) != FILE_TYPE_UNKNOWN)
            copy_ = std::make_unique<OutputCopy>(own);
    }
    trace("----------\n");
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
        if (onOutput)
            onOutput(std::string_view(chunk_.data(), got));
        if (copy_)
            copy_->push(std::string_view(chunk_.data(), got));
    }
}

ScriptRun ScriptRunner::probe(const ScriptFile& script, const std::wstring& captureFolder, const StopSignal& stop,
                              std::string& captured) {
    ScriptRun result;
    if (script.path.empty() || captureFolder.empty()) {
        traceFailure(L"CreateProcess");
        return result;
    }
    // The converter's standard error goes straight into the capture file.
    // Deleting is shared, so the file can go while an ended child's handle
    // is still being closed.
    HANDLE opened = INVALID_HANDLE_VALUE;
    const FreshFileMode mode{GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             true};
    const std::wstring capturePath = createFreshFile(captureFolder, kCaptureName, GetTickCount(), opened, mode);
    win::UniqueFile capture(opened);
    if (capturePath.empty()) {
        traceFailure(L"CreateProcess");
        return result;
    }
    const win::UniqueFile nul = openNullDevice();
    Child child;
    if (child.start(job_, script, {nul.get(), nul.get(), capture.get()})) {
        result.started = true;
        trace("----- ConvertCore::runProcess2 -----\n");
        traceStep("probe started");
        // A stop ends the probe: nothing of it is needed any more.
        const HANDLE waits[] = {child.process(), stop.handle()};
        if (WaitForMultipleObjects(stop.handle() ? 2 : 1, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
            result.stopped = true;
            child.end(job_);
        }
        result.exitCode = child.finish(job_);
        child = {};
        trace("----- runProcess2 : CloseHandle -----\n");
        traceStep("probe ended");
        if (!result.stopped)
            captured = readWhole(capture.get());
    }
    capture.reset();
    DeleteFileW(capturePath.c_str());
    return result;
}

}  // namespace engine
