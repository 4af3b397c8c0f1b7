#include "converter/Stop.h"

#include "converter/Console.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

namespace mirovex {
namespace {

std::atomic<int> g_reason{static_cast<int>(StopReason::None)};

// Shared with the watchdog thread, which may outlive every other owner:
// allocated once and never freed.
struct Watchdog {
    std::mutex lock;
    std::wstring abandonedFile;
    HANDLE finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
};

Watchdog& watchdog() {
    static Watchdog* w = new Watchdog;
    return *w;
}

void watchdogThread() {
    Watchdog& w = watchdog();
    if (WaitForSingleObject(w.finished, kStopWatchdogMs) == WAIT_OBJECT_0)
        return;
    {
        const std::lock_guard<std::mutex> guard(w.lock);
        // The file stays open in the stalled thread; it was opened shared
        // for deletion, so it goes when the process ends.
        if (!w.abandonedFile.empty())
            DeleteFileW(w.abandonedFile.c_str());
    }
    consoleWrite("The conversion did not end after the stop request; the process is ended.\n");
    consoleFinish(200);
    TerminateProcess(GetCurrentProcess(), 1);
}

BOOL WINAPI onConsoleSignal(DWORD) {
    requestStop(StopReason::Signal);
    return TRUE;  // handled: the conversion loop finishes the output and exits
}

// A console gives key events, not bytes: reading them does not need Enter.
void watchConsole(HANDLE in) {
    INPUT_RECORD records[16];
    DWORD count = 0;
    while (ReadConsoleInputW(in, records, 16, &count)) {
        for (DWORD i = 0; i < count; ++i) {
            const INPUT_RECORD& r = records[i];
            if (r.EventType == KEY_EVENT && r.Event.KeyEvent.bKeyDown &&
                r.Event.KeyEvent.uChar.UnicodeChar == L'q') {
                requestStop(StopReason::Key);
                return;
            }
        }
    }
}

// A pipe or a file: a blocking read in this thread, which ends at the end of
// the input or when the process exits. The end of a pipe means its writer is
// gone: the parent that would send "q" has died, and nobody waits for the
// output. A writer that made its end non-blocking makes no end.
void watchStream(HANDLE in) {
    const bool pipe = GetFileType(in) == FILE_TYPE_PIPE;
    char buf[64];
    for (;;) {
        DWORD got = 0;
        const BOOL ok = ReadFile(in, buf, sizeof buf, &got, nullptr);
        if (ok && got > 0) {
            if (holdsStopKey(buf, got)) {
                requestStop(StopReason::Key);
                return;
            }
            continue;
        }
        const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
        if (pipe && error == ERROR_NO_DATA) {
            Sleep(50);
            continue;
        }
        // A Windows pipe reports a writer that has gone as broken; a host
        // pipe under Wine as an empty read, as a file reports its end.
        if (pipe && (ok || error == ERROR_BROKEN_PIPE))
            requestStop(StopReason::InputClosed);
        return;
    }
}

}  // namespace

void requestStop(StopReason why) {
    int none = static_cast<int>(StopReason::None);
    if (g_reason.compare_exchange_strong(none, static_cast<int>(why)))
        std::thread(watchdogThread).detach();
}

void setAbandonedFile(const std::wstring& path) {
    Watchdog& w = watchdog();
    const std::lock_guard<std::mutex> guard(w.lock);
    w.abandonedFile = path;
}

void mainLoopFinished() { SetEvent(watchdog().finished); }

bool holdsStopKey(const char* data, unsigned long size) {
    return size > 0 && std::memchr(data, 'q', size) != nullptr;
}

void stopWatchStart(bool readStdin) {
    watchdog();
    SetConsoleCtrlHandler(onConsoleSignal, TRUE);
    if (!readStdin)
        return;
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (!in || in == INVALID_HANDLE_VALUE)
        return;
    DWORD mode = 0;
    if (GetConsoleMode(in, &mode))
        std::thread(watchConsole, in).detach();
    else
        std::thread(watchStream, in).detach();
}

StopReason stopRequested() { return static_cast<StopReason>(g_reason.load()); }

}  // namespace mirovex
