/*
 * Maps a run's state to a taskbar button state and sends it through ITaskbarList3. The list is
 * created once per window, inside its own COM scope. show remembers the last state it set, so it
 * sends only changes. flashUnlessInFront draws attention when the foreground belongs to another
 * process.
 */
#include "ui/Taskbar.h"

#include "engine/ConvertCore.h"
#include "win/ComScope.h"

struct TaskbarProgress::Com {
    win::ComScope scope;
};

TBPFLAG taskbarStateFor(LONG runState, bool anyFailed) {
    switch (runState) {
    case Running: return anyFailed ? TBPF_ERROR : TBPF_NORMAL;
    case StopRequested: return TBPF_PAUSED;
    case Completed: return anyFailed ? TBPF_ERROR : TBPF_NOPROGRESS;
    default: return TBPF_NOPROGRESS;
    }
}

TaskbarProgress::TaskbarProgress(HWND window) : window_(window), com_(std::make_unique<Com>()) {
    if (!com_->scope.ok() || !IsWindow(window_))
        return;
    void* list = nullptr;
    if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3, &list)))
        return;
    list_ = static_cast<ITaskbarList3*>(list);
    if (FAILED(list_->HrInit())) {
        list_->Release();
        list_ = nullptr;
    }
}

// The body runs before com_ is destroyed, so the list is released while COM is still initialised
// on this thread.
TaskbarProgress::~TaskbarProgress() {
    if (!list_)
        return;
    if (IsWindow(window_))
        list_->SetProgressState(window_, TBPF_NOPROGRESS);
    list_->Release();
}

void TaskbarProgress::show(TBPFLAG state, ULONGLONG done, ULONGLONG total) {
    if (!list_ || !IsWindow(window_))
        return;
    if (state != shown_)
        list_->SetProgressState(window_, state);
    shown_ = state;
    // These two states have no position to show, and a zero total gives no fraction.
    if (state != TBPF_NOPROGRESS && state != TBPF_INDETERMINATE && total > 0)
        list_->SetProgressValue(window_, done, total);
}

bool flashUnlessInFront(HWND window) {
    DWORD frontProcess = 0;
    GetWindowThreadProcessId(GetForegroundWindow(), &frontProcess);
    if (!IsWindow(window) || frontProcess == GetCurrentProcessId())
        return false;
    FLASHWINFO flash = {};
    flash.cbSize = sizeof(flash);
    flash.hwnd = window;
    flash.dwFlags = FLASHW_ALL | FLASHW_TIMERNOFG;
    FlashWindowEx(&flash);
    return true;
}
