// The stop request: "q" on standard input (a pipe, a file or a console),
// Ctrl+C / Ctrl+Break, or a standard-input pipe that breaks because the
// parent is gone. Standard input is read by a thread of its own, so the
// conversion never waits for it.
//
// A stop must end the process even when the conversion cannot see it (a read
// stalled on a dying drive): a watchdog started by the first request deletes
// the registered temporary file and ends the process if the main loop has not
// finished within kStopWatchdogMs.
#pragma once

#include <string>

namespace mirovex {

enum class StopReason { None, Key, Signal, InputClosed };

constexpr unsigned kStopWatchdogMs = 3000;

// Starts watching; without `readStdin` (-nostdin) only the console signals count.
void stopWatchStart(bool readStdin);
StopReason stopRequested();
void requestStop(StopReason why);

// The file the watchdog deletes before it ends the process; empty: none.
void setAbandonedFile(const std::wstring& path);
// The main loop is over: the watchdog stands down.
void mainLoopFinished();

// True when a byte string holds the stop key.
bool holdsStopKey(const char* data, unsigned long size);

}  // namespace mirovex
