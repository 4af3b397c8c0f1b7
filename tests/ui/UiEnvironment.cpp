/*
 * Sets the whole UI test process up once, as the program's start-up does: DPI awareness, GDI+, the
 * instance handle, the FlvMp4 preset family and the button images. HKEY_CURRENT_USER is sent to a
 * per-process key that is deleted at the end. MainDialogSession runs the real main dialog on a
 * thread of its own, so the test thread can drive it through window messages. close() clears any
 * leftover dialog before waiting for that thread to end.
 */
#include "tests/ui/UiEnvironment.h"

#include "presets/VideoPreset.h"
#include "state/AppGlobals.h"
#include "tests/ui/DialogDriver.h"
#include "ui/Dpi.h"
#include "ui/ImageButtons.h"
#include "ui/MainDialog.h"

#include <gtest/gtest.h>

#include <objidl.h>

#include <gdiplus.h>

namespace uitest {

namespace {

// HKEY_CURRENT_USER of this process is redirected to a key of its own, so
// the dialogs' real settings code never meets another test's values.
std::wstring privateRootPath() {
    // The process id keeps test processes that run at the same time apart.
    return L"Software\\QuandrilTests\\ui-" + std::to_wstring(GetCurrentProcessId());
}

class UiEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        dpi::completeAwareness();  // as the program's start-up does
        Gdiplus::GdiplusStartupInput input;
        Gdiplus::GdiplusStartup(&g_gdiplusToken, &input, nullptr);
        g_hInstance = GetModuleHandleW(nullptr);
        g_presetFamily = new FlvMp4();
        loadButtonImages(g_hInstance);

        HKEY root = nullptr;
        RegCreateKeyExW(HKEY_CURRENT_USER, privateRootPath().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &root, nullptr);
        // From here on, every HKEY_CURRENT_USER access in this process lands under root.
        ASSERT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, root), ERROR_SUCCESS);
        RegCloseKey(root);
    }
    void TearDown() override {
        // The override is removed first, so the delete below finds the private key under the real
        // HKEY_CURRENT_USER.
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        RegDeleteTreeW(HKEY_CURRENT_USER, privateRootPath().c_str());
        releaseButtonImages();
        Gdiplus::GdiplusShutdown(g_gdiplusToken);
    }
};

// Registering during static initialisation makes gtest run SetUp before every test and TearDown
// after all of them. The pointer is kept only to force the call.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new UiEnvironment);

// DialogBoxParamW runs its own modal loop and returns only when the dialog ends, which is what
// close() waits for. The template id travels as the thread parameter.
DWORD WINAPI runMainDialog(LPVOID param) {
    DialogBoxParamW(g_hInstance, MAKEINTRESOURCEW(static_cast<int>(reinterpret_cast<INT_PTR>(param))), nullptr,
                    mainDialogProc, 0);
    return 0;
}

}  // namespace

MainDialogSession::MainDialogSession(int templateId) {
    thread_ = CreateThread(nullptr, 0, runMainDialog, reinterpret_cast<LPVOID>(static_cast<INT_PTR>(templateId)), 0,
                           nullptr);
    // The dialog is found by its caption. If the wait times out, dialog_ stays null.
    dialog_ = driver::waitForDialog(L"Quandril 1.1");
    EXPECT_NE(dialog_, nullptr) << "the main dialog did not open";
}

void MainDialogSession::close() {
    // A test that failed half-way may have left a dialog open over it.
    for (const wchar_t* caption : {L"Select Files", L"Quandril"}) {
        if (HWND left = driver::findDialog(caption)) {
            driver::click(left, IDCANCEL);
            driver::click(left, IDNO);
            driver::click(left, IDOK);
        }
    }
    if (dialog_) {
        // Posted rather than sent, because the dialog belongs to the other thread. Its end shows
        // up as that thread finishing.
        PostMessageW(dialog_, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
        dialog_ = nullptr;
    }
    if (thread_) {
        // A dialog still open after driver::kWaitMs fails the test, but the handle is closed
        // anyway.
        EXPECT_EQ(WaitForSingleObject(thread_, driver::kWaitMs), WAIT_OBJECT_0) << "the main dialog did not end";
        CloseHandle(thread_);
        thread_ = nullptr;
    }
}

// close() nulls what it ends, so calling it before destruction is harmless.
MainDialogSession::~MainDialogSession() {
    close();
}

std::wstring exeFolder() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path);
    // With no backslash, rfind gives npos and the whole path comes back.
    return folder.substr(0, folder.rfind(L'\\'));
}

}  // namespace uitest
