/*
 * Checks the engine's readers of converter console text directly, with no process started: the
 * three-field time parser, the probe's duration, the percent of a time over a duration, the
 * progress parser that ConvertCore::parseProgress drives chunk by chunk, the bounded line buffers,
 * the failure-cause line, the clamp on a running percent and the speed field. Most tests are
 * tables of text and expected value, and each row reports its own input when it fails. The chunked
 * tests feed the same text in pieces, so a result cannot depend on where a read happened to split
 * the output.
 */
#include "engine/ConvertCore.h"
#include "engine/OutputParsing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The table fixes rounding and rejection. A fraction of exactly .50 rounds up (83.50 gives 84,
// 83.45 gives 83). Fewer than three fields give 0, and so do four fields, though a trailing colon
// after three does not. An empty middle field counts as 0, so "1::3" is 3600 + 0 + 3 = 3603, and a
// leading blank is allowed.
TEST(ParseTime, ReadsThreeFieldsToTheNearestSecond) {
    struct Case {
        const char* text;
        int32_t seconds;
    };
    // Worked rows: "1:02:03" is 1×3600 + 2×60 + 3 = 3723; "00:00:41.50" is 41.5 seconds, rounded
    // up to 42; "10:00:00.00" is 36000.
    const Case cases[] = {
        {"1:02:03", 3723},      {"00:01:23.45", 83},   {"00:01:23.50", 84}, {"00:00:00.49", 0},
        {"00:00:00.50", 1},     {"01:23", 0},          {"1:2:3:", 3723},    {"1:2", 0},
        {"1:2:", 0},            {"", 0},               {"a:b:c", 0},        {" 00:00:10.00", 10},
        {"1::3", 3603},         {"1:2:3:4", 0},        {"00:00:41.50", 42}, {"10:00:00.00", 36000},
        {"1e999:0:0", 0},  // not a finite number: no undefined conversion
        // Before the start: nothing done, not the time's size.
        {"-00:00:02.60", 0},    {" -00:00:10.00", 0},  {"-01:00:00.00", 0},
    };
    // The quotes around the text in the failure message make a leading blank or an empty string
    // visible.
    for (const Case& c : cases)
        EXPECT_EQ(parseTime(c.text), c.seconds) << '"' << c.text << '"';
}

// Only the first "Duration:" counts, and only when a comma follows it; "N/A", a field with no
// comma and an empty text all give 0, the same value a zero duration would give.
TEST(ProbeText, TheFirstDurationFieldEndedByACommaCounts) {
    struct Case {
        const char* text;
        int32_t seconds;
    };
    // In the two-line row the first field wins, so the result is 10, not 20;
    // "Duration:00:00:05.00," with no blank after the colon still reads 5.
    const Case cases[] = {
        {"Input #0, flv\n  Duration: 00:01:23.45, start: 0.000000\n", 83},
        {"  Duration: 00:01:23.50, start", 84},
        {"  Duration: N/A, start: 0.0", 0},
        {"no such field here, at all", 0},
        {"  Duration: 00:01:23.45 and no comma", 0},
        {"Duration: 00:00:10.00, x\nDuration: 00:00:20.00, y", 10},
        {"", 0},
        // The comma is searched from where "Duration:" starts, not where the field starts.
        {"Duration:00:00:05.00,", 5},
    };
    // The probe text is streamed on failure so that a mismatched row names its own input.
    for (const Case& c : cases)
        EXPECT_EQ(engine::durationFromProbe(c.text), c.seconds) << c.text;
}

