// The task list and the run: the worker thread walks the tasks, derives each
// output name, asks before replacing an existing output and converts.
#include "engine/ConvertCore.h"

#include "engine/TaskListLock.h"
#include "engine/Trace.h"
#include "win/FileIdentity.h"
#include "win/ModulePath.h"
#include "win/Text.h"

namespace {

// The final rename retries this long while a player holds the old output open.
constexpr DWORD kRenameRetryMs = 3000;
constexpr DWORD kRenameStepMs = 200;
// Names tried for a new file that cannot take the output's name.
constexpr int kKeptAsideNames = 99;
// cmd.exe's exit code when it could not start the program of a line. Under
// Wine a new process now and then fails to map its memory at start-up
// ("failed to map the shared user data", about 1 in 300 here) and so never
// runs: such a script is run once more. The converter did not run, so
// nothing of it is lost or done twice.
constexpr DWORD kCouldNotLaunch = 9009;

// The reasons of the engine's own for a task that ends at 0.
constexpr wchar_t kFolderInTheWay[] = L"A folder has the output file's name.";
constexpr wchar_t kPathTooLong[] = L"The output path is too long.";
constexpr wchar_t kExistingUnreadable[] = L"The existing output file cannot be read.";
constexpr wchar_t kScriptNotWritten[] = L"The converter script could not be written.";
constexpr wchar_t kNotStarted[] = L"The converter could not be started.";
constexpr wchar_t kStopped[] = L"The conversion was stopped.";
constexpr wchar_t kNoOutput[] = L"The converter wrote no output file.";
constexpr wchar_t kNotReplaced[] = L"The output file could not be replaced.";
constexpr wchar_t kNotRenamed[] = L"The new file could not take the output file's name.";

// The output counts as existing when it can be opened for reading.
bool canOpenForReading(const std::wstring& path) {
    win::UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file.valid();
}

bool isNonEmptyFile(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return false;
    return !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && (data.nFileSizeHigh != 0 || data.nFileSizeLow != 0);
}

// The partial output and the converter's own temporary files beside it
// ("<partial>.<process id>.part"), and nothing else of the folder.
void removePartial(const std::wstring& partial) {
    DeleteFileW(partial.c_str());
    const std::wstring folder = win::folderOf(partial);
    const std::wstring name = fileNameOf(partial);
    WIN32_FIND_DATAW found;
    win::UniqueFind find(FindFirstFileW((partial + L".*.part").c_str(), &found));
    if (!find)
        return;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            engine::isConvertersTemporaryName(found.cFileName, name))
            DeleteFileW((folder + L"\\" + found.cFileName).c_str());
    } while (FindNextFileW(find.get(), &found));
}

// The new file's data reaches the disk before it takes the place of the
// user's file: after a power cut the user has one file or the other, never
// a renamed file whose data was still only in the cache. A file that cannot
// be opened for writing (another program holds it) fails with that error.
DWORD flushFile(const std::wstring& path) {
    win::UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file || !FlushFileBuffers(file.get()))
        return GetLastError();
    return ERROR_SUCCESS;
}

bool heldOpen(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

bool nameTaken(DWORD error) { return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS; }

// Why a conversion failed: the converter's own words when it said any.
std::wstring failureText(const std::string& converterLine, const std::string& probeLine, const wchar_t* fallback) {
    if (!converterLine.empty())
        return win::fromUtf8(converterLine);
    if (!probeLine.empty())
        return win::fromUtf8(probeLine);
    return fallback;
}

}  // namespace

// ---- Construction and the task list ----

ConvertCore::ConvertCore()
    : stopEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), runEnded_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    lockEvent = CreateEventW(nullptr, FALSE, TRUE, nullptr);
}

ConvertCore::~ConvertCore() {
    clearTasks();
    job_.reset();  // ends whatever a direct runProcess left running
    if (lockEvent)
        CloseHandle(lockEvent);
}

