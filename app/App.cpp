#include "app/App.h"

#include "app/UpdateFlavour.h"
#include "brivaneupdate/brivaneupdate.h"
#include "presets/VideoPreset.h"
#include "state/AppGlobals.h"
#include "ui/Dpi.h"
#include "ui/ImageButtons.h"
#include "win/DllSearch.h"
#include "win/Product.h"

#include <objidl.h>

#include <gdiplus.h>

namespace {

// The update module may keep these addresses while it holds its handle (the
// product ids are constants too).
constexpr LONG_PTR kParam4Value = 2;
constexpr LONG_PTR kCheckIntervalSeconds = 86400;

LONG_PTR addressOf(const wchar_t* text) {
    return reinterpret_cast<LONG_PTR>(text);
}

}  // namespace

bool initApp() {
    // Before anything loads a library by name: the system folder only.
    win::restrictDllSearch();
    win::loadDelayedLibrariesFromSystemFolder();
    dpi::completeAwareness();  // before the first window: a window keeps the awareness it was made with
    Gdiplus::GdiplusStartupInput input;  // version 1, no callback, background thread on
    Gdiplus::GdiplusStartup(&g_gdiplusToken, &input, nullptr);
    g_hInstance = nullptr;
    g_hMainDialog = nullptr;
    g_hAppIcon = nullptr;
    g_hTooltip = nullptr;
    g_convertCore = nullptr;
    g_presetFamily = new FlvMp4();
    return true;
}

bool checkForUpdate() {
    // No window exists yet, so the module gets no owner.
    BrivaneUpdate update = brivaneup_create(nullptr);
    if (!update)
        return false;
    brivaneup_setParam(update, BRIVANEUP_PRODUCT_FOLDER, addressOf(win::kProductFolder));
    brivaneup_setParam(update, BRIVANEUP_PRODUCT_ID, addressOf(updateProductId()));
    brivaneup_setParam(update, BRIVANEUP_DISPLAY_NAME, addressOf(win::kProductName));
    brivaneup_setParam(update, BRIVANEUP_PARAM_4, kParam4Value);
    brivaneup_setParam(update, BRIVANEUP_INTERVAL, kCheckIntervalSeconds);
    if (!brivaneup_haveNew(update, false) || !brivaneup_download(update)) {
        brivaneup_release(update);
        return false;
    }
    brivaneup_install(update);
    brivaneup_release(update);
    return true;
}

void exitApp() {
    releaseButtonImages();  // GDI+ objects: before GDI+ goes
    Gdiplus::GdiplusShutdown(g_gdiplusToken);
    g_gdiplusToken = 0;
}
