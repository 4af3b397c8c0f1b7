#include "converter/TemporaryName.h"

#include "win/Text.h"

#include <gtest/gtest.h>

namespace {

// The names the converter makes, and the names the engine takes for one of
// them when it cleans up beside a partial file: only the exact form.
TEST(TemporaryName, TheTargetAProcessIdAndPart) {
    EXPECT_EQ(mirovex::temporaryPathFor(L"C:\\out\\a.mp4", 1234), L"C:\\out\\a.mp4.1234.part");
    const std::wstring target = L"~quandril5.mp4";
    for (const unsigned long pid : {0ul, 1234ul, 4294967295ul}) {
        EXPECT_TRUE(mirovex::isTemporaryNameOf(mirovex::temporaryPathFor(target, pid), target)) << pid;
    }
    // The room the engine leaves for the converter's suffix.
    EXPECT_EQ(mirovex::temporaryPathFor(target, 4294967295ul).size() - target.size(),
              mirovex::kWidestTemporarySuffix);

    struct Case {
        const wchar_t* name;
        bool temporary;
    };
    const Case cases[] = {
        {L"~quandril5.mp4.1234.part", true},   {L"~quandril5.mp4.4294967295.part", true},
        {L"~quandril5.mp4.x.part", false},     {L"~quandril5.mp4.12a.part", false},
        {L"~quandril5.mp4..part", false},      {L"~quandril5.mp4.part", false},
        {L"~quandril5.mp4.12.part.bak", false}, {L"~quandril5.mp4.1.2.part", false},
        {L"~quandril55.mp4.12.part", false},   {L"~quandril5.mp4.12345678901.part", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mirovex::isTemporaryNameOf(c.name, target), c.temporary) << win::toUtf8(c.name);
}

}  // namespace
