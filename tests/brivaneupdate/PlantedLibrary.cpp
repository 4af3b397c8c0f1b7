// Planted beside a program as version.dll, winhttp.dll, bcrypt.dll or
// gdiplus.dll: when anything loads it, it leaves "<its own path>.marker". It
// exports only what the probe imports (answering "no version information"),
// so that Windows loads it for the probe at all.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    wchar_t path[MAX_PATH + 16];
    DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return TRUE;
    lstrcpyW(path + length, L".marker");
    HANDLE marker = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (marker != INVALID_HANDLE_VALUE)
        CloseHandle(marker);
    return TRUE;
}

// Exported as GetFileVersionInfoSizeW (PlantedLibrary.def).
extern "C" DWORD WINAPI plantedVersionInfoSize(LPCWSTR, LPDWORD) {
    return 0;
}
