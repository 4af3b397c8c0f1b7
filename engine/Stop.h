// The stop of a run: one signal, set by ConvertCore::stop and handed as a
// parameter to everything of the run that waits (the probe, the converter,
// the final rename), and the time each layer gives it.
#pragma once

#include "converter/Stop.h"
#include "win/Scoped.h"

#include <windows.h>

namespace engine {

// The stop's budget, from the click on Stop to the run's end:
//  1. stop() sets the signal; every wait of the worker ends at once, so the
//     converter gets its first "q" without delay.
//  2. The runner repeats "q" every kQuitRepeatMs: a converter busy in a long
//     step (opening a slow source) reads its input only now and then.
//  3. The converter stops reading, writes what it has and closes its file
//     within its own short flush (100 ms), and ends; should its loop be stuck
//     (a read stalled on a dying drive), its watchdog deletes its temporary
//     file and ends it kStopWatchdogMs after the first request.
//  4. A converter that still runs after kQuitDeadlineMs (not ours, or hung
//     beyond its watchdog) is ended with the run's job.
//  5. stop() itself returns after at most kStopWaitMs, whether or not the run
//     has ended by then: the progress window must never hang on a child. The
//     window keeps polling the state and closes once the run has ended.
constexpr DWORD kQuitRepeatMs = 300;
constexpr ULONGLONG kQuitDeadlineMs = 5000;
constexpr DWORD kStopWaitMs = 1000;
constexpr DWORD kStopWaitStepMs = 100;
// The converter's watchdog acts first; the job's end is the last resort.
static_assert(kQuitDeadlineMs > mirovex::kStopWatchdogMs + 1000);

// A manual-reset event: once set, every wait on it ends until the next run
// resets it.
class StopSignal {
public:
    StopSignal() : event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    bool valid() const { return event_.valid(); }
    void set() const { SetEvent(event_.get()); }
    void reset() const { ResetEvent(event_.get()); }
    bool isSet() const { return event_ && WaitForSingleObject(event_.get(), 0) == WAIT_OBJECT_0; }
    // For WaitForMultipleObjects; null when the event could not be made.
    HANDLE handle() const { return event_.get(); }
    // Waits up to `ms`; true when the stop was asked for meanwhile.
    bool waitFor(DWORD ms) const {
        if (!event_) {
            Sleep(ms);
            return false;
        }
        return WaitForSingleObject(event_.get(), ms) == WAIT_OBJECT_0;
    }

private:
    win::UniqueHandle event_;
};

}  // namespace engine
