/*
 * Checks that win::systemFolder matches GetSystemDirectoryW and that win::loadSystemLibrary takes
 * DLLs from that folder alone. Missing and empty names fail with ERROR_MOD_NOT_FOUND, and null
 * fails too.
 */
#include "win/DllSearch.h"

#include "tests/support/Text.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

// A path cut at MAX_PATH comes back empty, so a truncated name never compares equal.
std::wstring modulePathOf(HMODULE module) {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    return std::wstring(path, length < MAX_PATH ? length : 0);
}

TEST(DllSearch, SystemLibrariesAreLoadedFromTheSystemFolderOnly) {
    const std::wstring folder = win::systemFolder();
    ASSERT_FALSE(folder.empty());
    wchar_t expected[MAX_PATH] = {};
    // The returned length excludes the terminator, so this also checks that the folder has no
    // extra characters.
    ASSERT_EQ(GetSystemDirectoryW(expected, MAX_PATH), folder.size());
    EXPECT_EQ(folder, expected);

    HMODULE version = win::loadSystemLibrary(L"version.dll");
    ASSERT_NE(version, nullptr);
    const std::wstring path = modulePathOf(version);
    // The comparison is ordinal and ignores letter case, since the loader may report the folder in
    // another case.
    EXPECT_EQ(CompareStringOrdinal(path.c_str(), -1, (folder + L"\\version.dll").c_str(), -1, TRUE), CSTR_EQUAL)
        << support::utf8(path);
    FreeLibrary(version);

    // A name the system folder lacks is never looked for elsewhere.
    for (const wchar_t* name : {L"quandril-not-a-system-library.dll", L""}) {
        SetLastError(0);
        EXPECT_EQ(win::loadSystemLibrary(name), nullptr) << support::utf8(name);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND)) << support::utf8(name);
    }
    EXPECT_EQ(win::loadSystemLibrary(nullptr), nullptr);
}

}  // namespace
