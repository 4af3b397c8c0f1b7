/*
 * Reads a source's creation and last-write times, turns the last-write time into an MP4
 * creation_time option, and later stamps both times onto the placed output. All times travel as
 * raw 100 ns tick counts, with 0 meaning unknown, so each step can skip what the one before could
 * not get.
 */
#include "engine/SourceTimes.h"

#include "engine/Trace.h"
#include "win/Scoped.h"

#include <windows.h>

#include <cstdio>

namespace engine {
namespace {

// FILETIME counts 100 ns ticks, so one second is 10,000,000 of them.
constexpr uint64_t kTicksPerSecond = 10000000;
// From 1601-01-01 to 1904-01-01, where the MP4's times count from.
constexpr uint64_t kSeconds1601To1904 = 9561628800;
// FileTimeToSystemTime takes no time past this.
constexpr uint64_t kLastValidTime = 0x7FFFFFFFFFFFFFFF;

uint64_t ticksOf(const FILETIME& time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

FILETIME fileTimeOf(uint64_t ticks) {
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(ticks);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return time;
}

// A time past the valid range reads as 0, the same as an unreadable one, so later steps leave it
// out.
uint64_t validOrNone(const FILETIME& time) {
    const uint64_t ticks = ticksOf(time);
    return ticks <= kLastValidTime ? ticks : 0;
}

}  // namespace

SourceTimes readSourceTimes(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        traceFailure(L"GetFileAttributesEx");
        return {};
    }
    return SourceTimes{validOrNone(data.ftCreationTime), validOrNone(data.ftLastWriteTime)};
}

std::wstring creationTimeOption(uint64_t lastWrite) {
    const uint64_t seconds = lastWrite / kTicksPerSecond;
    // The time must fall on or after 1904 and its seconds since 1904 must fit 32 bits; otherwise
    // no option is written.
    if (lastWrite == 0 || seconds < kSeconds1601To1904 || seconds - kSeconds1601To1904 > UINT32_MAX)
        return {};
    SYSTEMTIME utc = {};
    const FILETIME time = fileTimeOf(lastWrite);
    if (!FileTimeToSystemTime(&time, &utc))
        return {};
    char text[64];
    // The fraction is the leftover ticks divided by 10, as microseconds: 1,234,567 leftover ticks
    // give .123456.
    const int length = std::snprintf(
        text, sizeof text, " -metadata creation_time=%04u-%02u-%02uT%02u:%02u:%02u.%06uZ", unsigned{utc.wYear},
        unsigned{utc.wMonth}, unsigned{utc.wDay}, unsigned{utc.wHour}, unsigned{utc.wMinute}, unsigned{utc.wSecond},
        static_cast<unsigned>(lastWrite % kTicksPerSecond / 10));
    // Each ASCII character widens as it is.
    return std::wstring(text, text + length);
}

bool keepSourceTimes(const std::wstring& output, const SourceTimes& times) {
    // With neither time known there is nothing to set, so the output keeps its own times.
    if (times.creation == 0 && times.lastWrite == 0)
        return false;
    win::UniqueFile file(CreateFileW(output.c_str(), FILE_WRITE_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    const FILETIME creation = fileTimeOf(times.creation);
    const FILETIME lastWrite = fileTimeOf(times.lastWrite);
    // A null pointer leaves that time as the output has it, so only known times are written.
    if (!file || !SetFileTime(file.get(), times.creation ? &creation : nullptr, nullptr,
                              times.lastWrite ? &lastWrite : nullptr)) {
        traceFailure(L"SetFileTime");
        return false;
    }
    return true;
}

}  // namespace engine
