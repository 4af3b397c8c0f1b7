// The progress dialog: starts the run of the main dialog's ConvertCore,
// shows the current file, the counter and the bar, and lets the user stop.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

class ConvertCore;

// The dialog's result when the user chose to close Quandril during the run
// and the run has ended: the main dialog then closes too.
constexpr INT_PTR kProgressClosesApp = 3;

INT_PTR CALLBACK progressDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

bool initProgressDialog(HWND dialog);
void updateProgress(HWND dialog);
void confirmStop(HWND dialog);
// The core's OverwriteCallback: runs on the worker thread and waits while
// the progress dialog given as `param` asks on its own thread. 1 replaces
// the file.
int32_t confirmOverwrite(int32_t kind, INT_PTR param);

// The progress dialog while a run is shown, else null.
HWND progressDialogWindow();
// A close of the main window during a run: the stop question, on the
// progress dialog, once no other question is open; Yes stops the run and
// then closes Quandril. Returns at once.
void requestCloseDuringRun();
// The session ends: any open question of this thread is answered No, a
// running conversion is stopped and waited for (its partial file removed),
// and the progress dialog ends.
void stopRunForSessionEnd();
// Returns once the worker of the core's last run has ended. While it waits
// the thread goes on handling sent messages, so a window of another thread
// that waits for this one cannot deadlock with it.
void waitForRunEnd(ConvertCore& core);

// The path, its file name shortened in its middle ("start...end.flv") when
// the path's root ("C:\"), "...\" and the name are wider than `width` as
// `widthOf` measures them; else the path as it is. The file line shortens
// the folders itself.
std::wstring pathWithFittedName(const std::wstring& path, int width,
                                const std::function<int(const std::wstring&)>& widthOf);

// The file line's text: the source, and the name its output is really
// written under where that is not the one derived from the source's name
// with `ext` (" → video (2).mp4").
std::wstring fileLineFor(const std::wstring& inputPath, const std::wstring& outputPath, const std::wstring& ext);

// "index+1 / count (overall/count%)" while a task runs, percent of that task.
std::wstring runningCounterText(long index, long count, long percent);
// "done / count (rounded%)" once the run is complete.
std::wstring completeCounterText(long done, long count);
// The file line while a stopped run finishes its file.
extern const wchar_t kStoppingText[];
