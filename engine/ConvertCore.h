// The conversion engine's face: the task list and its lock, the settings,
// the run on its worker thread (Run.cpp), and the doors through which one
// step of a file's way can be taken alone. The steps themselves live below
// it: FileConversion (one file), ScriptRunner (one script under cmd.exe),
// WorkFiles (the scripts), OutputParsing (durations, percentages and the
// cause of a failure), OutputNames (every name a run gives a file),
// PlaceOutput (the new file's name), OutputCopy (the console copy) and Stop
// (the stop and its budget).
// No window code lives here; the engine reports nothing to the user.
#pragma once

#include "engine/FileConversion.h"
#include "engine/OutputParsing.h"
#include "engine/ScriptRunner.h"
#include "engine/Stop.h"
#include "engine/WorkFiles.h"
#include "win/Scoped.h"

#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

enum RunState : int32_t {
    Idle = 0,
    Running = 1,
    StopRequested = 2,  // states up to here: the run has not ended
    Stopped = 3,
    Completed = 4,
};

// Asked on the worker thread before an existing output is replaced. The
// engine asks only kind 1; exactly 1 allows the replacement.
using OverwriteCallback = int32_t (*)(int32_t kind, INT_PTR param);
constexpr int32_t kOverwriteRequest = 1;

// Why a task at 100 holds no new file: the output it had before the run
// was kept. Details says so, so that nobody takes it for a fresh conversion.
enum class KeptOutput : int32_t {
    None = 0,
    AfterStop = 1,  // a stop came before the new file replaced it
    Declined = 2,   // the user chose to keep it (or nobody could be asked)
};

struct ConvertTask {
    int32_t index = 0;
    std::wstring inputPath;
    std::wstring outputPath;
    int32_t duration = 0;  // whole seconds; 0 when unknown
    int32_t percent = 0;   // 0..100; 100 counts as done
    double speed = 0;      // the converter's speed while it converts ("2.4x"); 0 when not told
    // Why the task ended at 0: the converter's last message line, or a short
    // reason of the engine's own. Empty otherwise.
    std::wstring lastError;
    KeptOutput kept = KeptOutput::None;
    // The output took a numbered free name: an earlier task of the run has
    // its own name. outputPath is the name really written.
    bool renamed = false;
};

// A copy of a task, read without holding the lock.
struct TaskSnapshot : ConvertTask {};

class ConvertCore {
public:
    ConvertCore();
    virtual ~ConvertCore();
    ConvertCore(const ConvertCore&) = delete;
    ConvertCore& operator=(const ConvertCore&) = delete;

    virtual bool init();
    virtual bool uninit();
    // Converts one file with the settings as they stand, replacing an
    // existing output; true when the output now holds the new file. The
    // worker converts through the same steps with the settings of its run.
    virtual bool convert(const std::wstring& inputPath, const std::wstring& outputPath);
    virtual bool start();
    virtual void onRunFinished();

    // Task list (locked operations).
    bool clearTasks();
    bool hasTask(const wchar_t* path) const;
    bool addTask(const wchar_t* path);
    bool getCurrentTask(TaskSnapshot& snapshot);
    // A copy of the task at `index`; false when there is none.
    bool getTask(int32_t index, TaskSnapshot& snapshot);
    void setTaskPercent(int32_t index, int32_t percent);
    int countCompleted();

    // The run.
    void stop();
    // Returns once the worker of the last run has returned (at once when
    // there is none). start, clearTasks, uninit and the destructor call it,
    // so a stopped run that is still finishing its file never overlaps them.
    // A subclass that overrides onRunFinished calls it in its own destructor.
    void waitForWorker();
    static DWORD WINAPI threadProc(LPVOID parameter);
    static void runProc(ConvertCore* core);
    std::wstring makeOutputPath(const std::wstring& inputPath, const std::wstring& folder) const;

    // Scripts, child processes and output parsing, one step at a time, on
    // the settings as they stand: what the run does for each file. Every
    // child is cmd.exe from the system folder, run in that folder on the
    // script's full path; it inherits only its own standard handles, and
    // belongs to the run's job, which ends it when the engine goes (or the
    // process dies). A script written here runs with its variables when it
    // is handed to runProcess or runProcess2; any other script without.
    std::wstring writeScript(const wchar_t* parameters, const wchar_t* inputPath, const wchar_t* outputPath);
    bool runProcess(const wchar_t* commandLine);
    void readOutput(HANDLE pipe);
    bool runProcess2(const wchar_t* scriptPath, std::string* capturedText);
    int32_t probeDuration(const wchar_t* inputPath);
    void parseProgress(const std::string& chunk);

    // The lock of the task list: an auto-reset event, signalled when free.
    // The main dialog takes it directly to read several tasks at once.
    HANDLE lockEvent = nullptr;
    HANDLE workerThread = nullptr;

    std::wstring converterPath;
    std::wstring outputFolder;
    std::wstring presetParams;
    std::wstring outputExt;

    std::vector<std::unique_ptr<ConvertTask>> tasks;
    std::map<std::wstring, ConvertTask*> tasksByPath;  // the same tasks, by input path

    volatile LONG runState = Idle;
    int32_t currentIndex = -1;
    bool parsingProgress = false;

    OverwriteCallback overwriteCallback = nullptr;
    INT_PTR callbackParam = 0;

private:
    // What a run reads of the public settings, copied by start: after a stop
    // the dialogs may assign new settings while the old worker still
    // finishes its file. The worker hands it down explicitly.
    struct RunSettings {
        engine::ConversionSettings conversion;
        std::wstring outputFolder;
        std::wstring outputExt;
        OverwriteCallback overwriteCallback = nullptr;
        INT_PTR callbackParam = 0;
    };
    RunSettings currentSettings() const;

    // What a run knows of its outputs (Run.cpp), and what became of a task.
    struct RunRecord;
    struct TaskEnd;
    void runTasks(const RunSettings& run);
    void beginTask(const RunSettings& run, int32_t index, const std::wstring& planned, std::wstring& input,
                   std::wstring& output);
    void finishRun();
    TaskEnd runTask(const RunSettings& run, RunRecord& record, int32_t index, const std::wstring& input,
                    std::wstring& output);
    void endTask(int32_t index, const TaskEnd& end);
    // The task's output becomes `output`, a free name of its own.
    void renameTaskOutput(int32_t index, const std::wstring& output);
    // One file through FileConversion, its findings into the task at `index`.
    engine::Outcome convertFile(const RunSettings& run, int32_t index, const std::wstring& input,
                                const std::wstring& output, bool replaceAgreed, std::wstring& error);
    void setTaskDuration(int32_t index, int32_t duration);
    // The script a door wrote for `scriptPath`, or one without variables.
    engine::ScriptFile takeDoorScript(const std::wstring& scriptPath);
    // Output to parseProgress while parsingProgress is set and no stop is asked for.
    engine::OutputSink progressDoor();

    win::UniqueHandle workerDone_;  // our own handle: the worker closes workerThread itself
    DWORD workerId_ = 0;
    RunSettings run_;               // the settings of the last start
    engine::StopSignal stop_;       // set by stop, until the next start
    win::UniqueHandle runEnded_;    // set once the worker has set the final state
    engine::RunJob job_;            // the run's children; ends them when closed
    // For the doors only (the run hands its scripts and parser down): the
    // scripts writeScript wrote, until runProcess or runProcess2 takes them,
    // and parseProgress's parser.
    std::map<std::wstring, engine::ScriptFile> doorScripts_;
    engine::ProgressParser doorProgress_;
};
