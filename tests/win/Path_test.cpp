/*
 * Table tests for the win path helpers. They split a path at the last backslash only and find the
 * file name's last dot. NumberedName builds, globs and parses names made of a prefix, a number and
 * a suffix.
 */
#include "win/Path.h"

#include "tests/support/Text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Path, SplitsAtTheLastBackslashAndTheFileNamesLastDot) {
    struct Case {
        std::wstring path;
        std::wstring folder;
        std::wstring name;
        size_t extensionStart;
    };
    // extensionStart is the index of the dot within the whole path. "C:\\v\\a.b.flv" gives 8, the
    // later dot. With no dot in the name it is the path's length: "C:\\v.d\\movie" gives 12,
    // because its dot at 4 lies in the folder.
    const Case cases[] = {
        {L"C:\\v\\a.flv", L"C:\\v", L"a.flv", 6},
        {L"C:\\v\\a.b.flv", L"C:\\v", L"a.b.flv", 8},
        {L"C:\\v.d\\movie", L"C:\\v.d", L"movie", 12},
        {L"C:\\v\\.flv", L"C:\\v", L".flv", 5},
        {L"C:\\v\\", L"C:\\v", L"", 5},
        {L"a.flv", L"", L"a.flv", 1},
        {L"C:/v/a.flv", L"", L"C:/v/a.flv", 6},  // only the backslash separates
        {L"", L"", L"", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(win::folderOf(c.path), c.folder) << support::utf8(c.path);
        EXPECT_EQ(win::fileNameOf(c.path), c.name) << support::utf8(c.path);
        EXPECT_EQ(win::extensionStart(c.path), c.extensionStart) << support::utf8(c.path);
    }
}

TEST(NumberedName, MakesMatchesAndPatternsOneKindOfName) {
    // make puts the number between "mconv" and ".bat", and pattern puts "*" there.
    const win::NumberedName script{L"mconv", L".bat"};
    EXPECT_EQ(script.make(L"-12"), L"mconv-12.bat");
    EXPECT_EQ(script.pattern(), L"mconv*.bat");
    struct Case {
        const wchar_t* name;
        const wchar_t* number;  // null: not of the kind
    };
    // In these cases an empty number, another letter case, text after the suffix or before the
    // prefix, and a missing suffix all give no value. A leading "-" is kept in the number.
    const Case cases[] = {
        {L"mconv7.bat", L"7"},   {L"mconv-12.bat", L"-12"}, {L"mconv.bat", nullptr}, {L"MCONV7.BAT", nullptr},
        {L"mconv7.bat.txt", nullptr}, {L"xmconv7.bat", nullptr}, {L"mconv", nullptr},
    };
    for (const Case& c : cases) {
        const auto number = script.numberOf(c.name);
        EXPECT_EQ(number.has_value(), c.number != nullptr) << support::utf8(c.name);
        if (number && c.number) {
            EXPECT_EQ(*number, c.number);
        }
    }
    // With a count of 4, only "0123" passes. A longer string, an empty one or a sign is refused.
    EXPECT_TRUE(win::isDigits(L"0123", 4));
    EXPECT_FALSE(win::isDigits(L"01234", 4));
    EXPECT_FALSE(win::isDigits(L"", 4));
    EXPECT_FALSE(win::isDigits(L"-1", 4));
}

}  // namespace
