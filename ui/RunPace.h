// The line under the progress bar: how fast the converter works on the
// current file, and how long the whole run still takes at its own pace.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// How long a run goes before its pace is taken as a guide.
constexpr ULONGLONG kPaceAfterMs = 10000;

// "2.4× real time" (one decimal below 10, whole above); "—" when the
// converter has not told it (0).
std::wstring speedText(double speed);

// The time left at the pace of `bytesDone` in `elapsedMs`: "about 3 min left"
// in whole minutes above two minutes, "about 45 s left" below; "—" before
// kPaceAfterMs, before any byte is done, and once none is left.
std::wstring timeLeftText(ULONGLONG bytesDone, ULONGLONG bytesTotal, ULONGLONG elapsedMs);

// The sources' bytes done when the task at `index` (from 0) stands at
// `percent`: all of those before it, that share of its own.
ULONGLONG bytesDone(const std::vector<ULONGLONG>& sizes, int32_t index, int32_t percent);

// Both, as the line shows them.
std::wstring paceLineText(double speed, ULONGLONG bytesDone, ULONGLONG bytesTotal, ULONGLONG elapsedMs);
