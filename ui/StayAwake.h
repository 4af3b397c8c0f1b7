// Keeps the system from sleeping while a run goes on: Windows sleeps after
// its idle timeout however busy the processor is. The display may still
// turn off.
#pragma once

#include <windows.h>

using ExecutionStateCall = EXECUTION_STATE(WINAPI*)(EXECUTION_STATE);

// The call that sets the thread's execution state: SetThreadExecutionState
// unless a test puts its own in (null puts the system's back).
void setExecutionStateCall(ExecutionStateCall call);

// While it lives, the system stays awake (ES_SYSTEM_REQUIRED |
// ES_CONTINUOUS); its end releases that (ES_CONTINUOUS alone). The state
// belongs to the thread that made it: make and end it on the same thread.
class StayAwake {
public:
    StayAwake();
    ~StayAwake();
    StayAwake(const StayAwake&) = delete;
    StayAwake& operator=(const StayAwake&) = delete;
};
