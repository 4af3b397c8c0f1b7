#include "app/UpdateFlavour.h"

#include "brivaneupdate/ProductIds.h"
#include "win/FileIdentity.h"
#include "win/ModulePath.h"
#include "win/Scoped.h"

#include <windows.h>

namespace {

#ifdef _WIN64
constexpr bool kWin64Build = true;
// The view the installer of this build's target writes: a win64 installation
// never counts for a win32 copy, nor the other way round.
constexpr REGSAM kRecordView = KEY_WOW64_64KEY;
#else
constexpr bool kWin64Build = false;
constexpr REGSAM kRecordView = KEY_WOW64_32KEY;  // ignored on 32-bit Windows, which has one view
#endif

}  // namespace

const wchar_t* updateProductIdFor(bool win64Build, bool installed) {
    if (!installed)
        return brivaneup::kPortableId;
    return win64Build ? brivaneup::kWin64InstallId : brivaneup::kWin32InstallId;
}

bool isInstalledCopy() {
    win::UniqueKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kInstallRecordKey, 0, KEY_QUERY_VALUE | kRecordView, key.receive()) !=
        ERROR_SUCCESS)
        return false;
    wchar_t folder[MAX_PATH + 1] = {};
    DWORD size = sizeof folder;
    if (RegGetValueW(key.get(), nullptr, kInstallRecordValue, RRF_RT_REG_SZ, nullptr, folder, &size) !=
            ERROR_SUCCESS ||
        folder[0] == L'\0')
        return false;
    const std::wstring own = win::folderOf(win::modulePath(nullptr));
    return !own.empty() && win::sameFile(folder, own);
}

const wchar_t* updateProductId() {
    return updateProductIdFor(kWin64Build, isInstalledCopy());
}
