// The task list, and the doors through which one step of a file's way can
// be taken alone: writing a script, running it, reading its output. The run
// itself is in Run.cpp.
#include "engine/ConvertCore.h"

#include "engine/OutputNames.h"
#include "engine/TaskListLock.h"
#include "engine/Trace.h"

// ---- Construction and the task list ----

ConvertCore::ConvertCore() : runEnded_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    lockEvent = CreateEventW(nullptr, FALSE, TRUE, nullptr);
}

ConvertCore::~ConvertCore() {
    clearTasks();
    job_.close();  // ends whatever a direct runProcess left running
    if (lockEvent)
        CloseHandle(lockEvent);
}

// Without its lock and events the engine cannot guard the task list or end
// a run: report that here, where the main dialog looks. The scripts and
// capture files that a program which has gone (a crash, a kill) left behind
// go now; those of a running one are held open and stay.
bool ConvertCore::init() {
    engine::removeLeftovers(engine::workFolderPath(), engine::kScriptName.pattern(), engine::isScriptName);
    engine::removeLeftovers(engine::applicationDataFolder(), engine::kCaptureName.pattern(), engine::isCaptureName);
    return lockEvent != nullptr && stop_.valid() && runEnded_;
}

bool ConvertCore::uninit() { return clearTasks(); }

bool ConvertCore::clearTasks() {
    waitForWorker();
    engine::TaskListLock lock(lockEvent);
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
    auto task = std::make_unique<ConvertTask>();
    task->index = static_cast<int32_t>(tasks.size());
    task->inputPath = path;
    tasksByPath[path] = task.get();
    tasks.push_back(std::move(task));
    return true;
}

namespace {

// Under the lock: a copy of the task at `index`, when there is one.
bool copyTask(const std::vector<std::unique_ptr<ConvertTask>>& tasks, int32_t index, TaskSnapshot& snapshot) {
    if (index < 0 || index >= static_cast<int32_t>(tasks.size()))
        return false;
    static_cast<ConvertTask&>(snapshot) = *tasks[index];
    return true;
}

}  // namespace

bool ConvertCore::getCurrentTask(TaskSnapshot& snapshot) {
    engine::TaskListLock lock(lockEvent);
    return copyTask(tasks, currentIndex, snapshot);
}

bool ConvertCore::getTask(int32_t index, TaskSnapshot& snapshot) {
    engine::TaskListLock lock(lockEvent);
    return copyTask(tasks, index, snapshot);
}

void ConvertCore::setTaskPercent(int32_t index, int32_t percent) {
    if (index < 0 || index >= static_cast<int32_t>(tasks.size()))
        return;
    engine::TaskListLock lock(lockEvent);
    tasks[index]->percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
}

void ConvertCore::setTaskDuration(int32_t index, int32_t duration) {
    engine::TaskListLock lock(lockEvent);
    engine::trace("duration:%ld\n", static_cast<long>(duration));
    if (index >= 0 && index < static_cast<int32_t>(tasks.size()))
        tasks[index]->duration = duration;
    engine::trace("----------\n");
}

int ConvertCore::countCompleted() {
    engine::TaskListLock lock(lockEvent);
    int count = 0;
    for (const auto& task : tasks)
        count += task->percent == 100;
    return count;
}

std::wstring ConvertCore::makeOutputPath(const std::wstring& inputPath, const std::wstring& folder) const {
    return engine::outputPathFor(inputPath, folder, outputExt);
}

// ---- The settings of a run, and its worker ----

ConvertCore::RunSettings ConvertCore::currentSettings() const {
    return {{converterPath, presetParams, engine::workFolderPath(), engine::applicationDataFolder()},
            outputFolder,
            outputExt,
            overwriteCallback,
            callbackParam};
}

void ConvertCore::waitForWorker() {
    // The worker itself (say, inside the callback) must not wait for its own end.
    if (!workerDone_ || GetCurrentThreadId() == workerId_)
        return;
    WaitForSingleObject(workerDone_.get(), INFINITE);
    workerDone_.reset();
    workerId_ = 0;
}

