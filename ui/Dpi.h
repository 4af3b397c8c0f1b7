// Display scale: the DPI a window is shown at, and dialogs that keep their
// layout when a window moves to a monitor of another scale.
#pragma once

#include <windows.h>

#include <vector>

namespace dpi {

constexpr UINT kDefault = USER_DEFAULT_SCREEN_DPI;  // 96: 100 %

// Start-up, before the first window: when the process is DPI-unaware although
// its manifest asks for per-monitor awareness, sets the best awareness the
// system offers (per-monitor v2, v1, else system). Wine 8 stops at the first
// form of the manifest's list, PerMonitorV2, which it cannot set. A process
// whose awareness was already set (by the manifest, or by the user's
// compatibility settings) keeps it: the system refuses a second setting.
void completeAwareness();

// The DPI of the system's primary scale (Windows 7 and 8 know no other).
UINT systemDpi();
// The DPI `window` is shown at: its monitor's for a per-monitor aware
// process (Windows 8.1 and later), else the system's. Null: the system's.
UINT windowDpi(HWND window);
// Whether the system lays out `window`'s dialogs anew by itself when its DPI
// changes (per-monitor v2, Windows 10 1703 and later).
bool systemScalesDialogs(HWND window);

// `value` at 96 DPI, at `dpiValue`; rounds like MulDiv.
int scale(int value, UINT dpiValue);
// A rectangle laid out at `from` DPI, at `to` DPI.
RECT scaleRect(const RECT& rect, UINT from, UINT to);

// Keeps a dialog's controls, font and size right for its window's DPI: at
// once when the dialog was laid out at another (a per-monitor v1 process on
// a monitor whose scale is not the system's), and at every WM_DPICHANGED.
// Where the system does that itself (per-monitor v2) nothing is added. Call
// it from WM_INITDIALOG; the dialog lets go of everything when destroyed.
void followWindowDpi(HWND dialog);

}  // namespace dpi