// percentOf truncates and does not clamp: 1 of 3 seconds is 33, 2 of 3 is 66 rather than 67, 101
// of 100 is 101, and -1 stays -1; runningPercent, tested further down, is what keeps a shown value
// inside 0..99.
TEST(ProgressPercent, IsTimeOverDurationCutDown) {
    struct Case {
        int32_t seconds, duration, percent;
    };
    const Case cases[] = {{10, 100, 10}, {1, 3, 33}, {2, 3, 66}, {101, 100, 101}, {-1, 100, -1}, {0, 5, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(engine::percentOf(c.seconds, c.duration), c.percent) << c.seconds << "/" << c.duration;
}

// parseProgress on a core whose current task has a known duration.
class ProgressParsing : public ::testing::Test {
protected:
    // One task is added and made current, so parseProgress has a current task, tasks[0], whose
    // percent the tests read back; the assertion ends the test at once if the task cannot be
    // added.
    void SetUp() override {
        ASSERT_TRUE(core_.addTask(L"C:\\v\\a.flv"));
        core_.currentIndex = 0;
    }
    // The duration is written before the chunks because parseProgress reads it from the task;
    // setting it per call lets one test feed a chunk with 0 and the next with 100.
    void feed(int32_t duration, const std::vector<std::string>& chunks) {
        core_.tasks[0]->duration = duration;
        for (const std::string& chunk : chunks)
            core_.parseProgress(chunk);
    }
    // The percent is read from the task, so the tests see only what parseProgress stored there.
    int32_t percent() { return core_.tasks[0]->percent; }

    ConvertCore core_;
};

// Each row starts from 0 percent and ends by feeding a lone LF with a duration, so no half record
// carries into the next row.
TEST_F(ProgressParsing, FollowsRecordsAcrossChunks) {
    struct Case {
        const char* name;
        int32_t duration;
        std::vector<std::string> chunks;
        int32_t percent;
    };
    // A complete record at 10 s; over a 100 s duration it stores 10 percent.
    const std::string rec10 = "frame=  1 time=00:00:10.00 bitrate=1\r";
    // The rows show these rules. A record counts only once it ends in CR or LF and its time field
    // is followed by a blank. Of records that end together, the first decides (10, not 20). 101 s
    // of 100 stores 100. A record that rounds to 0 s (0.30) leaves an earlier 10 in place, while a
    // later 50 s record raises 10 to 50. A zero duration stores nothing.
    const Case cases[] = {
        {"one record ending in CR", 100, {rec10}, 10},
        {"ending in LF", 100, {"time=00:00:10.00 x\n"}, 10},
        {"duration 3", 3, {"time=00:00:01.00 x\r"}, 33},
        {"split inside the field", 100, {"frame=  1 time=00:0", "0:10.00 bitrate=1\r"}, 10},
        {"not yet ended", 100, {"time=00:00:10.00 bitrate="}, 0},
        {"first record of several decides", 100, {"time=00:00:10.00 a\rtime=00:00:20.00 b", "\r"}, 10},
        {"past the end stores 100", 100, {"time=00:01:41.00 x\r"}, 100},
        {"under half a second changes nothing", 100, {rec10, "time=00:00:00.30 x\r"}, 10},
        {"no space after the field", 100, {"time=00:00:10.00\r"}, 0},
        {"no duration: nothing collected", 0, {rec10}, 0},
        {"later record raises it", 100, {rec10, "time=00:00:50.00 x\r"}, 50},
    };
    // The percent is reset because every row shares tasks[0]; without this, a row expecting 0
    // would see the previous row's result.
    for (const Case& c : cases) {
        core_.tasks[0]->percent = 0;
        feed(c.duration, c.chunks);
        EXPECT_EQ(percent(), c.percent) << c.name;
        // Leave nothing collected for the next case.
        feed(100, {"\n"});
    }
}

// With a zero duration the first chunk is thrown away, not buffered; had it been kept, the "x\r"
// fed next with a duration of 100 would have completed a record for the parser to read.
TEST_F(ProgressParsing, WithoutDurationAChunkIsDroppedNotKept) {
    // Without a duration the chunk is dropped, so it cannot join a later record.
    feed(0, {"time=00:00:90.00 "});
    feed(100, {"x\r"});
    EXPECT_EQ(percent(), 0);
}

// 1024 appends of 1024 bytes, one mebibyte with no line end, each return false, because no line is
// complete yet.
TEST(LineAccumulator, KeepsOnlyTheTailOfAnEndlessLine) {
    engine::LineAccumulator lines;
    const std::string block(1024, 'x');
    for (int i = 0; i < 1024; ++i)
        EXPECT_FALSE(lines.append(block));
    // After the flood the text is exactly kLimit bytes long, neither growing further nor emptied,
    // so only the newest bytes survive.
    EXPECT_EQ(lines.text().size(), engine::LineAccumulator::kLimit);
    // The CR ends the line, so append returns true; the size is still kLimit because the oldest
    // bytes were dropped to make room for the record.
    EXPECT_TRUE(lines.append("time=00:00:10.00 \r"));
    EXPECT_EQ(lines.text().size(), engine::LineAccumulator::kLimit);
    // firstRecordTime finds the 10 s record in the kept tail, so trimming did not cut into it.
    EXPECT_EQ(engine::firstRecordTime(lines.text()), 10);
}

// 20000 copies of a 37-byte record with no CR or LF: none of them ends, so nothing is stored until
// the final record's CR.
TEST_F(ProgressParsing, AConverterThatNeverEndsALineCannotGrowTheParser) {
    const std::string record = "frame=  1 time=00:00:10.00 bitrate=1 ";
    // A duration of 100 makes a 10 s record worth 10 percent once its line ends.
    core_.tasks[0]->duration = 100;
    for (int i = 0; i < 20000; ++i)  // about 740 KB without CR or LF
        core_.parseProgress(record);
    EXPECT_EQ(percent(), 0);
    core_.parseProgress("time=00:00:30.00 x\r");
    // The kept tail still starts inside the flood, whose records come first.
    EXPECT_EQ(percent(), 10);
}

// Real failures of FFmpeg 5.1, whose console text the converter speaks
// (Debian's ffmpeg; the banner's build lines and most progress records
// left out): the line that says what went wrong, or none when it was killed.
TEST(FailureCause, IsTheLineThatSaysWhatWentWrong) {
    // Each row pairs a full console transcript with the one line expected as its cause, or an
    // empty string when no line should be named.
    struct Case {
        const char* name;
        std::string output;
        std::string cause;
    };
    // In these transcripts the encoder's bracketed statistics, the closing "Conversion failed!"
    // and the progress records ending in CR are never the answer. When the disk fills, "Error
    // closing file" is chosen over the earlier "Error writing trailer". A run that printed only
    // progress before it was killed yields "".
    const Case cases[] = {
        {"the output folder is missing",
             "ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers\n"
             "Input #0, flv, from 'in.flv':\n"
             "  Metadata:\n"
             "    encoder         : Lavf59.27.100\n"
             "  Duration: 00:00:04.03, start: 0.000000, bitrate: 438 kb/s\n"
             "  Stream #0:0: Audio: mp3, 44100 Hz, mono, fltp, 64 kb/s\n"
             "  Stream #0:1: Video: flv1, yuv420p, 320x240, 200 kb/s, 25 fps, 25 tbr, 1k tbn\n"
             "/tmp/he/nofolder/x.mp4: No such file or directory\n",
         "/tmp/he/nofolder/x.mp4: No such file or directory"},
        {"the disk filled up mid-run",
             "ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers\n"
             "Input #0, flv, from 'long.flv':\n"
             "  Metadata:\n"
             "    encoder         : Lavf59.27.100\n"
             "  Duration: 00:00:30.03, start: 0.000000, bitrate: 439 kb/s\n"
             "  Stream #0:0: Audio: mp3, 44100 Hz, mono, fltp, 64 kb/s\n"
             "  Stream #0:1: Video: flv1, yuv420p, 320x240, 2000 kb/s, 25 fps, 25 tbr, 1k tbn\n"
             "Stream mapping:\n"
             "  Stream #0:1 -> #0:0 (flv1 (flv) -> h264 (libx264))\n"
             "  Stream #0:0 -> #0:1 (mp3 (mp3float) -> aac (native))\n"
             "Press [q] to stop, [?] for help\n"
             "[libx264 @ 0x55cf1d917d80] using cpu capabilities: MMX2 SSE2Fast SSSE3 SSE4.2 AVX FMA3 BMI2 AVX2 AVX512\n"
             "[libx264 @ 0x55cf1d917d80] profile High, level 1.3, 4:2:0, 8-bit\n"
             "[libx264 @ 0x55cf1d917d80] 264 - core 164 r3095 baee400 - H.264/MPEG-4 AVC codec - Copyleft 2003-2022 - http://www.videolan.org/x264.html - options: cabac=1 ref=3 ...\n"
             "Output #0, mp4, to 'small/x.mp4':\n"
             "  Metadata:\n"
             "    encoder         : Lavf59.27.100\n"
             "  Stream #0:0: Video: h264 (avc1 / 0x31637661), yuv420p(progressive), 320x240, q=2-31, 25 fps, 12800 tbn\n"
             "    Metadata:\n"
             "      encoder         : Lavc59.37.100 libx264\n"
             "    Side data:\n"
             "      cpb: bitrate max/min/avg: 0/0/0 buffer size: 0 vbv_delay: N/A\n"
             "  Stream #0:1: Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, mono, fltp, 69 kb/s\n"
             "    Metadata:\n"
             "      encoder         : Lavc59.37.100 aac\n"
             "frame=    2 fps=0.0 q=0.0 size=       0kB time=00:00:00.00 bitrate=N/A dup=1 drop=0 speed=   0x    \r"
             "frame=  187 fps=0.0 q=28.0 size=       0kB time=00:00:07.40 bitrate=   0.1kbits/s dup=1 drop=0 speed=14.7x    \r"
             "av_interleaved_write_frame(): No space left on device\n"
             "    Last message repeated 49 times\n"
             "Error writing trailer of small/x.mp4: No space left on device\n"
             "frame=  534 fps=400 q=-1.0 Lsize=       0kB time=00:00:21.31 bitrate=   0.0kbits/s dup=1 drop=0 speed=  16x    \n"
             "video:103kB audio:180kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: unknown\n"
             "Error closing file small/x.mp4: No space left on device\n"
             "[libx264 @ 0x55cf1d917d80] frame I:3     Avg QP:14.04  size:  3713\n"
             "[libx264 @ 0x55cf1d917d80] frame P:178   Avg QP:14.87  size:   429\n"
             "[libx264 @ 0x55cf1d917d80] frame B:353   Avg QP:14.46  size:    49\n"
             "[libx264 @ 0x55cf1d917d80] consecutive B-frames:  9.9%  0.7% 15.2% 74.2%\n"
             "[libx264 @ 0x55cf1d917d80] mb I  I16..4: 68.2%  6.9% 24.9%\n"
             "[libx264 @ 0x55cf1d917d80] mb P  I16..4:  2.4%  1.0%  0.4%  P16..4:  9.8%  3.3%  2.3%  0.0%  0.0%    skip:80.7%\n"
             "[libx264 @ 0x55cf1d917d80] mb B  I16..4:  0.2%  0.0%  0.0%  B16..8:  4.9%  0.1%  0.0%  direct: 0.1%  skip:94.7%  L0:53.8% L1:42.1% BI: 4.1%\n"
             "[libx264 @ 0x55cf1d917d80] 8x8 transform intra:18.2% inter:44.7%\n"
             "[libx264 @ 0x55cf1d917d80] coded y,uvDC,uvAC intra: 10.3% 45.5% 23.0% inter: 0.9% 3.5% 2.0%\n"
             "[libx264 @ 0x55cf1d917d80] i16 v,h,dc,p: 72% 12%  3% 13%\n"
             "[libx264 @ 0x55cf1d917d80] i8 v,h,dc,ddl,ddr,vr,hd,vl,hu: 39%  9% 50%  1%  1%  0%  1%  0%  1%\n"
             "[libx264 @ 0x55cf1d917d80] i4 v,h,dc,ddl,ddr,vr,hd,vl,hu: 34% 46% 14%  2%  1%  1%  0%  1%  1%\n"
             "[libx264 @ 0x55cf1d917d80] i8c dc,h,v,p: 26% 25% 39% 10%\n"
             "[libx264 @ 0x55cf1d917d80] Weighted P-Frames: Y:0.0% UV:0.0%\n"
             "[libx264 @ 0x55cf1d917d80] ref P L0: 71.3%  6.0% 20.3%  2.4%\n"
             "[libx264 @ 0x55cf1d917d80] ref B L0: 58.2% 37.1%  4.7%\n"
             "[libx264 @ 0x55cf1d917d80] ref B L1: 97.1%  2.9%\n"
             "[libx264 @ 0x55cf1d917d80] kb/s:39.25\n"
             "[aac @ 0x55cf1d919dc0] Qavg: 208.912\n"
             "Conversion failed!\n",
         "Error closing file small/x.mp4: No space left on device"},
        {"the header could not be written",
             "ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers\n"
             "Input #0, flv, from 'in.flv':\n"
             "  Metadata:\n"
             "    encoder         : Lavf59.27.100\n"
             "  Duration: 00:00:04.03, start: 0.000000, bitrate: 438 kb/s\n"
             "  Stream #0:0: Audio: mp3, 44100 Hz, mono, fltp, 64 kb/s\n"
             "  Stream #0:1: Video: flv1, yuv420p, 320x240, 200 kb/s, 25 fps, 25 tbr, 1k tbn\n"
             "Stream mapping:\n"
             "  Stream #0:1 -> #0:0 (flv1 (flv) -> h264 (libx264))\n"
             "  Stream #0:0 -> #0:1 (mp3 (mp3float) -> aac (native))\n"
             "Press [q] to stop, [?] for help\n"
             "[libx264 @ 0x55ae14a10200] using cpu capabilities: MMX2 SSE2Fast SSSE3 SSE4.2 AVX FMA3 BMI2 AVX2 AVX512\n"
             "[libx264 @ 0x55ae14a10200] profile High, level 1.3, 4:2:0, 8-bit\n"
             "[libx264 @ 0x55ae14a10200] 264 - core 164 r3095 baee400 - H.264/MPEG-4 AVC codec - Copyleft 2003-2022 - http://www.videolan.org/x264.html - options: cabac=1 ref=3 ...\n"
             "Could not write header for output file #0 (incorrect codec parameters ?): No space left on device\n"
             "Error initializing output stream 0:0 -- \n"
             "[aac @ 0x55ae14a11480] Qavg: nan\n"
             "[aac @ 0x55ae14a11480] 1 frames left in the queue on closing\n"
             "Conversion failed!\n",
         "Could not write header for output file #0 (incorrect codec parameters ?): No space left on device"},
        {"the trailer failed, without \"Conversion failed!\"",
             "ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers\n"
             "Input #0, flv, from 'in.flv':\n"
             "  Metadata:\n"
             "    encoder         : Lavf59.27.100\n"
             "  Duration: 00:00:04.03, start: 0.000000, bitrate: 438 kb/s\n"
             "  Stream #0:0: Audio: mp3, 44100 Hz, mono, fltp, 64 kb/s\n"
             "  Stream #0:1: Video: flv1, yuv420p, 320x240, 200 kb/s, 25 fps, 25 tbr, 1k tbn\n"
             "Stream mapping:\n"
             "  Stream #0:1 -> #0:0 (flv1 (flv) -> h264 (libx264))\n"
             "  Stream #0:0 -> #0:1 (mp3 (mp3float) -> aac (native))\n"
             "Press [q] to stop, [?] for help\n"
             "[libx264 @ 0x55d91906dd80] using cpu capabilities: MMX2 SSE2Fast SSSE3 SSE4.2 AVX FMA3 BMI2 AVX2 AVX512\n"
             "[libx264 @ 0x55d91906dd80] profile High, level 1.3, 4:2:0, 8-bit\n"
             "[libx264 @ 0x55d91906dd80] 264 - core 164 r3095 baee400 - H.264/MPEG-4 AVC codec - Copyleft 2003-2022 - http://www.videolan.org/x264.html - options: cabac=1 ref=3 ...\n"
             "Output #0, mp4, to 'small/x.mp4':\n"
             "  Metadata:\n"
             "    encoder         : Lavf59.27.100\n"
             "  Stream #0:0: Video: h264 (avc1 / 0x31637661), yuv420p(progressive), 320x240, q=2-31, 25 fps, 12800 tbn\n"
             "    Metadata:\n"
             "      encoder         : Lavc59.37.100 libx264\n"
             "    Side data:\n"
             "      cpb: bitrate max/min/avg: 0/0/0 buffer size: 0 vbv_delay: N/A\n"
             "  Stream #0:1: Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, mono, fltp, 69 kb/s\n"
             "    Metadata:\n"
             "      encoder         : Lavc59.37.100 aac\n"
             "frame=    2 fps=0.0 q=0.0 size=       0kB time=00:00:00.00 bitrate=N/A dup=1 drop=0 speed=   0x    \r"
             "Error writing trailer of small/x.mp4: No space left on device\n"
             "frame=  101 fps=0.0 q=-1.0 Lsize=      56kB time=00:00:04.06 bitrate= 113.8kbits/s dup=1 drop=0 speed= 8.6x    \n"
             "video:22kB audio:34kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: 0.084865%\n"
             "Error closing file small/x.mp4: No space left on device\n"
             "[libx264 @ 0x55d91906dd80] frame I:1     Avg QP:15.66  size:  3675\n"
             "[libx264 @ 0x55d91906dd80] frame P:39    Avg QP:16.01  size:   393\n"
             "[libx264 @ 0x55d91906dd80] frame B:61    Avg QP:14.36  size:    47\n"
             "[libx264 @ 0x55d91906dd80] consecutive B-frames: 17.8%  0.0% 14.9% 67.3%\n"
             "[libx264 @ 0x55d91906dd80] mb I  I16..4: 67.7% 10.3% 22.0%\n"
             "[libx264 @ 0x55d91906dd80] mb P  I16..4:  2.5%  0.8%  0.4%  P16..4: 10.4%  3.2%  2.1%  0.0%  0.0%    skip:80.6%\n"
             "[libx264 @ 0x55d91906dd80] mb B  I16..4:  0.2%  0.0%  0.0%  B16..8:  4.5%  0.1%  0.0%  direct: 0.0%  skip:95.2%  L0:51.6% L1:44.8% BI: 3.6%\n"
             "[libx264 @ 0x55d91906dd80] 8x8 transform intra:17.5% inter:47.1%\n"
             "[libx264 @ 0x55d91906dd80] coded y,uvDC,uvAC intra: 10.2% 43.5% 22.4% inter: 1.0% 3.9% 2.0%\n"
             "[libx264 @ 0x55d91906dd80] i16 v,h,dc,p: 77% 11%  3%  8%\n"
             "[libx264 @ 0x55d91906dd80] i8 v,h,dc,ddl,ddr,vr,hd,vl,hu: 34% 10% 51%  2%  1%  0%  0%  0%  1%\n"
             "[libx264 @ 0x55d91906dd80] i4 v,h,dc,ddl,ddr,vr,hd,vl,hu: 35% 42% 15%  2%  0%  2%  0%  2%  0%\n"
             "[libx264 @ 0x55d91906dd80] i8c dc,h,v,p: 29% 23% 39%  9%\n"
             "[libx264 @ 0x55d91906dd80] Weighted P-Frames: Y:0.0% UV:0.0%\n"
             "[libx264 @ 0x55d91906dd80] ref P L0: 73.6%  6.4% 18.1%  1.9%\n"
             "[libx264 @ 0x55d91906dd80] ref B L0: 61.1% 34.7%  4.2%\n"
             "[libx264 @ 0x55d91906dd80] ref B L1: 98.4%  1.6%\n"
             "[libx264 @ 0x55d91906dd80] kb/s:43.29\n"
             "[aac @ 0x55d91906f480] Qavg: 487.291\n",
         "Error closing file small/x.mp4: No space left on device"},
        {"the source is not a video",
             "ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers\n"
             "bad.flv: Invalid data found when processing input\n",
         "bad.flv: Invalid data found when processing input"},
        {"an encoder is missing",
             "ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers\n"
             "Input #0, flv, from 'in.flv':\n"
             "  Metadata:\n"
             "    encoder         : Lavf59.27.100\n"
             "  Duration: 00:00:04.03, start: 0.000000, bitrate: 438 kb/s\n"
             "  Stream #0:0: Audio: mp3, 44100 Hz, mono, fltp, 64 kb/s\n"
             "  Stream #0:1: Video: flv1, yuv420p, 320x240, 200 kb/s, 25 fps, 25 tbr, 1k tbn\n"
             "Unknown encoder 'libvo_aacenc'\n",
         "Unknown encoder 'libvo_aacenc'"},
        {"the source is missing",
             "ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers\n"
             "missing.flv: No such file or directory\n",
         "missing.flv: No such file or directory"},
        {"the converter was killed mid-run",
             "ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers\n"
             "Input #0, flv, from 'long.flv':\n"
             "  Metadata:\n"
             "    encoder         : Lavf59.27.100\n"
             "  Duration: 00:00:30.03, start: 0.000000, bitrate: 439 kb/s\n"
             "  Stream #0:0: Audio: mp3, 44100 Hz, mono, fltp, 64 kb/s\n"
             "  Stream #0:1: Video: flv1, yuv420p, 320x240, 2000 kb/s, 25 fps, 25 tbr, 1k tbn\n"
             "Stream mapping:\n"
             "  Stream #0:1 -> #0:0 (flv1 (flv) -> h264 (libx264))\n"
             "  Stream #0:0 -> #0:1 (mp3 (mp3float) -> aac (native))\n"
             "Press [q] to stop, [?] for help\n"
             "[libx264 @ 0x558ea8a9ed80] using cpu capabilities: MMX2 SSE2Fast SSSE3 SSE4.2 AVX FMA3 BMI2 AVX2 AVX512\n"
             "[libx264 @ 0x558ea8a9ed80] profile High, level 1.3, 4:2:0, 8-bit\n"
             "[libx264 @ 0x558ea8a9ed80] 264 - core 164 r3095 baee400 - H.264/MPEG-4 AVC codec - Copyleft 2003-2022 - http://www.videolan.org/x264.html - options: cabac=1 ref=3 ...\n"
             "Output #0, mp4, to 'out8.mp4':\n"
             "  Metadata:\n"
             "    encoder         : Lavf59.27.100\n"
             "  Stream #0:0: Video: h264 (avc1 / 0x31637661), yuv420p(progressive), 320x240, q=2-31, 25 fps, 12800 tbn\n"
             "    Metadata:\n"
             "      encoder         : Lavc59.37.100 libx264\n"
             "    Side data:\n"
             "      cpb: bitrate max/min/avg: 0/0/0 buffer size: 0 vbv_delay: N/A\n"
             "  Stream #0:1: Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, mono, fltp, 69 kb/s\n"
             "    Metadata:\n"
             "      encoder         : Lavc59.37.100 aac\n"
             "frame=    2 fps=0.0 q=0.0 size=       0kB time=00:00:00.00 bitrate=N/A dup=1 drop=0 speed=   0x    \r"
             "frame=  106 fps=0.0 q=28.0 size=       0kB time=00:00:04.17 bitrate=   0.1kbits/s dup=1 drop=0 speed=8.09x    \r"
             "frame=  290 fps=285 q=28.0 size=       0kB time=00:00:11.51 bitrate=   0.0kbits/s dup=1 drop=0 speed=11.3x    \r",
         ""},
    };
    // The cause is read once from the whole transcript and once from 7-byte pieces, and both
    // readings must give the same line.
    for (const Case& c : cases) {
        engine::FailureCause whole;
        whole.append(c.output);
        // The whole-text reading is the reference that the chunked reading has to match.
        EXPECT_EQ(whole.line(), c.cause) << c.name;
        // Chunks end anywhere: in the middle of a line, between CR and LF.
        engine::FailureCause chunked;
        // std::string_view::substr clamps the count at the end of the text, so the last piece may
        // be shorter than 7 bytes.
        for (size_t at = 0; at < c.output.size(); at += 7)
            chunked.append(std::string_view(c.output).substr(at, 7));
        EXPECT_EQ(chunked.line(), c.cause) << c.name;
        chunked.clear();
        EXPECT_EQ(chunked.line(), "") << c.name;
    }
}

// Rows fed as separate chunks. Later records and blank lines do not replace a cause. Blanks, tabs
// and CR are trimmed. An unfinished last line counts, unless it is an unfinished progress record.
// The probe's closing "At least one output file must be specified" is passed over, and non-ASCII
// bytes come back unchanged.
TEST(FailureCause, ReadsLinesAsTheyCome) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::string line;
    };
    const Case cases[] = {
        {"nothing", {}, ""},
        {"records after it do not hide it", {"a.flv: Invalid data found when processing input\r\n",
                                             "frame= 2 time=00:00:02.00 x\r\n", "  \r\n"},
         "a.flv: Invalid data found when processing input"},
        {"split across chunks, blanks trimmed", {"Error while ", "decoding\t\r", "\n"}, "Error while decoding"},
        {"an unfinished last line counts", {"first\n", "Exiting"}, "Exiting"},
        {"a progress record left unfinished does not", {"first\n", "frame= 2 time=00:00:0"}, "first"},
        {"the probe's own end is no cause", {"x.flv: Invalid data\n", "At least one output file must be specified\n"},
         "x.flv: Invalid data"},
        {"UTF-8 kept as bytes", {"C:\\v\\\xC3\xBC.flv: No such file or directory\r\n"},
         "C:\\v\\\xC3\xBC.flv: No such file or directory"},
    };
    // Each row uses a fresh FailureCause, so nothing carries from one row to the next.
    for (const Case& c : cases) {
        engine::FailureCause lines;
        for (const std::string& chunk : c.chunks)
            lines.append(chunk);
        EXPECT_EQ(lines.line(), c.line) << c.name;
    }
}

