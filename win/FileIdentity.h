// Whether two path texts lead to one file: letter case, doubled backslashes,
// short names, links and mounted folders all spell the same file differently.
#pragma once

#include "win/Scoped.h"

#include <windows.h>

#include <optional>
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

// What tells one file from every other while it exists: its volume's serial
// number and its index on that volume, whatever text names it.
struct FileKey {
    DWORD volume = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;
    bool operator==(const FileKey& o) const {
        return volume == o.volume && indexHigh == o.indexHigh && indexLow == o.indexLow;
    }
    bool operator<(const FileKey& o) const {
        return volume != o.volume ? volume < o.volume : indexHigh != o.indexHigh ? indexHigh < o.indexHigh
                                                                                   : indexLow < o.indexLow;
    }
};

// The key of the existing file or folder `path` names; nothing when it
// cannot be opened.
inline std::optional<FileKey> fileKeyOf(const std::wstring& path) {
    if (path.empty())
        return std::nullopt;
    // No access rights asked: identity must not depend on being allowed to read.
    const UniqueFile file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!file || !GetFileInformationByHandle(file.get(), &info))
        return std::nullopt;
    return FileKey{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// True when both names lead to one existing file or folder. Where a name
// cannot be opened, only equal full names count.
inline bool sameFile(const std::wstring& a, const std::wstring& b) {
    const std::optional<FileKey> first = fileKeyOf(a);
    const std::optional<FileKey> second = first ? fileKeyOf(b) : std::nullopt;
    if (first && second)
        return *first == *second;
    const std::wstring fullA = fullPathOf(a), fullB = fullPathOf(b);
    return !fullA.empty() && !fullB.empty() &&
           CompareStringOrdinal(fullA.c_str(), -1, fullB.c_str(), -1, TRUE) == CSTR_EQUAL;
}

}  // namespace win
