// Where system libraries come from: never from the program's own folder,
// where anyone who can write beside a portable copy could plant a
// version.dll. Each module that delay-loads system libraries installs the
// hook; each program restricts the search of the whole process at start-up.
#pragma once

#include <windows.h>

#include <delayimp.h>

#include <string>

namespace win {

// Later loads by name search the system folder only. SetDefaultDllDirectories
// is looked up: Windows 7 has it only with update KB2533623. Without it the
// current folder at least leaves the search.
inline void restrictDllSearch() {
    using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    auto setDefault = kernel ? reinterpret_cast<SetDefaultDllDirectoriesFn>(
                                   reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")))
                             : nullptr;
    if (!setDefault || !setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32))
        SetDllDirectoryW(L"");
}

// The system folder (System32, or SysWOW64 for a 32-bit process on 64-bit
// Windows); empty on failure or when it does not fit MAX_PATH.
inline std::wstring systemFolder() {
    wchar_t folder[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return {};
    return std::wstring(folder, length);
}

// Loads a system library by its full path in the system folder, with its own
// dependencies searched from there too; null when it cannot be loaded.
inline HMODULE loadSystemLibrary(const wchar_t* name) {
    const std::wstring folder = systemFolder();
    if (folder.empty() || !name || !*name) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return LoadLibraryExW((folder + L'\\' + name).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

namespace detail {

// Loads a delay-loaded library from the system folder. Never falls back to
// the ordinary search: a library missing from the system folder fails the
// call as a missing library would.
inline FARPROC WINAPI loadFromSystemFolder(unsigned notification, PDelayLoadInfo info) {
    if (notification != dliNotePreLoadLibrary || !info || !info->szDll)
        return nullptr;
    std::wstring name;
    for (const char* c = info->szDll; *c; ++c)
        name += static_cast<wchar_t>(static_cast<unsigned char>(*c));  // system library names are ASCII
    HMODULE module = loadSystemLibrary(name.c_str());
    if (!module) {
        info->dwLastError = GetLastError();
        ULONG_PTR argument = reinterpret_cast<ULONG_PTR>(info);
        RaiseException(VcppException(ERROR_SEVERITY_ERROR, ERROR_MOD_NOT_FOUND), 0, 1, &argument);
    }
    return reinterpret_cast<FARPROC>(module);
}

}  // namespace detail

// Call before the first call into a delay-loaded library of this module.
inline void loadDelayedLibrariesFromSystemFolder() {
    __pfnDliNotifyHook2 = detail::loadFromSystemFolder;
}

}  // namespace win
