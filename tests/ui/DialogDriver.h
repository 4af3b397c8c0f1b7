// Drives real dialogs from another thread, as a person would: finds windows
// by caption, reads and sets texts, clicks buttons, answers message boxes.
#pragma once

#include "tests/support/TempFolder.h"

#include <windows.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace driver {

constexpr DWORD kWaitMs = 30000;  // generous: these machines are shared

// Polls `ready` every 20 ms until it holds or `timeoutMs` has passed.
bool waitFor(const std::function<bool()>& ready, DWORD timeoutMs = kWaitMs);

// The process whose windows the functions below look for: this one unless
// set (Quandril.exe run as its own process).
void setTargetProcess(DWORD processId);

// A visible dialog ("#32770") of the target process with exactly this caption.
HWND findDialog(const std::wstring& caption);
HWND waitForDialog(const std::wstring& caption, DWORD timeoutMs = kWaitMs);
// The same for a process given by id (Quandril.exe run as its own process).
HWND findDialogOf(DWORD processId, const std::wstring& caption);
bool dialogGone(HWND dialog);
// How many visible dialogs of the target process have this caption.
int countDialogs(const std::wstring& caption);

std::wstring text(HWND window);
std::wstring itemText(HWND dialog, int id);
void setItemText(HWND dialog, int id, const std::wstring& value);
// A click as the button would send it, queued to the dialog's thread.
void click(HWND dialog, int id);
bool isShown(HWND dialog, int id);
bool isEnabled(HWND dialog, int id);

// The text of a message box (its static text child).
std::wstring messageBoxText(HWND box);
// Waits for a "Quandril" message box, answers it with `button` (IDOK, IDYES,
// IDNO) and returns its text; empty when none came.
std::wstring answerMessageBox(int button, DWORD timeoutMs = kWaitMs);

// List box helpers.
std::vector<std::wstring> listEntries(HWND list);
std::vector<int> selectedIndexes(HWND list);

// The open-file dialog's file-name edit: inside combo 0x47C (a ComboBoxEx
// whose combo box holds the edit, under Wine), or edit 0x480 of older
// templates; null when it has not appeared within 5 s.
HWND openDialogNameEdit(HWND dialog);
// Chooses files in the open-file dialog titled "Select Files": one full path,
// or names in one folder.
void chooseInOpenDialog(const std::wstring& fullPath);
void chooseInOpenDialog(const std::wstring& folder, const std::vector<std::wstring>& names);
// Presses Cancel in the open-file dialog.
void cancelOpenDialog();

// Runs a modal dialog on a thread of its own, so the test thread can drive it.
class ModalThread {
public:
    explicit ModalThread(std::function<void()> run) : thread_(std::move(run)) {}
    ~ModalThread() { join(); }
    void join() {
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::thread thread_;
};

using support::fileExists;
using support::readFile;
using support::TempFolder;

// Saves what the screen shows of a window as a PNG (GDI+ must be started).
bool saveScreenshot(HWND window, const std::wstring& path);

// A 32-bit top-down bitmap on a memory DC, to draw on and read back.
class Canvas {
public:
    Canvas(int width, int height);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    HDC dc() const { return dc_; }
    int width() const { return width_; }
    int height() const { return height_; }
    void fill(COLORREF colour);
    COLORREF at(int x, int y) const;

private:
    int width_, height_;
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ old_ = nullptr;
    DWORD* bits_ = nullptr;
};

// Where `text`, drawn in the window's own font, appears among the pixels the
// screen shows of the window: its left edge, in pixels from the window's, or
// -1 when it is not there whole (a glyph missing, changed, moved or cut off).
// The search starts at `fromX`.
int findShownText(HWND window, const std::wstring& text, int fromX = 0);

}  // namespace driver
