#include "converter/Muxing.h"

#include <gtest/gtest.h>

namespace {

using mirovex::DtsRepair;
using mirovex::MuxTimes;

constexpr int64_t kNone = AV_NOPTS_VALUE;

// Packets as the encoders hand them over, one row each, against the last DTS
// the stream wrote.
TEST(Muxing, DtsRepairTable) {
    struct Case {
        const char* what;
        int64_t pts, dts, lastDts;
        bool strict;
        int64_t wantPts, wantDts;
        DtsRepair repair;
    };
    const Case cases[] = {
        {"first packet", 10, 5, kNone, true, 10, 5, DtsRepair::None},
        {"in order", 10, 5, 4, true, 10, 5, DtsRepair::None},
        {"PTS equal to DTS", 5, 5, 4, true, 5, 5, DtsRepair::None},
        {"DTS equal to the last", 7, 5, 5, true, 7, 6, DtsRepair::NonMonotonic},
        {"clock jumps back", 60, 50, 100, true, 101, 101, DtsRepair::NonMonotonic},
        {"clock jumps back, PTS kept ahead", 200, 50, 100, true, 200, 101, DtsRepair::NonMonotonic},
        {"no PTS", kNone, 5, 10, true, kNone, 11, DtsRepair::NonMonotonic},
        {"no DTS", 5, kNone, 10, true, 5, kNone, DtsRepair::None},
        {"DTS after PTS: the PTS is the middle", 20, 30, 10, true, 20, 20, DtsRepair::InvalidDts},
        {"DTS after PTS: last + 1 is the middle", 20, 30, 24, true, 25, 25, DtsRepair::InvalidDts},
        {"DTS after PTS, then behind the last", 20, 30, 40, true, 41, 41, DtsRepair::NonMonotonic},
        {"DTS after PTS on the first packet", 20, 30, kNone, true, 20, 20, DtsRepair::InvalidDts},
        {"non-strict muxer: equal DTS allowed", 7, 5, 5, false, 7, 5, DtsRepair::None},
        {"non-strict muxer: behind the last", 7, 4, 5, false, 7, 5, DtsRepair::NonMonotonic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MuxTimes t{c.pts, c.dts};
        EXPECT_EQ(mirovex::repairDts(t, c.lastDts, c.strict), c.repair);
        EXPECT_EQ(t.pts, c.wantPts);
        EXPECT_EQ(t.dts, c.wantDts);
    }
}

// A run of packets whose clock goes back twice: what the muxer is given
// rises strictly, and a PTS never falls behind its DTS.
TEST(Muxing, RepairedDtsRiseStrictly) {
    const MuxTimes given[] = {{0, 0}, {2, 1}, {1, 2}, {4, 3}, {1, 1}, {2, 2}, {0, -5}, {9, 9}};
    int64_t last = kNone;
    for (MuxTimes t : given) {
        mirovex::repairDts(t, last, true);
        if (last != kNone) {
            EXPECT_GT(t.dts, last);
        }
        EXPECT_GE(t.pts, t.dts);
        last = t.dts;
    }
}

// A temporary name Windows cannot open is refused before anything is encoded;
// a target given in the extended-length form takes one of any length.
TEST(Muxing, OutputWhoseTemporaryNameIsTooLongIsRefused) {
    mirovex::OutputFile fits, tooLong, extended;
    const std::wstring folder = L"C:\\" + std::wstring(200, L'd') + L"\\";
    EXPECT_EQ(fits.create(folder + L"short.mp4", ""), 0);
    EXPECT_EQ(tooLong.create(folder + std::wstring(60, L'n') + L".mp4", ""), AVERROR(ENAMETOOLONG));
    EXPECT_EQ(extended.create(L"\\\\?\\" + folder + std::wstring(60, L'n') + L".mp4", ""), 0);
    EXPECT_EQ(extended.temporaryPath().rfind(L"\\\\?\\C:\\", 0), 0u);
}

}  // namespace
