// The run: the worker thread walks the tasks, derives each output name, asks
// before replacing an existing output and converts (FileConversion).
#include "engine/ConvertCore.h"

#include "engine/OutputNames.h"
#include "engine/PlaceOutput.h"
#include "engine/TaskListLock.h"
#include "engine/Trace.h"
#include "win/FileIdentity.h"

namespace {

// The reasons of the engine's own for a task that ends at 0.
constexpr wchar_t kFolderInTheWay[] = L"A folder has the output file's name.";
constexpr wchar_t kPathTooLong[] = L"The output path is too long.";
constexpr wchar_t kExistingUnreadable[] = L"The existing output file cannot be read.";

}  // namespace

// ---- Start, stop and the worker ----

bool ConvertCore::start() {
    waitForWorker();
    if (workerThread) {
        CloseHandle(workerThread);
        workerThread = nullptr;
    }
    run_ = currentSettings();
    stop_.reset();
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

// The stop's whole budget is set out in engine/Stop.h.
void ConvertCore::stop() {
    if (InterlockedCompareExchange(&runState, StopRequested, Running) == Running) {
        engine::traceStep("stop requested");
        stop_.set();
    }
    // Each step ends early when the worker has finished.
    for (DWORD waited = 0; waited < engine::kStopWaitMs; waited += engine::kStopWaitStepMs) {
        WaitForSingleObject(runEnded_.get(), engine::kStopWaitStepMs);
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
    job_.close();  // ends anything of the run's children still alive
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

// ---- The tasks ----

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
        beginTask(run, i, input, output);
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

// Makes the task current with its output path; the worker's own copies of
// its paths come back.
void ConvertCore::beginTask(const RunSettings& run, int32_t index, std::wstring& input, std::wstring& output) {
    engine::TaskListLock lock(lockEvent);
    input = tasks[index]->inputPath;
    output = engine::outputPathFor(input, run.outputFolder, run.outputExt);
    tasks[index]->outputPath = output;
    tasks[index]->lastError.clear();
    tasks[index]->speed = 0;
    currentIndex = index;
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
        if (engine::canOpenForReading(output))
            return 100;
        error = kExistingUnreadable;
        return 0;
    }
    engine::trace("runProc : convert\n");
    switch (convertFile(run, index, input, output, exists, error)) {
    case engine::Outcome::Converted:
        return 100;
    case engine::Outcome::Failed:
        return 0;
    case engine::Outcome::Stopped:
        // A stopped replacement leaves the user's file as it was, still an output.
        if (exists && engine::canOpenForReading(output)) {
            error.clear();
            return 100;
        }
        return 0;
    }
    return 0;
}

