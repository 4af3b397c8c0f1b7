#include "ui/ProgressDialog.h"

#include "engine/ConvertCore.h"
#include "engine/OutputNames.h"
#include "resources/resource.h"
#include "state/AppGlobals.h"
#include "ui/Dpi.h"
#include "ui/FailureDetails.h"
#include "ui/FileDrop.h"
#include "ui/ReplaceQuestion.h"
#include "ui/RunPace.h"
#include "ui/StayAwake.h"
#include "ui/Taskbar.h"
#include "win/ModulePath.h"
#include "win/Product.h"
#include "win/Scoped.h"

#include <commctrl.h>

#include <algorithm>
#include <cwchar>
#include <functional>
#include <memory>
#include <vector>

const wchar_t kStoppingText[] = L"Stopping\u2026";

namespace {

constexpr UINT_PTR kPollTimer = 100;
constexpr UINT kPollPeriodMs = 100;
// Posted by the worker: a replace question waits in g_replaceRequest.
constexpr UINT kAskReplace = WM_APP + 1;
// Posted by the main dialog: the user closes Quandril during the run.
constexpr UINT kAskStopAndClose = WM_APP + 2;
// How often a worker waiting for its answer looks whether the run is stopping.
constexpr DWORD kAnswerPollMs = 100;
// The marquee's step interval while a file's length is unknown.
constexpr UINT kMarqueeMs = 30;
// No answer for the rest of the run yet: every existing output is asked about.
constexpr int32_t kAskEach = -1;

// A replace question of the worker, on the worker's stack while it waits.
struct ReplaceRequest {
    HANDLE answered = nullptr;
    int32_t answer = 0;
};

// Set by the worker, taken (and answered) by the user-interface thread only.
ReplaceRequest* volatile g_replaceRequest = nullptr;

// What the dialog keeps between ticks; touched on the user-interface thread only.
struct ProgressState {
    HWND dialog = nullptr;
    UINT_PTR timer = 0;           // the id SetTimer gave, for KillTimer
    bool questionOpen = false;    // the stop or a replace question is up
    bool stopWaiting = false;     // a stop question waits for the open one
    bool closeApp = false;        // the user closes Quandril once the run has ended
    bool summaryShown = false;
    int32_t checkedBefore = 0;    // tasks before this index were looked at for failure
    bool anyFailed = false;
    ULONGLONG barPos = 0;
    ULONGLONG barMax = 0;
    bool marquee = false;         // the bar shows a file of unknown length being worked on
    int32_t replaceForRest = kAskEach;  // 1 or 0 once "Do this for the remaining files" was ticked
    std::vector<ULONGLONG> sizes; // the sources' sizes, in task order, for the time left
    ULONGLONG runMs = 0;          // the run's own time: without the questions' waits
    ULONGLONG lastTick = 0;
    std::wstring failures;        // the Details text of the summary
    std::unique_ptr<TaskbarProgress> taskbar;
    std::unique_ptr<StayAwake> awake;  // while the run goes on
};
ProgressState g_progress;

std::wstring counterText(long first, long count, long percent) {
    wchar_t text[256];
    swprintf(text, 256, L"%ld / %ld (%ld%%)", first, count, percent);
    return text;
}

void setText(HWND dialog, int id, const std::wstring& text) {
    HWND control = GetDlgItem(dialog, id);
    if (!text.empty() && IsWindow(control))
        SetWindowTextW(control, text.c_str());
}

void showControl(HWND dialog, int id, int show) {
    HWND control = GetDlgItem(dialog, id);
    if (IsWindow(control))
        ShowWindow(control, show);
}

void enableControl(HWND dialog, int id, bool enable) {
    HWND control = GetDlgItem(dialog, id);
    if (IsWindow(control))
        EnableWindow(control, enable);
}

// The path as the file line can show it: the line itself shortens the
// folders (SS_PATHELLIPSIS), this makes a name too wide for it fit.
std::wstring fileLineText(HWND dialog, const std::wstring& path) {
    HWND line = GetDlgItem(dialog, IDC_FILE_LINE);
    if (!IsWindow(line))
        return path;
    RECT client = {};
    GetClientRect(line, &client);
    HDC dc = GetDC(line);
    if (!dc)
        return path;
    HGDIOBJ oldFont = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(line, WM_GETFONT, 0, 0)));
    const std::wstring text = pathWithFittedName(path, client.right - client.left, [dc](const std::wstring& piece) {
        SIZE size = {};
        GetTextExtentPoint32W(dc, piece.c_str(), static_cast<int>(piece.size()), &size);
        return static_cast<int>(size.cx);
    });
    SelectObject(dc, oldFont);
    ReleaseDC(line, dc);
    return text;
}