// 256 blocks of 4096 bytes make one mebibyte with no line end.
TEST(FailureCause, AFloodWithoutLineEndsKeepsABoundedLine) {
    engine::FailureCause lines;
    const std::string block(4096, 'x');
    for (int i = 0; i < 256; ++i)
        lines.append(block);
    // line() already reports the pending unfinished line, held at kLineLimit bytes.
    EXPECT_EQ(lines.line().size(), engine::FailureCause::kLineLimit);
    // Once a line end closes the flood, the complete "the end" line replaces it as the cause.
    lines.append("\nthe end\n");
    EXPECT_EQ(lines.line(), "the end");
}

// A duration that is too short, or a record past every bound, never shows
// a running file as done; a lower reading never takes its bar back.
TEST(RunningPercent, StaysBelowAHundredAndNeverGoesBack) {
    // shown is the percent already displayed, percent the new reading, and next the expected
    // result.
    struct Case {
        int32_t shown, percent, next;
    };
    // Worked rows: a reading of 100 or 250 over shown 0 gives 99, and so does -1; 33 after 66
    // stays 66; 66 after 99 and 100 after 99 both stay 99.
    const Case cases[] = {
        {0, 0, 0},   {0, 50, 50},  {0, 99, 99},  {0, 100, 99},  {0, 250, 99},
        {0, -1, 99}, {33, 66, 66}, {66, 33, 66}, {99, 66, 99},  {99, 100, 99},
    };
    // The shown value and the reading are printed on failure to identify the row.
    for (const Case& c : cases)
        EXPECT_EQ(engine::runningPercent(c.shown, c.percent), c.next) << c.shown << " " << c.percent;
}

}  // namespace

