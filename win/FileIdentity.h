// Whether two path texts lead to one file: letter case, doubled backslashes,
// short names, links and mounted folders all spell the same file differently.
#pragma once

#include "win/Scoped.h"

#include <windows.h>

#include <string>

namespace win {

// The full form of a path (GetFullPathNameW sized first), relative to the
// current folder of this moment; empty for an empty text or on failure.
inline std::wstring fullPathOf(const std::wstring& path) {
    if (path.empty())
        return {};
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

// Whether a path is in the extended-length form ("\\?\..."), which the file
// functions take as it is, beyond MAX_PATH.
inline bool isExtendedLengthPath(const std::wstring& path) { return path.compare(0, 4, L"\\\\?\\") == 0; }

// The extended-length form of a path: its full form (separators, "." and ".."
// resolved as the platform resolves them, which it no longer does in this
// form) behind "\\?\", or "\\?\UNC\" for a network path. A path already in
// that form, or a device path ("\\.\"), is returned as it is; empty on failure.
inline std::wstring extendedLengthPath(const std::wstring& path) {
    if (isExtendedLengthPath(path) || path.compare(0, 4, L"\\\\.\\") == 0)
        return path;
    const std::wstring full = fullPathOf(path);
    if (full.size() < 3)
        return {};
    if (full.compare(0, 2, L"\\\\") == 0)
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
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