// The bar moves on its own while a file of unknown length is worked on:
// without a duration its percentage would stand at 0 until the file ends.
void showMarquee(HWND bar, bool on) {
    if (on == g_progress.marquee || !IsWindow(bar))
        return;
    g_progress.marquee = on;
    const LONG_PTR style = GetWindowLongPtrW(bar, GWL_STYLE);
    if (on) {
        SetWindowLongPtrW(bar, GWL_STYLE, style | PBS_MARQUEE);
        SendMessageW(bar, PBM_SETMARQUEE, TRUE, kMarqueeMs);
    } else {
        SendMessageW(bar, PBM_SETMARQUEE, FALSE, 0);
        SetWindowLongPtrW(bar, GWL_STYLE, style & ~static_cast<LONG_PTR>(PBS_MARQUEE));
    }
}

// The sources' sizes in task order; 0 for one that cannot be read now.
std::vector<ULONGLONG> sourceSizes(ConvertCore& core) {
    std::vector<ULONGLONG> sizes;
    const int32_t count = static_cast<int32_t>(core.tasks.size());
    for (int32_t i = 0; i < count; ++i) {
        TaskSnapshot task;
        WIN32_FILE_ATTRIBUTE_DATA data = {};
        const bool known = core.getTask(i, task) &&
                           GetFileAttributesExW(task.inputPath.c_str(), GetFileExInfoStandard, &data);
        sizes.push_back(known ? (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow : 0);
    }
    return sizes;
}

// The run's own time goes on only while no question waits for the user.
void advanceRunClock() {
    const ULONGLONG now = GetTickCount64();
    if (!g_progress.questionOpen)
        g_progress.runMs += now - g_progress.lastTick;
    g_progress.lastTick = now;
}

void showTaskbar(LONG state) {
    if (!g_progress.taskbar)
        return;
    const TBPFLAG shown = taskbarStateFor(state, g_progress.anyFailed);
    g_progress.taskbar->show(shown == TBPF_NORMAL && g_progress.marquee ? TBPF_INDETERMINATE : shown,
                             g_progress.barPos, g_progress.barMax);
}

// Gives the waiting worker its answer, unless it has withdrawn its question.
void answerReplace(int32_t answer) {
    auto request = static_cast<ReplaceRequest*>(InterlockedExchangePointer(
        reinterpret_cast<PVOID volatile*>(&g_replaceRequest), nullptr));
    if (!request)
        return;
    request->answer = answer;
    SetEvent(request->answered);
}

void askReplace(HWND dialog);

// After a question has closed: the one that waited for it.
void askNextQuestion(HWND dialog) {
    if (g_progress.stopWaiting) {
        g_progress.stopWaiting = false;
        confirmStop(dialog);
    } else if (g_replaceRequest) {
        askReplace(dialog);
    }
}

void askReplace(HWND dialog) {
    if (!g_replaceRequest || g_progress.questionOpen)
        return;  // withdrawn, or asked when the open question closes
    ConvertCore* core = g_convertCore;
    if (!core || core->runState != Running) {
        answerReplace(0);  // a stopping run replaces nothing
        return;
    }
    if (g_progress.replaceForRest != kAskEach) {
        answerReplace(g_progress.replaceForRest);  // answered for the rest of this run
        return;
    }
    TaskSnapshot task;
    core->getCurrentTask(task);  // the worker made the task current before it asked
    // A question can come before the dialog has first been idle, which is
    // when the dialog manager shows it: the question never stands alone.
    if (!IsWindowVisible(dialog))
        ShowWindow(dialog, SW_SHOW);
    g_progress.questionOpen = true;
    const ReplaceAnswer answer = askReplaceQuestion(dialog, task.outputPath);
    g_progress.questionOpen = false;
    if (answer.forRemaining)
        g_progress.replaceForRest = answer.replace ? 1 : 0;
    answerReplace(answer.replace ? 1 : 0);
    askNextQuestion(dialog);
}

// Tasks the worker has left behind since the last tick: one that did not
// reach 100 turns the taskbar button to the error state.
void noteFinishedTasks(ConvertCore& core, int32_t currentIndex) {
    for (; g_progress.checkedBefore < currentIndex; ++g_progress.checkedBefore) {
        TaskSnapshot task;
        if (core.getTask(g_progress.checkedBefore, task) && task.percent != 100)
            g_progress.anyFailed = true;
    }
}

std::wstring failureText(ConvertCore& core, long count) {
    std::vector<TaskSnapshot> failed;
    for (int32_t i = 0; i < count; ++i) {
        TaskSnapshot task;
        if (core.getTask(i, task) && needsDetails(task))
            failed.push_back(std::move(task));
    }
    return failureDetailsText(failed);
}

// One tick of a running run: the current task's lines, the pace and the bar.
void showRunning(HWND dialog, ConvertCore& core, long count) {
    advanceRunClock();
    TaskSnapshot task;
    long barMax = 0;
    long barPos = 0;
    bool unknownLength = false;
    if (core.getCurrentTask(task)) {
        barMax = count * 100;
        barPos = task.index * 100L + task.percent;
        // Only while the converter runs: before that the probe is finding the length.
        unknownLength = task.duration == 0 && core.parsingProgress;
        setText(dialog, IDC_FILE_LINE, fileLineText(dialog, fileLineFor(task.inputPath, task.outputPath, core.outputExt)));
        setText(dialog, IDC_COUNTER_LINE, runningCounterText(task.index, count, task.percent));
        ULONGLONG total = 0;
        for (ULONGLONG size : g_progress.sizes)
            total += size;
        setText(dialog, IDC_PACE_LINE,
                paceLineText(task.speed, bytesDone(g_progress.sizes, task.index, task.percent), total,
                             g_progress.runMs));
        noteFinishedTasks(core, task.index);
    }
    HWND bar = GetDlgItem(dialog, IDC_PROGRESS_BAR);
    showMarquee(bar, unknownLength);
    if (IsWindow(bar)) {
        SendMessageW(bar, PBM_SETRANGE32, 0, barMax);
        SendMessageW(bar, PBM_SETPOS, barPos, 0);
    }
    g_progress.barMax = static_cast<ULONGLONG>(barMax);
    g_progress.barPos = static_cast<ULONGLONG>(barPos);
    showTaskbar(Running);
}

void showSummary(HWND dialog, ConvertCore& core, long count) {
    KillTimer(dialog, g_progress.timer);
    g_progress.summaryShown = true;
    g_progress.awake.reset();
    const long done = core.countCompleted();
    setText(dialog, IDC_FILE_LINE, L"Complete");
    setText(dialog, IDC_COUNTER_LINE, completeCounterText(done, count));
    showControl(dialog, IDC_PROGRESS_BAR, SW_HIDE);
    showControl(dialog, IDC_PACE_LINE, SW_HIDE);
    showControl(dialog, IDC_STOP, SW_HIDE);
    showControl(dialog, IDC_CLOSE, SW_SHOW);
    g_progress.failures = failureText(core, count);
    g_progress.anyFailed = g_progress.anyFailed || done < count;
    showControl(dialog, IDC_DETAILS, g_progress.failures.empty() ? SW_HIDE : SW_SHOW);
    // Close is the default button and has the focus: Enter closes the summary.
    SendMessageW(dialog, DM_SETDEFID, IDC_CLOSE, 0);
    SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(dialog, IDC_CLOSE)), TRUE);
    g_progress.barPos = g_progress.barMax = static_cast<ULONGLONG>(count) * 100;
    showTaskbar(Completed);
    flashUnlessInFront(g_hMainDialog);
}