engine::Outcome ConvertCore::convertFile(const RunSettings& run, int32_t index, const std::wstring& input,
                                         const std::wstring& output, bool replaceAgreed, std::wstring& error) {
    engine::ConversionSteps steps;
    steps.durationFound = [this, index](int32_t seconds) { setTaskDuration(index, seconds); };
    steps.progress = [this, index](int32_t percent) { setTaskPercent(index, percent); };
    steps.speed = [this, index](double speed) {
        engine::TaskListLock lock(lockEvent);
        if (index >= 0 && index < static_cast<int32_t>(tasks.size()))
            tasks[index]->speed = speed;
    };
    steps.converting = [this](bool running) { parsingProgress = running; };
    engine::FileConversion conversion(run.conversion, job_.get(), stop_);
    return conversion.convert(input, output, replaceAgreed, steps, error);
}

// ---- The doors: one step alone, on the settings as they stand ----

std::wstring ConvertCore::writeScript(const wchar_t* parameters, const wchar_t* inputPath, const wchar_t* outputPath) {
    const std::wstring folder = engine::workFolderPath();
    const std::wstring input = inputPath ? inputPath : L"";
    engine::ScriptFile script =
        outputPath ? engine::conversionScript(folder, converterPath, parameters ? parameters : L"", input, outputPath)
                   : engine::probeScript(folder, converterPath, input);
    const std::wstring path = script.path;
    if (!path.empty())
        doorScripts_[path] = std::move(script);
    return path;
}

engine::ScriptFile ConvertCore::takeDoorScript(const std::wstring& scriptPath) {
    engine::ScriptFile script;
    if (auto found = doorScripts_.find(scriptPath); found != doorScripts_.end()) {
        script = std::move(found->second);
        doorScripts_.erase(found);
    }
    script.path = scriptPath;
    return script;
}

bool ConvertCore::runProcess(const wchar_t* commandLine) {
    const engine::ScriptFile script = takeDoorScript(commandLine ? commandLine : L"");
    engine::ScriptRunner runner(job_.get());
    return runner.run(script, stop_, progressDoor()).started;
}

void ConvertCore::readOutput(HANDLE pipe) {
    engine::ScriptRunner runner(job_.get());
    runner.readOutput(pipe, progressDoor());
}

engine::OutputSink ConvertCore::progressDoor() {
    return [this](std::string_view chunk) {
        if (parsingProgress && !stop_.isSet())
            parseProgress(std::string(chunk));
    };
}

bool ConvertCore::runProcess2(const wchar_t* scriptPath, std::string* capturedText) {
    const engine::ScriptFile script = takeDoorScript(scriptPath ? scriptPath : L"");
    engine::ScriptRunner runner(job_.get());
    std::string captured;
    const engine::ScriptRun probe = runner.probe(script, engine::applicationDataFolder(), stop_, captured);
    if (probe.started && capturedText)
        *capturedText = std::move(captured);
    return probe.started;
}

int32_t ConvertCore::probeDuration(const wchar_t* inputPath) {
    engine::FileConversion conversion(currentSettings().conversion, job_.get(), stop_);
    return conversion.probe(inputPath ? inputPath : L"").duration;
}

void ConvertCore::parseProgress(const std::string& chunk) {
    const int32_t index = currentIndex;
    TaskSnapshot task;
    if (!getTask(index, task))
        return;
    if (const auto percent = doorProgress_.feed(chunk, task.duration))
        setTaskPercent(index, *percent);
}

bool ConvertCore::convert(const std::wstring& inputPath, const std::wstring& outputPath) {
    std::wstring error;
    return convertFile(currentSettings(), currentIndex, inputPath, outputPath, true, error) ==
           engine::Outcome::Converted;
}

void ConvertCore::onRunFinished() {}
