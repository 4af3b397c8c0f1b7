// Runs one converter script under cmd.exe, hidden, in the run's job: a
// script file in, the stop signal in, the output out to a callback (or into
// a capture file), the exit code back. The runner owns its child, its pipes
// and its read buffer; nothing of it outlives a call.
#pragma once

#include "engine/OutputCopy.h"
#include "engine/Stop.h"
#include "engine/WorkFiles.h"

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// cmd.exe's exit code when it could not start the program of a line. Under
// Wine a new process now and then fails to map its memory at start-up
// ("failed to map the shared user data", about 1 in 300 here) and so never
// runs: such a script is run once more. The converter did not run, so
// nothing of it is lost or done twice.
constexpr DWORD kCouldNotLaunch = 9009;

struct ScriptRun {
    bool started = false;
    bool stopped = false;  // the stop signal ended it (asked to quit, or ended with the job)
    DWORD exitCode = 0;
};

using OutputSink = std::function<void(std::string_view chunk)>;

// The run's job: every child is put into it before it runs, and closing it
// (the run's end, or this process's death) ends whatever still runs in it.
class RunJob {
public:
    // Made at the first call; null when the platform refuses one.
    HANDLE get();
    // Ends everything still running in it; the next get() makes a new one.
    void close() { job_.reset(); }

private:
    win::UniqueHandle job_;
};

class ScriptRunner {
public:
    explicit ScriptRunner(HANDLE job) : job_(job) {}
    ScriptRunner(const ScriptRunner&) = delete;
    ScriptRunner& operator=(const ScriptRunner&) = delete;

    // The converting run: standard output and error through a pipe to
    // `onOutput`, "q" on standard input once `stop` is set, again every
    // kQuitRepeatMs, and the job's end after kQuitDeadlineMs. Returns when
    // the child has ended.
    ScriptRun run(const ScriptFile& script, const StopSignal& stop, const OutputSink& onOutput);

    // The probing run: standard error into a new capture file in
    // `captureFolder`, whose text comes back in `captured` (when not
    // stopped); the file is deleted. `stop` ends the child at once.
    ScriptRun probe(const ScriptFile& script, const std::wstring& captureFolder, const StopSignal& stop,
                    std::string& captured);

    // One poll of an output pipe: what is waiting there, in chunks, to
    // `onOutput`, and a copy to our own standard output where we have one
    // (through an OutputCopy, so a console or a pipe that blocks never
    // holds up the run). Never waits for output to come.
    void readOutput(HANDLE pipe, const OutputSink& onOutput);

private:
    HANDLE job_;
    std::vector<char> chunk_;
    HANDLE copyTarget_ = nullptr;       // the standard output copy_ writes to
    std::unique_ptr<OutputCopy> copy_;
};

}  // namespace engine