void endProgress(HWND dialog) {
    KillTimer(dialog, g_progress.timer);
    g_progress.awake.reset();
    EndDialog(dialog, g_progress.closeApp ? kProgressClosesApp : 1);
}

// Ends the open message boxes of this thread (the questions) with No.
BOOL CALLBACK endQuestion(HWND window, LPARAM) {
    wchar_t className[16] = {};
    GetClassNameW(window, className, 16);
    if (wcscmp(className, L"#32770") == 0 && window != g_progress.dialog && window != g_hMainDialog &&
        IsWindowVisible(window))
        EndDialog(window, IDNO);
    return TRUE;
}

void onInit(HWND dialog) {
    g_progress = {};
    g_progress.dialog = dialog;
    dpi::followWindowDpi(dialog);
    if (!initProgressDialog(dialog)) {
        g_progress.dialog = nullptr;
        EndDialog(dialog, 2);
        return;
    }
    acceptFileDrops(g_hMainDialog, false);  // no files join the list while it is being converted
}

void onDestroy(HWND dialog) {
    if (g_progress.dialog != dialog)
        return;
    answerReplace(0);  // never leave the worker waiting for a window that has gone
    g_progress.taskbar.reset();
    g_progress.awake.reset();
    g_progress.dialog = nullptr;
    acceptFileDrops(g_hMainDialog, true);
}

void onClose(HWND dialog) {
    if (!IsWindowVisible(GetDlgItem(dialog, IDC_CLOSE)))
        return;  // the command comes from a hidden button: the run goes on
    EndDialog(dialog, g_progress.closeApp ? kProgressClosesApp : 1);
}

