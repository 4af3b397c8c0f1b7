// The pace line under the progress bar: the converter's speed and the time
// the run still takes at its own pace.
#include "ui/RunPace.h"

#include <gtest/gtest.h>

namespace {

// Below 10 the speed is shown with one decimal; 9.96 rounds up to 10 and then loses its decimal.
// Zero or negative speed gives a dash.
TEST(RunPace, SpeedText) {
    const struct {
        double speed;
        const wchar_t* text;
    } cases[] = {
        {2.41, L"2.4\u00D7 real time"}, {0.987, L"1.0\u00D7 real time"}, {0.04, L"0.0\u00D7 real time"},
        {9.94, L"9.9\u00D7 real time"}, {9.96, L"10\u00D7 real time"},   {112, L"112\u00D7 real time"},
        {0, L"\u2014"},                 {-1, L"\u2014"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(speedText(c.speed), c.text) << c.speed;
}

// No estimate before ten seconds, or with nothing done or nothing left. The time left is remaining
// bytes at the observed byte rate: half of the bytes in 10 s leaves 10 s. Up to 120 s it is shown
// in seconds, rounded up, and above that in rounded minutes, so 150 s shows as 3 min.
TEST(RunPace, TimeLeftFromTheRunsOwnPace) {
    constexpr ULONGLONG MB = 1000 * 1000;
    const struct {
        const char* what;
        ULONGLONG done, total, elapsedMs;
        const wchar_t* text;
    } cases[] = {
        {"before ten seconds", 50 * MB, 100 * MB, 9999, L"\u2014"},
        {"nothing done yet", 0, 100 * MB, 60000, L"\u2014"},
        {"nothing left", 100 * MB, 100 * MB, 60000, L"\u2014"},
        {"done past the total (a source grew)", 120 * MB, 100 * MB, 60000, L"\u2014"},
        {"no sizes known", 0, 0, 60000, L"\u2014"},
        {"half in ten seconds", 50 * MB, 100 * MB, 10000, L"about 10 s left"},
        {"a fraction of a second rounds up", 999, 1000, 10000, L"about 1 s left"},
        {"two minutes exactly, in seconds", 50 * MB, 100 * MB, 120000, L"about 120 s left"},
        {"just above two minutes, in minutes", 50 * MB, 100 * MB, 121000, L"about 2 min left"},
        {"a quarter in a minute: three minutes", 25 * MB, 100 * MB, 60000, L"about 3 min left"},
        {"150 s rounds to 3 min", 40 * MB, 100 * MB, 100000, L"about 3 min left"},
        {"a day's run of a terabyte", 1000000 * MB, 4000000 * MB, 86400000ull, L"about 4320 min left"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(timeLeftText(c.done, c.total, c.elapsedMs), c.text) << c.what;
}

// Sums the sizes before index and adds the current task's share, with percent held to 0 to 100.
// Index 1 at 33% gives 1000 + 990 = 1990.
TEST(RunPace, BytesDoneOfTheTasksBeforeAndTheCurrentShare) {
    const std::vector<ULONGLONG> sizes = {1000, 3000, 500};
    const struct {
        int32_t index, percent;
        ULONGLONG done;
    } cases[] = {
        {0, 0, 0},        {0, 50, 500},     {1, 0, 1000},     {1, 33, 1990},
        {2, 100, 4500},   {2, 150, 4500},   {1, -5, 1000},    {3, 0, 4500},  // past the end: all before it
    };
    for (const auto& c : cases)
        EXPECT_EQ(bytesDone(sizes, c.index, c.percent), c.done) << c.index << " " << c.percent;
    const std::vector<ULONGLONG> huge = {~0ull / 2};
    // Computing the share of a value near the type's maximum must not overflow on the way.
    EXPECT_EQ(bytesDone(huge, 0, 100), ~0ull / 2);  // no overflow on the way
}

TEST(RunPace, TheLineHoldsBoth) {
    // Speed and time left are joined by a middle dot with two spaces on each side.
    EXPECT_EQ(paceLineText(0, 0, 0, 0), L"\u2014  \u00B7  \u2014");
    EXPECT_EQ(paceLineText(2.4, 25, 100, 60000), L"2.4\u00D7 real time  \u00B7  about 3 min left");
}

}  // namespace
