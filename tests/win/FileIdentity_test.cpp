#include "win/FileIdentity.h"

#include "tests/support/TempFolder.h"
#include "tests/support/Text.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

// The current folder is the process's: set for one test, restored after it.
class InFolder {
public:
    explicit InFolder(const std::wstring& folder) {
        wchar_t saved[MAX_PATH] = {};
        GetCurrentDirectoryW(MAX_PATH, saved);
        saved_ = saved;
        SetCurrentDirectoryW(folder.c_str());
    }
    ~InFolder() { SetCurrentDirectoryW(saved_.c_str()); }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    std::wstring saved_;
};

// What the main dialog makes of a typed output folder and the converter of
// its output name: the text as the platform completes it, nothing checked on disk.
TEST(FileIdentity, FullPathOfCompletesATextAgainstTheCurrentFolder) {
    support::TempFolder temp(L"full path");
    InFolder here(temp.path());
    const std::wstring folder = win::fullPathOf(L".");
    ASSERT_FALSE(folder.empty());
    const std::wstring longName(300, L'x');  // the whole path is longer than MAX_PATH
    struct Case {
        std::wstring text;
        std::wstring full;
    };
    const Case cases[] = {
        {L"", L""},
        {L"out", folder + L"\\out"},
        {L"out\\", folder + L"\\out\\"},
        {L"a\\..\\b\\.\\c", folder + L"\\b\\c"},
        {L"C:\\v\\a.flv", L"C:\\v\\a.flv"},
        {L"C:\\v\\\\a.flv", L"C:\\v\\a.flv"},
        {longName, folder + L"\\" + longName},
    };
    for (const Case& c : cases)
        EXPECT_EQ(win::fullPathOf(c.text), c.full) << support::utf8(c.text);
}

// One file under every spelling that leads to it has one key; another file,
// or none, does not share it.
TEST(FileIdentity, AFileHasOneKeyUnderEverySpelling) {
    support::TempFolder temp(L"file key");
    const std::wstring path = temp.path() + L"\\A long source name.flv";
    const std::wstring other = temp.path() + L"\\other.flv";
    for (const std::wstring& file : {path, other})
        CloseHandle(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    const auto key = win::fileKeyOf(path);
    ASSERT_TRUE(key);
    wchar_t shortName[MAX_PATH] = {};
    const DWORD shortLength = GetShortPathNameW(path.c_str(), shortName, MAX_PATH);
    struct Case {
        const char* name;
        std::wstring spelling;
        bool same;
    };
    std::wstring upper = path;
    for (wchar_t& c : upper)
        c = static_cast<wchar_t>(towupper(c));
    const Case cases[] = {
        {"letter case", upper, true},
        {"a detour through ..", temp.path() + L"\\sub\\..\\A long source name.flv", true},
        {"the extended-length form", L"\\\\?\\" + path, true},
        {"the short name", shortLength > 0 && shortLength < MAX_PATH ? std::wstring(shortName) : path, true},
        {"another file", other, false},
        {"no file", temp.path() + L"\\missing.flv", false},
    };
    CreateDirectoryW((temp.path() + L"\\sub").c_str(), nullptr);
    for (const Case& c : cases) {
        const auto spelled = win::fileKeyOf(c.spelling);
        EXPECT_EQ(spelled && *spelled == *key, c.same) << c.name;
        EXPECT_EQ(win::sameFile(c.spelling, path), c.same) << c.name;
    }
    RemoveDirectoryW((temp.path() + L"\\sub").c_str());
    for (const std::wstring& file : {path, other})
        DeleteFileW(file.c_str());
}

}  // namespace
