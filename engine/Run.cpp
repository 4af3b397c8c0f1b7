// The run: the worker thread walks the tasks, derives each output name, asks
// before replacing an existing output and converts (FileConversion).
#include "engine/ConvertCore.h"

#include "engine/OutputNames.h"
#include "engine/PlaceOutput.h"
#include "engine/TaskListLock.h"
#include "engine/Trace.h"
#include "win/FileIdentity.h"

#include <set>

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

// The outputs of a run: the names planned for its tasks before it starts,
// and the files it has written, by identity. A file of the run is never the
// user's old output, whatever spelling (a short name) leads to it.
struct ConvertCore::RunRecord {
    std::vector<std::wstring> planned;
    std::set<std::wstring, engine::PathTextLess> plannedSet;
    std::set<win::FileKey> written;

    void noteWritten(const std::wstring& path) {
        if (const auto key = win::fileKeyOf(path))
            written.insert(*key);
    }
    bool wrote(const std::wstring& path) const {
        const auto key = written.empty() ? std::nullopt : win::fileKeyOf(path);
        return key && written.count(*key) != 0;
    }
    // A name beside `path` that no task of the run plans and no file has.
    std::wstring freeNameBeside(const std::wstring& path) const {
        const auto taken = [this](const std::wstring& candidate) {
            return plannedSet.count(candidate) != 0 || GetFileAttributesW(candidate.c_str()) != INVALID_FILE_ATTRIBUTES;
        };
        return engine::firstFreeVariant(path, L"", 2, taken).value_or(path);
    }
};

struct ConvertCore::TaskEnd {
    int32_t percent = 0;
    KeptOutput kept = KeptOutput::None;
    std::wstring error;  // why it ended at 0
};

void ConvertCore::runTasks(const RunSettings& run) {
    // What a conversion into this folder left when its engine died. A live
    // engine's partial outputs (a finished one may wait for its rename) are
    // its own, and a converter still writing holds its file open: both stay.
    engine::removeLeftovers(run.outputFolder, engine::leftoverOutputPattern(), [&run](const std::wstring& name) {
        const auto owner = engine::partialOwner(name, run.outputExt);
        return owner && (*owner == 0 || engine::processHasEnded(*owner));
    });
    RunRecord record;
    {
        std::vector<std::wstring> inputs;
        engine::TaskListLock lock(lockEvent);
        for (const auto& task : tasks)
            inputs.push_back(task->inputPath);
        record.planned = engine::plannedOutputPaths(inputs, run.outputFolder, run.outputExt);
    }
    record.plannedSet.insert(record.planned.begin(), record.planned.end());
    const int32_t count = static_cast<int32_t>(tasks.size());
    for (int32_t i = 0; i < count && runState == Running; ++i) {
        engine::trace("----- runProc : %ld -----\n", static_cast<long>(i));
        engine::traceStep("task start");
        std::wstring input, output;
        beginTask(run, i, record.planned[i], input, output);
        setTaskPercent(i, 0);
        endTask(i, runTask(run, record, i, input, output));
        engine::traceStep("task done");
    }
}

// Makes the task current with its output path; the worker's own copies of
// its paths come back.
void ConvertCore::beginTask(const RunSettings& run, int32_t index, const std::wstring& planned, std::wstring& input,
                            std::wstring& output) {
    engine::TaskListLock lock(lockEvent);
    ConvertTask& task = *tasks[index];
    input = task.inputPath;
    output = planned;
    task.outputPath = output;
    task.renamed = output != engine::outputPathFor(input, run.outputFolder, run.outputExt);
    task.lastError.clear();
    task.kept = KeptOutput::None;
    task.speed = 0;
    currentIndex = index;
}

void ConvertCore::renameTaskOutput(int32_t index, const std::wstring& output) {
    engine::TaskListLock lock(lockEvent);
    tasks[index]->outputPath = output;
    tasks[index]->renamed = true;
}

void ConvertCore::endTask(int32_t index, const TaskEnd& end) {
    {
        engine::TaskListLock lock(lockEvent);
        ConvertTask& task = *tasks[index];
        if (end.percent == 0)
            task.lastError = end.error;
        task.kept = end.kept;
    }
    setTaskPercent(index, end.percent);
}

// What becomes of the task: its percentage, why it ends at 0, and whether
// the output it had before was kept.
ConvertCore::TaskEnd ConvertCore::runTask(const RunSettings& run, RunRecord& record, int32_t index,
                                          const std::wstring& input, std::wstring& output) {
    TaskEnd end;
    // The same file under another text (letter case, doubled backslashes,
    // links) too: the converter would write over its own source.
    if (input == output || win::sameFile(input, output)) {
        end.percent = 100;
        return end;
    }
    DWORD attributes = GetFileAttributesW(output.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && record.wrote(output)) {
        output = record.freeNameBeside(output);
        renameTaskOutput(index, output);
        attributes = GetFileAttributesW(output.c_str());
    }
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        end.error = kFolderInTheWay;
        return end;
    }
    // Refused before anything runs: a file under that name could not be
    // opened by the programs the user has.
    if (!engine::outputNamesFit(output)) {
        end.error = kPathTooLong;
        return end;
    }
    // A file there that cannot be read (locked, no rights) is still the
    // user's: it is replaced only when the user agrees, like any other.
    if (exists && !(run.overwriteCallback && run.overwriteCallback(kOverwriteRequest, run.callbackParam) == 1)) {
        if (!engine::canOpenForReading(output)) {
            end.error = kExistingUnreadable;
            return end;
        }
        end.percent = 100;
        end.kept = KeptOutput::Declined;
        return end;
    }
    engine::trace("runProc : convert\n");
    switch (convertFile(run, index, input, output, exists, end.error)) {
    case engine::Outcome::Converted:
        record.noteWritten(output);
        end.percent = 100;
        break;
    case engine::Outcome::Failed:
        break;
    case engine::Outcome::Stopped:
        // A stopped replacement leaves the user's file as it was, still an output.
        if (exists && engine::canOpenForReading(output)) {
            end.percent = 100;
            end.kept = KeptOutput::AfterStop;
        }
        break;
    }
    return end;
}
