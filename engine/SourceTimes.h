// Outputs keep their source's dates: the file's creation and last-write
// times, and the MP4's own creation time (what photo libraries sort by),
// which the converter takes as FFmpeg does, from "-metadata creation_time=".
#pragma once

#include <cstdint>
#include <string>

namespace engine {

// File times as FILETIME counts them: 100 ns ticks since 1601-01-01 UTC;
// 0 where the source's could not be read.
struct SourceTimes {
    uint64_t creation = 0;
    uint64_t lastWrite = 0;
};

// The source's times; each 0 when it cannot be read or is no valid time.
SourceTimes readSourceTimes(const std::wstring& path);

// " -metadata creation_time=YYYY-MM-DDTHH:MM:SS.ffffffZ" for a last-write
// time, to follow a file's options; empty when there is none or the MP4's
// 32-bit count of seconds since 1904 cannot hold it (after 2040-02-06).
std::wstring creationTimeOption(uint64_t lastWrite);

// Gives the placed output the source's creation and last-write time (each
// only when known); false when the output could not take them.
bool keepSourceTimes(const std::wstring& output, const SourceTimes& times);

}  // namespace engine
