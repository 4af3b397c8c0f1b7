/*
 * The calls go through a replaceable pointer, so a test can watch the state changes without
 * holding the system awake.
 */
#include "ui/StayAwake.h"

namespace {

ExecutionStateCall g_executionState = SetThreadExecutionState;

}  // namespace

void setExecutionStateCall(ExecutionStateCall call) {
    g_executionState = call ? call : SetThreadExecutionState;
}

StayAwake::StayAwake() {
    g_executionState(ES_SYSTEM_REQUIRED | ES_CONTINUOUS);
}

StayAwake::~StayAwake() {
    g_executionState(ES_CONTINUOUS);
}