void onAskStopAndClose(HWND dialog) {
    ConvertCore* core = g_convertCore;
    const LONG state = core ? core->runState : static_cast<LONG>(Idle);
    g_progress.closeApp = true;
    if (state == Running) {
        confirmStop(dialog);
    } else if (state != StopRequested) {
        endProgress(dialog);  // the summary, or a run already over: close with it
    }
    // StopRequested: the dialog closes Quandril once the worker has ended.
}

}  // namespace

std::wstring pathWithFittedName(const std::wstring& path, int width, const std::function<int(const std::wstring&)>& widthOf) {
    const size_t slash = path.find_last_of(L'\\');
    const size_t nameAt = slash == std::wstring::npos ? 0 : slash + 1;
    const std::wstring name = path.substr(nameAt);
    // With the folders shortened to "...\" between the path's root ("C:\",
    // "\\server\") and the name, as the line shows them.
    const size_t rootEnd = nameAt == 0 ? 0 : std::min(path.find(L'\\', 2), nameAt - 1) + 1;
    const std::wstring root = path.substr(0, rootEnd);
    auto fits = [&](const std::wstring& shown) { return widthOf(root + L"...\\" + shown) <= width; };
    if (name.empty() || fits(name))
        return path;
    auto shortened = [&](size_t keep) {
        const size_t head = keep / 2;
        return name.substr(0, head) + L"..." + name.substr(name.size() - (keep - head));
    };
    // The most characters kept that still fit: their widths only grow with their number.
    size_t low = 0, high = name.size() - 1;
    while (low < high) {
        const size_t keep = (low + high + 1) / 2;
        if (fits(shortened(keep)))
            low = keep;
        else
            high = keep - 1;
    }
    return path.substr(0, nameAt) + shortened(low);
}

std::wstring fileLineFor(const std::wstring& inputPath, const std::wstring& outputPath, const std::wstring& ext) {
    const std::wstring folder = win::folderOf(outputPath);
    if (outputPath.empty() || folder.size() + 1 >= outputPath.size() ||
        _wcsicmp(engine::outputPathFor(inputPath, folder, ext).c_str(), outputPath.c_str()) == 0)
        return inputPath;
    return inputPath + L" \u2192 " + outputPath.substr(folder.size() + 1);
}

std::wstring runningCounterText(long index, long count, long percent) {
    const long overall = index * 100 + percent;
    return counterText(index + 1, count, count > 0 ? overall / count : 0);
}

std::wstring completeCounterText(long done, long count) {
    // A half rounds up: 1 of 8 is 12.5, shown as 13.
    const long percent = count > 0 ? static_cast<long>(done * 100.0 / count + 0.5) : 0;
    return counterText(done, count, percent);
}

INT_PTR CALLBACK progressDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        onInit(dialog);
        return TRUE;
    case WM_CLOSE:
        return TRUE;  // no Alt+F4: only Stop or Close end the dialog
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_STOP: confirmStop(dialog); return TRUE;
        case IDC_CLOSE: onClose(dialog); return TRUE;
        case IDC_DETAILS: showFailureDetails(dialog, g_progress.failures); return TRUE;
        }
        return FALSE;  // Escape (IDCANCEL) included
    case WM_TIMER:
        updateProgress(dialog);
        return TRUE;
    case kAskReplace:
        askReplace(dialog);
        return TRUE;
    case kAskStopAndClose:
        onAskStopAndClose(dialog);
        return TRUE;
    case WM_ENDSESSION:
        if (wParam)
            stopRunForSessionEnd();
        return FALSE;
    case WM_DESTROY:
        onDestroy(dialog);
        return FALSE;
    }
    return FALSE;
}

bool initProgressDialog(HWND dialog) {
    ConvertCore* core = g_convertCore;
    if (!core)
        return false;
    core->overwriteCallback = confirmOverwrite;
    core->callbackParam = reinterpret_cast<INT_PTR>(dialog);
    if (!core->start())
        return false;
    g_progress.awake = std::make_unique<StayAwake>();
    g_progress.sizes = sourceSizes(*core);
    g_progress.lastTick = GetTickCount64();
    setText(dialog, IDC_PACE_LINE, paceLineText(0, 0, 0, 0));
    showControl(dialog, IDC_STOP, SW_SHOW);
    showControl(dialog, IDC_CLOSE, SW_HIDE);
    showControl(dialog, IDC_DETAILS, SW_HIDE);
    g_progress.taskbar = std::make_unique<TaskbarProgress>(g_hMainDialog);
    g_progress.timer = SetTimer(dialog, kPollTimer, kPollPeriodMs, nullptr);
    updateProgress(dialog);
    return true;
}

