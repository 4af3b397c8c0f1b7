/*
 * Checks how the converter turns the output settings into filter-chain text, and that libavfilter
 * builds real graphs from such chains. The first two tests compare strings only; the third builds
 * a video and an audio graph and reads the negotiated size, rate and layout back from their sinks.
 */
#include "converter/Filters.h"

#include <gtest/gtest.h>

namespace {

TEST(Filters, VideoChainPutsTheUserChainFirstAndTheRateLast) {
    struct Case {
        mirovex::VideoGraphOutput out;
        const char* chain;
    };
    // The user's chain comes first, then the pixel formats, and the rate last; with startAtZero
    // left at its default the fps filter also gets start_time=0.
    mirovex::VideoGraphOutput preset3;
    preset3.userChain = "scale=640:480";
    preset3.pixelFormats = "yuv420p|yuv444p";
    preset3.frameRate = AVRational{2997, 100};
    // Rebuilt after a size change: the first size kept, the rate from the new frames on.
    mirovex::VideoGraphOutput rebuilt;
    // A width and height give a scale filter in place of any user chain, and startAtZero false
    // drops start_time from the fps filter.
    rebuilt.width = 320;
    rebuilt.height = 240;
    rebuilt.pixelFormats = "yuv420p";
    rebuilt.frameRate = AVRational{25, 1};
    rebuilt.startAtZero = false;
    // No frame rate set, so no fps filter follows the format filter.
    mirovex::VideoGraphOutput sized;
    sized.width = 320;
    sized.height = 240;
    sized.pixelFormats = "yuv420p";
    const Case cases[] = {
        {preset3, "scale=640:480,format=pix_fmts=yuv420p|yuv444p,fps=fps=2997/100:start_time=0"},
        {rebuilt, "scale=320:240,format=pix_fmts=yuv420p,fps=fps=25/1"},
        {sized, "scale=320:240,format=pix_fmts=yuv420p"},
        {mirovex::VideoGraphOutput{}, "null"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mirovex::videoChain(c.out), c.chain);
}

TEST(Filters, AudioChainEndsInTheEncodersFormat) {
    mirovex::AudioGraphOutput out;
    // With no field set the audio chain is the pass-through "anull"; each aformat key appears only
    // once its field is set.
    EXPECT_EQ(mirovex::audioChain(out), "anull");
    out.sampleFormats = "fltp";
    out.sampleRates = "48000";
    EXPECT_EQ(mirovex::audioChain(out), "aformat=sample_fmts=fltp:sample_rates=48000");
    out.channelLayouts = "stereo";
    out.userChain = "volume=2";
    EXPECT_EQ(mirovex::audioChain(out),
              "volume=2,aformat=sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo");
}

// Real graphs for the preset chains: they configure with the filters this build has.
TEST(Filters, PresetGraphsConfigure) {
    mirovex::VideoGraphInput vin;
    vin.width = 320;
    vin.height = 240;
    vin.pixelFormat = AV_PIX_FMT_YUV420P;
    // Timestamps in milliseconds, while the output rate is 29.97 frames per second.
    vin.timeBase = AVRational{1, 1000};
    vin.frameRate = AVRational{25, 1};
    mirovex::VideoGraphOutput vout;
    vout.userChain = "scale=704:384";
    vout.pixelFormats = "yuv420p";
    vout.frameRate = AVRational{2997, 100};
    mirovex::FilterGraph vg;
    ASSERT_EQ(mirovex::buildVideoGraph(vin, vout, vg), 0);
    // The sink's size comes from the user's scale filter, 704 by 384, not from the 320 by 240
    // input.
    EXPECT_EQ(av_buffersink_get_w(vg.sink), 704);
    EXPECT_EQ(av_buffersink_get_h(vg.sink), 384);
    // The rate as a fraction: a double compared with == differs on i686, whose
    // x87 registers carry more precision than the literal.
    const AVRational rate = av_buffersink_get_frame_rate(vg.sink);
    EXPECT_EQ(av_cmp_q(rate, AVRational{2997, 100}), 0) << rate.num << "/" << rate.den;

    mirovex::AudioGraphInput ain;
    ain.sampleRate = 22050;
    ain.sampleFormat = AV_SAMPLE_FMT_S16;
    // One channel in, while the sink must give two from the "stereo" layout and 48000 from 22050.
    av_channel_layout_default(&ain.layout, 1);
    ain.timeBase = AVRational{1, 22050};
    mirovex::AudioGraphOutput aout;
    aout.sampleFormats = "fltp";
    aout.sampleRates = "48000";
    aout.channelLayouts = "stereo";
    mirovex::FilterGraph ag;
    ASSERT_EQ(mirovex::buildAudioGraph(ain, aout, ag), 0);
    EXPECT_EQ(av_buffersink_get_sample_rate(ag.sink), 48000);
    EXPECT_EQ(av_buffersink_get_channels(ag.sink), 2);

    mirovex::VideoGraphOutput bad;
    bad.userChain = "nosuchfilter=1";
    mirovex::FilterGraph none;
    // An unknown filter name makes building fail with a negative error code.
    EXPECT_LT(mirovex::buildVideoGraph(vin, bad, none), 0);
}

}  // namespace