// Without its lock and events the engine cannot guard the task list or end
// a run: report that here, where the main dialog looks. The scripts and
// capture files that a program which has gone (a crash, a kill) left behind
// go now; those of a running one are held open and stay.
bool ConvertCore::init() {
    engine::removeLeftovers(engine::workFolderPath(), L"mconv*.bat", engine::isScriptName);
    engine::removeLeftovers(engine::applicationDataFolder(), L"mirovex*.txt", engine::isCaptureName);
    return lockEvent != nullptr && stopEvent_ && runEnded_;
}

bool ConvertCore::uninit() { return clearTasks(); }

bool ConvertCore::clearTasks() {
    waitForWorker();
    engine::TaskListLock lock(lockEvent);
    for (ConvertTask* task : tasks)
        delete task;
    tasks.clear();
    tasksByPath.clear();
    currentIndex = -1;
    return true;
}

bool ConvertCore::hasTask(const wchar_t* path) const { return tasksByPath.count(path) != 0; }

bool ConvertCore::addTask(const wchar_t* path) {
    if (hasTask(path))
        return false;
    engine::TaskListLock lock(lockEvent);
    auto task = new ConvertTask;
    task->index = static_cast<int32_t>(tasks.size());
    task->inputPath = path;
    tasks.push_back(task);
    tasksByPath[path] = task;
    return true;
}

namespace {

void copyTask(const ConvertTask& task, TaskSnapshot& snapshot) {
    snapshot.index = task.index;
    snapshot.inputPath = task.inputPath;
    snapshot.outputPath = task.outputPath;
    snapshot.duration = task.duration;
    snapshot.percent = task.percent;
    snapshot.lastError = task.lastError;
}

}  // namespace

bool ConvertCore::getCurrentTask(TaskSnapshot& snapshot) {
    engine::TaskListLock lock(lockEvent);
    if (currentIndex < 0 || currentIndex >= static_cast<int32_t>(tasks.size()))
        return false;
    copyTask(*tasks[currentIndex], snapshot);
    return true;
}

bool ConvertCore::getTask(int32_t index, TaskSnapshot& snapshot) {
    engine::TaskListLock lock(lockEvent);
    if (index < 0 || index >= static_cast<int32_t>(tasks.size()))
        return false;
    copyTask(*tasks[index], snapshot);
    return true;
}

void ConvertCore::setTaskPercent(int32_t index, int32_t percent) {
    if (index < 0 || index >= static_cast<int32_t>(tasks.size()))
        return;
    engine::TaskListLock lock(lockEvent);
    tasks[index]->percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
}

int ConvertCore::countCompleted() {
    engine::TaskListLock lock(lockEvent);
    int count = 0;
    for (const ConvertTask* task : tasks)
        count += task->percent == 100;
    return count;
}

// ---- The run ----

ConvertCore::RunSettings ConvertCore::currentSettings() const {
    return {converterPath,     outputFolder,  presetParams,
            outputExt,         overwriteCallback, callbackParam,
            engine::workFolderPath(), engine::applicationDataFolder()};
}

void ConvertCore::waitForWorker() {
    // The worker itself (say, inside the callback) must not wait for its own end.
    if (!workerDone_ || GetCurrentThreadId() == workerId_)
        return;
    WaitForSingleObject(workerDone_.get(), INFINITE);
    workerDone_.reset();
    workerId_ = 0;
}

bool ConvertCore::start() {
    waitForWorker();
    if (workerThread) {
        CloseHandle(workerThread);
        workerThread = nullptr;
    }
    run_ = currentSettings();
    ResetEvent(stopEvent_.get());
    ResetEvent(runEnded_.get());
    InterlockedExchange(&runState, Running);

    // A run that cannot start ends Stopped at once: nothing would ever end it.
    auto fail = [this](const wchar_t* call) {
        engine::traceFailure(call);
        InterlockedExchange(&runState, Stopped);
        SetEvent(runEnded_.get());
        return false;
    };
    // Suspended until its handles are stored: a worker that ended at once
    // would otherwise close workerThread before it was set.
    DWORD id = 0;
    win::UniqueHandle thread(CreateThread(nullptr, 0, threadProc, this, CREATE_SUSPENDED, &id));
    if (!thread)
        return fail(L"CreateThread");
    HANDLE own = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), thread.get(), GetCurrentProcess(), &own, SYNCHRONIZE, FALSE, 0)) {
        TerminateThread(thread.get(), 0);  // it has not run a single instruction of ours
        return fail(L"DuplicateHandle");
    }
    win::UniqueHandle done(own);
    if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
        TerminateThread(thread.get(), 0);
        return fail(L"ResumeThread");
    }
    // The worker reads nothing of these before it takes the lock for its first task.
    workerDone_ = std::move(done);
    workerId_ = id;
    workerThread = thread.release();
    return true;
}

