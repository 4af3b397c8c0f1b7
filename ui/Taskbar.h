// The progress of a run on the main window's taskbar button (Windows 7 and
// later: ITaskbarList3), and the flash when a run ends out of sight.
#pragma once

#include <windows.h>

#include <shobjidl.h>

#include <memory>

// What the button shows for a run in `runState` (a RunState), once a file
// of it has failed or not.
TBPFLAG taskbarStateFor(LONG runState, bool anyFailed);

class TaskbarProgress {
public:
    explicit TaskbarProgress(HWND window);
    ~TaskbarProgress();
    TaskbarProgress(const TaskbarProgress&) = delete;
    TaskbarProgress& operator=(const TaskbarProgress&) = delete;

    // False where the shell offers no taskbar list (before Windows 7, or a
    // shell without one): the calls below then do nothing.
    bool available() const { return list_ != nullptr; }
    // The state, and for a state with a bar its position of `total`.
    void show(TBPFLAG state, ULONGLONG done, ULONGLONG total);

private:
    struct Com;
    HWND window_;
    std::unique_ptr<Com> com_;
    ITaskbarList3* list_ = nullptr;
    TBPFLAG shown_ = TBPF_NOPROGRESS;
};

// Flashes `window`'s taskbar button until it comes to the front, unless a
// window of this process is in front already. True when it flashed.
bool flashUnlessInFront(HWND window);