// recordSpeed reads the last "speed=" field of the text, which must end in "x". Blanks after the
// equals sign are allowed (" 112x" gives 112). N/A, an empty field, a field cut off before its x,
// zero, a negative value and a text with no field all give 0.
TEST(RecordSpeed, IsTheLastSpeedFieldOfTheText) {
    const struct {
        const char* text;
        double speed;
    } cases[] = {
        {"frame=  12 time=00:00:01.00 bitrate= 512.0kbits/s speed=2.41x    \r", 2.41},
        {"time=00:00:01.00 speed= 112x\r", 112},
        {"time=00:00:01.00 speed=0.987x\r", 0.987},
        {"speed=1.5x\rspeed=3x\r", 3},  // the last record tells
        {"time=00:00:01.00 speed=N/A\r", 0},
        {"time=00:00:01.00 speed=2.4", 0},  // cut off before its x
        {"time=00:00:01.00 speed=\r", 0},
        {"speed=0x\r", 0},
        {"speed=-1x\r", 0},
        {"no record\r", 0},
    };
    // EXPECT_DOUBLE_EQ compares within four units in the last place, so a parsed 2.41 or 0.987
    // matches its literal.
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(engine::recordSpeed(c.text), c.speed) << c.text;
}

// The parser keeps the speed whatever the duration, unlike the percent, which the rows above show
// a zero duration blocks.
TEST(RecordSpeed, TheParserKeepsTheLastSpeedWithOrWithoutDuration) {
    // The same steps run once with no duration and once with 100 s.
    for (int32_t duration : {0, 100}) {
        // A fresh parser for each pass, so the first check sees its starting speed.
        engine::ProgressParser parser;
        EXPECT_EQ(parser.speed(), 0);
        // A 10 s record at 2.4x; its speed is stored even when the duration is 0.
        parser.feed("time=00:00:10.00 speed=2.4x\r", duration);
        EXPECT_DOUBLE_EQ(parser.speed(), 2.4) << duration;
        // A record whose speed reads as 0, here N/A, does not overwrite the last real speed.
        parser.feed("time=00:00:20.00 speed=N/A\r", duration);  // says nothing new
        EXPECT_DOUBLE_EQ(parser.speed(), 2.4) << duration;
    }
}