void ConvertCore::stop() {
    if (InterlockedCompareExchange(&runState, StopRequested, Running) == Running) {
        engine::traceStep("stop requested");
        SetEvent(stopEvent_.get());
    }
    // Ten steps of 100 ms; each ends early when the worker has finished.
    for (int i = 0; i < 10; ++i) {
        WaitForSingleObject(runEnded_.get(), 100);
        if (runState > StopRequested)
            return;
    }
}

DWORD WINAPI ConvertCore::threadProc(LPVOID parameter) {
    if (parameter)
        runProc(static_cast<ConvertCore*>(parameter));
    return 0;
}

void ConvertCore::runProc(ConvertCore* core) {
    try {
        const RunSettings run = core->run_;
        core->runTasks(run);
    } catch (...) {
        // Out of memory: end the run as stopped rather than let it cross the thread's entry.
        engine::trace("runProc : exception\n");
        InterlockedCompareExchange(&core->runState, StopRequested, Running);
    }
    core->finishRun();
}

void ConvertCore::runTasks(const RunSettings& run) {
    // What a conversion into this folder left when its program died. Another
    // program's conversion that is still under way keeps its file open in
    // its converter, and so it stays.
    engine::removeLeftovers(run.outputFolder, L"~quandril*", [&run](const std::wstring& name) {
        return engine::isLeftoverOutputName(name, run.outputExt);
    });
    const int32_t count = static_cast<int32_t>(tasks.size());
    for (int32_t i = 0; i < count && runState == Running; ++i) {
        engine::trace("----- runProc : %ld -----\n", static_cast<long>(i));
        engine::traceStep("task start");
        std::wstring input, output;
        {
            engine::TaskListLock lock(lockEvent);
            input = tasks[i]->inputPath;
            output = engine::outputPathFor(input, run.outputFolder, run.outputExt);
            tasks[i]->outputPath = output;
            tasks[i]->lastError.clear();
            currentIndex = i;
        }
        setTaskPercent(i, 0);
        std::wstring error;
        const int32_t percent = runTask(run, i, input, output, error);
        if (percent == 0 && !error.empty()) {
            engine::TaskListLock lock(lockEvent);
            tasks[i]->lastError = error;
        }
        setTaskPercent(i, percent);
        engine::traceStep("task done");
    }
}

// The percentage the task ends with, and why it ends at 0.
int32_t ConvertCore::runTask(const RunSettings& run, int32_t index, const std::wstring& input,
                             const std::wstring& output, std::wstring& error) {
    // The same file under another text (letter case, doubled backslashes,
    // links) too: the converter would write over its own source.
    if (input == output || win::sameFile(input, output))
        return 100;
    const DWORD attributes = GetFileAttributesW(output.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = kFolderInTheWay;
        return 0;
    }
    // Refused before anything runs: a file under that name could not be
    // opened by the programs the user has.
    if (!engine::outputNamesFit(output)) {
        error = kPathTooLong;
        return 0;
    }
    // A file there that cannot be read (locked, no rights) is still the
    // user's: it is replaced only when the user agrees, like any other.
    if (exists && !(run.overwriteCallback && run.overwriteCallback(kOverwriteRequest, run.callbackParam) == 1)) {
        if (canOpenForReading(output))
            return 100;
        error = kExistingUnreadable;
        return 0;
    }
    engine::trace("runProc : convert\n");
    switch (convertFile(run, index, input, output, exists, error)) {
    case Outcome::Converted:
        return 100;
    case Outcome::Failed:
        return 0;
    case Outcome::Stopped:
        // A stopped replacement leaves the user's file as it was, still an output.
        if (exists && canOpenForReading(output)) {
            error.clear();
            return 100;
        }
        return 0;
    }
    return 0;
}

