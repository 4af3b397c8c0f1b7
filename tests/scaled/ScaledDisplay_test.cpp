// The program on a display of the DPI QUANDRIL_TEST_DPI names (run-scaled.sh
// sets it with the display's scale; unset, the display's own): DPI-aware,
// laid out at that scale, the buttons drawing the images made for it.
#include "resources/resource.h"
#include "state/AppGlobals.h"
#include "tests/support/StartProgram.h"
#include "tests/ui/Canvas.h"
#include "tests/ui/DialogDriver.h"
#include "tests/ui/UiEnvironment.h"
#include "ui/Dpi.h"
#include "ui/ImageButtons.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

UINT expectedDpi() {
    wchar_t text[16] = {};
    if (GetEnvironmentVariableW(L"QUANDRIL_TEST_DPI", text, 16) > 0)
        return static_cast<UINT>(wcstoul(text, nullptr, 10));
    return dpi::systemDpi();
}

// The awareness of a window (of any process): 0 unaware, 1 system, 2
// per-monitor; -1 when the system cannot tell.
int awarenessOf(HWND window) {
    using ContextFn = DPI_AWARENESS_CONTEXT(WINAPI*)(HWND);
    using AwarenessFn = int(WINAPI*)(DPI_AWARENESS_CONTEXT);
    HMODULE user = GetModuleHandleW(L"user32.dll");
    auto context = reinterpret_cast<ContextFn>(
        reinterpret_cast<void*>(GetProcAddress(user, "GetWindowDpiAwarenessContext")));
    auto awareness = reinterpret_cast<AwarenessFn>(
        reinterpret_cast<void*>(GetProcAddress(user, "GetAwarenessFromDpiAwarenessContext")));
    return context && awareness ? awareness(context(window)) : -1;
}

constexpr int kPerMonitor = 2;  // DPI_AWARENESS_PER_MONITOR_AWARE (v1 and v2 alike)

int slack(UINT dpiValue) {
    return dpiValue == dpi::kDefault ? 0 : 3;
}

int pngResourceFor(int controlId, int size) {
    if (size == 32) {
        for (const ImageButtonSpec* row = kImageButtons; row->controlId != 0; ++row)
            if (row->controlId == controlId)
                return row->pngResourceId;
    }
    for (const ScaledImageSpec* row = kScaledImages; row->controlId != 0; ++row)
        if (row->controlId == controlId && row->size == size)
            return row->pngResourceId;
    return 0;
}

TEST(ScaledDisplay, TheProcessIsDpiAwareAndItsDialogsAreLaidOutAtTheDisplaysScale) {
    const UINT wanted = expectedDpi();
    EXPECT_EQ(dpi::systemDpi(), wanted);
    uitest::MainDialogSession session;
    ASSERT_NE(session.dialog(), nullptr);
    EXPECT_EQ(awarenessOf(session.dialog()), kPerMonitor);
    EXPECT_EQ(dpi::windowDpi(session.dialog()), wanted);
    // The buttons are 36 x 25 dialog units of the dialog's font at the
    // display's scale: 54 pixels wide at 96 DPI, about that times the scale.
    RECT button = {};
    GetClientRect(session.item(IDC_ADD), &button);
    RECT units = {0, 0, 36, 25};
    MapDialogRect(session.dialog(), &units);
    EXPECT_TRUE(EqualRect(&button, &units)) << button.right << "x" << button.bottom;
    EXPECT_NEAR(button.right, dpi::scale(54, wanted), slack(wanted));
}

// Each real button, drawn by the dialog's own code at its own size and DPI,
// shows the image made for the scale at the centre, pixel for pixel.
TEST(ScaledDisplay, ButtonsDrawTheImagesMadeForTheScale) {
    const UINT wanted = expectedDpi();
    const int size = wanted >= 192 ? 64 : wanted >= 144 ? 48 : wanted >= 120 ? 40 : 32;
    uitest::MainDialogSession session;
    ASSERT_NE(session.dialog(), nullptr);
    for (const ImageButtonSpec* row = kImageButtons; row->controlId != 0; ++row) {
        SCOPED_TRACE(row->controlId);
        HWND button = session.item(row->controlId);
        RECT rect = {};
        GetClientRect(button, &rect);
        uitest::Canvas drawn(rect.right, rect.bottom, GetSysColor(COLOR_BTNFACE));
        DRAWITEMSTRUCT item = {};
        item.CtlType = ODT_BUTTON;
        item.CtlID = static_cast<UINT>(row->controlId);
        item.itemAction = ODA_DRAWENTIRE;
        item.hwndItem = button;
        item.hDC = drawn.dc();
        item.rcItem = rect;
        drawImageButton(&item);
        const auto reference = uitest::referenceImage(pngResourceFor(row->controlId, size), size);
        ASSERT_NE(reference, nullptr);

        const int dx = (rect.right - size) / 2;
        const int dy = (rect.bottom - size) / 2;
        int mismatches = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                mismatches += drawn.at(dx + x, dy + y) != reference->at(x, y);
        EXPECT_EQ(mismatches, 0) << size << "-pixel image at " << dx << "," << dy;
    }
}

// Quandril.exe itself, started as a user starts it: a DPI-aware window at the
// display's scale.
TEST(ScaledDisplay, TheProgramReportsItselfDpiAware) {
    const UINT wanted = expectedDpi();
    const std::wstring exe = uitest::exeFolder() + L"\\..\\dist\\Quandril.exe";
    std::wstring commandLine = L"\"" + exe + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    ASSERT_TRUE(support::startProgram(exe.c_str(), commandLine, FALSE, 0, nullptr, startup, info));
    CloseHandle(info.hThread);
    HWND main = nullptr;
    driver::waitFor([&] { return (main = driver::findDialogOf(info.dwProcessId, L"Quandril 1.1")) != nullptr; });
    EXPECT_NE(main, nullptr) << "Quandril's window did not open";
    if (main) {
        EXPECT_EQ(awarenessOf(main), kPerMonitor);
        EXPECT_EQ(dpi::windowDpi(main), wanted);
        RECT button = {};
        GetClientRect(GetDlgItem(main, IDC_ADD), &button);
        EXPECT_NEAR(button.right, dpi::scale(54, wanted), slack(wanted));
        PostMessageW(main, WM_CLOSE, 0, 0);
    }
    EXPECT_EQ(WaitForSingleObject(info.hProcess, driver::kWaitMs), WAIT_OBJECT_0);
    CloseHandle(info.hProcess);
}

}  // namespace
