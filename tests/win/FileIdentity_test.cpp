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

}  // namespace