void ConvertCore::finishRun() {
    // One indivisible step against stop's Running -> StopRequested.
    LONG seen = runState;
    for (;;) {
        const LONG final = seen == Running ? Completed : Stopped;
        const LONG before = InterlockedCompareExchange(&runState, final, seen);
        if (before == seen)
            break;
        seen = before;
    }
    try {
        onRunFinished();
    } catch (...) {
        engine::trace("runProc : exception\n");
    }
    job_.reset();  // ends anything of the run's children still alive
    HANDLE thread = workerThread;
    workerThread = nullptr;
    if (thread)
        CloseHandle(thread);
    {
        engine::TaskListLock lock(lockEvent);
        currentIndex = -1;
    }
    engine::traceStep("run finished");
    SetEvent(runEnded_.get());
}

bool ConvertCore::convert(const std::wstring& inputPath, const std::wstring& outputPath) {
    std::wstring error;
    return convertFile(currentSettings(), currentIndex, inputPath, outputPath, true, error) == Outcome::Converted;
}

ConvertCore::Outcome ConvertCore::convertFile(const RunSettings& run, int32_t index, const std::wstring& inputPath,
                                              const std::wstring& outputPath, bool replaceAgreed,
                                              std::wstring& error) {
    engine::trace("----- convert -----\n");
    bool stopped = false;
    std::string probeMessage;
    const int32_t duration = probeFor(run, inputPath, stopped, probeMessage);
    {
        engine::TaskListLock lock(lockEvent);
        engine::trace("duration:%ld\n", static_cast<long>(duration));
        if (index >= 0 && index < static_cast<int32_t>(tasks.size()))
            tasks[index]->duration = duration;
        engine::trace("----------\n");
    }
    // Nothing to convert once a stop is asked for: a converter started now
    // would only be asked to quit at once.
    if (stopped || runState != Running) {
        error = kStopped;
        return Outcome::Stopped;
    }

    // The converter writes beside the output under a name of its own; only
    // a complete file of a run that succeeded takes the output's name. So a
    // stopped or failed conversion never leaves a cut file under that name,
    // and never destroys the file the user had there.
    DWORD tick = GetTickCount();
    std::wstring partial = engine::partialOutputPath(outputPath, tick);
    while (GetFileAttributesW(partial.c_str()) != INVALID_FILE_ATTRIBUTES)
        partial = engine::partialOutputPath(outputPath, ++tick);

    ConversionRun result;
    for (int attempt = 0; attempt < 2 && (attempt == 0 || result.exitCode == kCouldNotLaunch); ++attempt) {
        const std::wstring script = writeScriptFor(run.workFolder, run.converterPath, run.presetParams.c_str(),
                                                   inputPath.c_str(), partial.c_str());
        if (script.empty()) {
            error = kScriptNotWritten;
            return Outcome::Failed;
        }
        engine::traceStep("conversion script written");
        parsingProgress = true;
        result = runConversion(script);
        parsingProgress = false;
        DeleteFileW(script.c_str());  // when the script could not delete itself
        if (!result.started || result.stopped)
            break;
    }

    if (!result.started) {
        error = kNotStarted;
        return Outcome::Failed;
    }
    if (result.stopped) {
        removePartial(partial);
        error = kStopped;
        return Outcome::Stopped;
    }
    // The exit code decides: a converter that failed may still have written
    // a file of any size.
    const std::string noDuration = duration == 0 ? probeMessage : std::string();
    if (result.exitCode != 0) {
        removePartial(partial);
        error = failureText(result.lastLine, noDuration,
                            (L"The converter failed (exit code " + std::to_wstring(static_cast<long>(result.exitCode)) +
                             L").")
                                .c_str());
        return Outcome::Failed;
    }
    if (!isNonEmptyFile(partial)) {
        removePartial(partial);
        error = failureText(result.lastLine, noDuration, kNoOutput);
        return Outcome::Failed;
    }
    const Outcome placed = placeOutput(partial, outputPath, replaceAgreed, error);
    engine::traceStep("renamed");
    return placed;
}

