// The full path of a loaded module: the program finds its converter and its
// version beside its own file (win::folderOf), never through the current
// folder.
#pragma once

#include "win/Path.h"

#include <windows.h>

#include <string>

namespace win {

// Grown until the whole path fits: a deep install folder gives the real path,
// not a cut one. Empty on failure.
inline std::wstring modulePath(HMODULE module = nullptr) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace win
