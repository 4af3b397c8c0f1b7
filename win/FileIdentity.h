// Whether two path texts lead to one file: letter case, doubled backslashes,
// short names, links and mounted folders all spell the same file differently.
#pragma once

#include "win/Scoped.h"

#include <windows.h>

#include <string>

namespace win {

// The full form of a path (GetFullPathNameW sized first); empty on failure.
inline std::wstring fullPathOf(const std::wstring& path) {
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return {};
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed)
        return {};
    full.resize(length);
    return full;
}

// True when both names lead to one existing file or folder (volume serial and
// file index). Where a name cannot be opened, only equal full names count.
inline bool sameFile(const std::wstring& a, const std::wstring& b) {
    auto identify = [](const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
        // No access rights asked: identity must not depend on being allowed to read.
        const UniqueFile file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        return file.valid() && GetFileInformationByHandle(file.get(), &info) != 0;
    };
    BY_HANDLE_FILE_INFORMATION first = {}, second = {};
    if (identify(a, first) && identify(b, second))
        return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
               first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
    const std::wstring fullA = fullPathOf(a), fullB = fullPathOf(b);
    return !fullA.empty() && !fullB.empty() &&
           CompareStringOrdinal(fullA.c_str(), -1, fullB.c_str(), -1, TRUE) == CSTR_EQUAL;
}

}  // namespace win