// The new file takes the output's name: over the old file only when the
// user agreed to replace it, else only while no file has that name. When it
// cannot, it stays beside the output under a name of its own.
ConvertCore::Outcome ConvertCore::placeOutput(const std::wstring& partial, const std::wstring& outputPath,
                                              bool replaceAgreed, std::wstring& error) {
    DWORD failure = ERROR_SUCCESS;
    if (replaceAgreed) {
        // A player holding the old output open, or a scanner the new one,
        // lets go of it within seconds, or not at all; a stop request ends
        // the wait and leaves the user's file as it was.
        const ULONGLONG begin = GetTickCount64();
        bool flushed = false;
        for (;;) {
            failure = flushed ? ERROR_SUCCESS : flushFile(partial);
            flushed = failure == ERROR_SUCCESS;
            if (flushed) {
                if (MoveFileExW(partial.c_str(), outputPath.c_str(),
                                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
                    return Outcome::Converted;
                failure = GetLastError();
            }
            if (!heldOpen(failure) || GetTickCount64() - begin >= kRenameRetryMs)
                break;
            engine::traceStep("output held");
            if (WaitForSingleObject(stopEvent_.get(), kRenameStepMs) == WAIT_OBJECT_0) {
                removePartial(partial);
                error = kStopped;
                return Outcome::Stopped;
            }
        }
    } else {
        // Nothing of the user's is replaced here: no flush is needed.
        if (MoveFileExW(partial.c_str(), outputPath.c_str(), 0))
            return Outcome::Converted;
        failure = GetLastError();
    }
    engine::traceFailure(L"MoveFileEx");

    for (int n = 1; n <= kKeptAsideNames; ++n) {
        const std::wstring aside = engine::keptAsidePath(outputPath, n);
        if (MoveFileExW(partial.c_str(), aside.c_str(), 0)) {
            const std::wstring kept = L"the new file was kept as \"" + fileNameOf(aside) + L"\".";
            if (!replaceAgreed && nameTaken(failure))
                error = L"A file with the output file's name appeared during the conversion; " + kept;
            else
                error = std::wstring(replaceAgreed ? L"The output file could not be replaced; "
                                                   : L"The new file could not take the output file's name; ") +
                        kept;
            return Outcome::Failed;
        }
        if (!nameTaken(GetLastError()))
            break;
    }
    removePartial(partial);
    error = replaceAgreed ? kNotReplaced : kNotRenamed;
    return Outcome::Failed;
}

int32_t ConvertCore::probeFor(const RunSettings& run, const std::wstring& inputPath, bool& stopped,
                              std::string& message) {
    ProbeRun probe;
    for (int attempt = 0; attempt < 2 && (attempt == 0 || probe.exitCode == kCouldNotLaunch); ++attempt) {
        const std::wstring script =
            writeScriptFor(run.workFolder, run.converterPath, nullptr, inputPath.c_str(), nullptr);
        engine::traceStep("probe script written");
        probe = runProbe(script, run.captureFolder);
        DeleteFileW(script.c_str());  // when the script could not delete itself
        if (!probe.started || probe.stopped)
            break;
    }
    stopped = probe.stopped;
    const int32_t duration = probe.captured.empty() ? 0 : engine::durationFromProbe(probe.captured);
    if (duration == 0) {
        engine::LastMessageLine lines;
        lines.append(probe.captured);
        message = lines.line();
    }
    engine::traceStep("probe read");
    return duration;
}

int32_t ConvertCore::probeDuration(const wchar_t* inputPath) {
    bool stopped = false;
    std::string message;
    return probeFor(currentSettings(), inputPath ? inputPath : L"", stopped, message);
}

std::wstring ConvertCore::makeOutputPath(const std::wstring& inputPath, const std::wstring& folder) const {
    return engine::outputPathFor(inputPath, folder, outputExt);
}

void ConvertCore::onRunFinished() {}