void updateProgress(HWND dialog) {
    ConvertCore* core = g_convertCore;
    if (!core) {
        endProgress(dialog);  // the main dialog has gone (the session ended): nothing left to show
        return;
    }
    if (g_progress.summaryShown)
        return;
    const long count = static_cast<long>(core->tasks.size());
    const LONG state = core->runState;

    if (state == Running) {
        showRunning(dialog, *core, count);
        return;
    }
    if (state == StopRequested) {
        // The worker finishes its file: the counter and the bar keep their
        // place, Stop stays disabled, and the dialog stays up so that nothing
        // overlaps it. The file is not going to be converted: its line says so.
        setText(dialog, IDC_FILE_LINE, kStoppingText);
        enableControl(dialog, IDC_STOP, false);
        showTaskbar(StopRequested);
        return;
    }
    if (state == Completed) {
        showSummary(dialog, *core, count);
        if (g_progress.closeApp)
            endProgress(dialog);
        return;
    }
    // Stopped: the worker has ended; close at this tick.
    showControl(dialog, IDC_STOP, SW_HIDE);
    showControl(dialog, IDC_CLOSE, SW_SHOW);
    flashUnlessInFront(g_hMainDialog);
    endProgress(dialog);
}

void confirmStop(HWND dialog) {
    ConvertCore* core = g_convertCore;
    if (!core || core->runState != Running) {
        // Nothing to stop any more; a close asked meanwhile still closes.
        if (g_progress.closeApp)
            updateProgress(dialog);
        return;
    }
    if (g_progress.questionOpen) {
        g_progress.stopWaiting = true;  // one question at a time: asked when the open one closes
        return;
    }
    g_progress.questionOpen = true;
    const int answer = MessageBoxW(dialog, L"Are you sure you want to stop the conversion?", win::kProductName,
                                   MB_YESNO);
    g_progress.questionOpen = false;
    if (answer != IDYES) {
        g_progress.closeApp = false;
        askNextQuestion(dialog);
        return;
    }
    // The run is ending: a second question makes no sense.
    enableControl(dialog, IDC_STOP, false);
    setText(dialog, IDC_FILE_LINE, kStoppingText);
    showTaskbar(StopRequested);
    core->stop();
    answerReplace(0);
    updateProgress(dialog);  // closes at once when the worker has already ended
}

int32_t confirmOverwrite(int32_t kind, INT_PTR param) {
    if (kind != kOverwriteRequest)
        return 0;
    win::UniqueHandle answered(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!answered)
        return 0;
    ReplaceRequest request;
    request.answered = answered.get();
    auto slot = reinterpret_cast<PVOID volatile*>(&g_replaceRequest);
    if (InterlockedCompareExchangePointer(slot, &request, nullptr) != nullptr)
        return 0;
    // The question is asked on the dialog's own thread, so the two threads
    // never wait on each other, and only one question is up at a time.
    const bool posted = PostMessageW(reinterpret_cast<HWND>(param), kAskReplace, 0, 0) != FALSE;
    ConvertCore* core = g_convertCore;
    for (;;) {
        const bool stopping = !posted || !core || core->runState != Running;
        if (WaitForSingleObject(answered.get(), stopping ? 0 : kAnswerPollMs) == WAIT_OBJECT_0)
            return request.answer;
        if (stopping) {
            // Withdrawn, unless the dialog has just taken it: then its answer is on the way.
            if (InterlockedCompareExchangePointer(slot, nullptr, &request) == &request)
                return 0;
            WaitForSingleObject(answered.get(), INFINITE);
            return request.answer;
        }
    }
}

HWND progressDialogWindow() { return g_progress.dialog; }

void requestCloseDuringRun() {
    if (g_progress.dialog)
        PostMessageW(g_progress.dialog, kAskStopAndClose, 0, 0);
}

void stopRunForSessionEnd() {
    EnumThreadWindows(GetCurrentThreadId(), endQuestion, 0);
    ConvertCore* core = g_convertCore;
    if (core) {
        if (core->runState == Running)
            core->stop();
        waitForRunEnd(*core);
    }
    answerReplace(0);
    if (g_progress.dialog)
        endProgress(g_progress.dialog);
}

void waitForRunEnd(ConvertCore& core) {
    while (core.runState == Running || core.runState == StopRequested) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, kPollPeriodMs, QS_SENDMESSAGE);
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);  // runs the sent ones
    }
    core.waitForWorker();  // past its last callback: it only returns now
}
