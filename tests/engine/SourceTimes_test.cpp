#include "engine/SourceTimes.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <string>

namespace {

constexpr uint64_t kTicksPerSecond = 10000000;
// FILETIME ticks of a UTC date and time, with `ticks` of 100 ns after it.
uint64_t ticksAt(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second, uint64_t ticks = 0) {
    SYSTEMTIME utc = {};
    utc.wYear = year;
    utc.wMonth = month;
    utc.wDay = day;
    utc.wHour = hour;
    utc.wMinute = minute;
    utc.wSecond = second;
    FILETIME time = {};
    EXPECT_TRUE(SystemTimeToFileTime(&utc, &time));
    return ((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime) + ticks;
}

// The MP4's times count whole seconds from 1904 in 32 bits: what lies
// outside gets no option, and the MP4 keeps the converter's own.
TEST(SourceTimes, CreationTimeAsFfmpegTakesIt) {
    struct Case {
        const char* name;
        uint64_t lastWrite;
        std::wstring option;
    };
    const Case cases[] = {
        {"fraction to the microsecond", ticksAt(2011, 5, 6, 7, 8, 9, 1234567),
         L" -metadata creation_time=2011-05-06T07:08:09.123456Z"},
        {"whole second", ticksAt(2026, 12, 13, 23, 59, 59), L" -metadata creation_time=2026-12-13T23:59:59.000000Z"},
        {"before 1970", ticksAt(1969, 7, 20, 20, 17, 40), L" -metadata creation_time=1969-07-20T20:17:40.000000Z"},
        {"first second MP4 holds", ticksAt(1904, 1, 1, 0, 0, 0), L" -metadata creation_time=1904-01-01T00:00:00.000000Z"},
        {"last second MP4 holds", ticksAt(2040, 2, 6, 6, 28, 15, kTicksPerSecond - 1),
         L" -metadata creation_time=2040-02-06T06:28:15.999999Z"},
        {"after it", ticksAt(2040, 2, 6, 6, 28, 16), L""},
        {"before 1904", ticksAt(1903, 12, 31, 23, 59, 59), L""},
        {"no time", 0, L""},
        {"no valid time", 0x8000000000000000ull, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(engine::creationTimeOption(c.lastWrite), c.option);
    }
}

}  // namespace
