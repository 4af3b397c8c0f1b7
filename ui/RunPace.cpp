/*
 * Builds the pace line's text: the converter's speed, and the time left projected from the rate at
 * which source bytes have been done so far. An em dash stands in wherever there is no measure yet.
 * bytesDone turns a task's index and percent into the byte count that timeLeftText divides by.
 */
#include "ui/RunPace.h"

#include <cmath>
#include <cwchar>

namespace {

const wchar_t kUnknown[] = L"\u2014";

}  // namespace

std::wstring speedText(double speed) {
    // Written as a negation so that NaN also counts as unknown.
    if (!(speed > 0))
        return kUnknown;
    wchar_t text[64];
    // Below 9.95 one decimal does not round up to 10: 9.94 shows "9.9×", while 9.96 shows "10×",
    // not "10.0×".
    swprintf(text, 64, speed < 9.95 ? L"%.1f\u00D7 real time" : L"%.0f\u00D7 real time", speed);
    return text;
}

std::wstring timeLeftText(ULONGLONG bytesDone, ULONGLONG bytesTotal, ULONGLONG elapsedMs) {
    if (elapsedMs < kPaceAfterMs || bytesDone == 0 || bytesDone >= bytesTotal)
        return kUnknown;
    // In floating point: bytes times milliseconds overflows 64 bits from
    // about a terabyte over a day.
    const double leftMs = static_cast<double>(bytesTotal - bytesDone) * static_cast<double>(elapsedMs) /
                          static_cast<double>(bytesDone);
    const double seconds = std::ceil(leftMs / 1000.0);
    wchar_t text[64];
    // For example, 1 of 3 GB done in 60000 ms leaves 120000 ms, shown as "about 120 s left". At
    // 121 s, floor(121/60 + 0.5) gives "about 2 min left".
    if (seconds > 120)
        swprintf(text, 64, L"about %.0f min left", std::floor(seconds / 60.0 + 0.5));
    else
        swprintf(text, 64, L"about %.0f s left", seconds);
    return text;
}

ULONGLONG bytesDone(const std::vector<ULONGLONG>& sizes, int32_t index, int32_t percent) {
    ULONGLONG done = 0;
    for (int32_t i = 0; i < index && static_cast<size_t>(i) < sizes.size(); ++i)
        done += sizes[static_cast<size_t>(i)];
    if (index >= 0 && static_cast<size_t>(index) < sizes.size()) {
        // Split so that a size near the top of 64 bits cannot overflow.
        const ULONGLONG size = sizes[static_cast<size_t>(index)];
        const ULONGLONG share = static_cast<ULONGLONG>(percent < 0 ? 0 : percent > 100 ? 100 : percent);
        // With size 250 at 40 percent: 2 × 40 + 50 × 40 / 100 = 80 + 20 = 100 bytes.
        done += size / 100 * share + size % 100 * share / 100;
    }
    return done;
}

std::wstring paceLineText(double speed, ULONGLONG done, ULONGLONG total, ULONGLONG elapsedMs) {
    return speedText(speed) + L"  \u00B7  " + timeLeftText(done, total, elapsedMs);
}
