/*
 * Checks how the converter's probe text becomes stream options for one file. The probe text goes
 * through streamsFromProbe, and its result goes with a per-file preset into streamOptions. Video
 * and audio in codecs an MP4 holds are copied, and any other kind is encoded with the matching
 * half of the preset. When no stream of a kind can be read, that kind is encoded. perFilePreset
 * accepts only the marked three-part form, and fileParameters passes any other preset through
 * unchanged.
 */
#include "engine/StreamChoice.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace {

using engine::PerFilePreset;

// The video half comes first and the audio half second; the expected options below splice these
// halves in verbatim wherever a kind must be encoded.
const PerFilePreset kPreset{L"-crf 25.0 -vcodec libx264", L"-acodec aac -b:a 160k"};

// The probe's text as the converter prints it (FFmpeg's av_dump_format).
std::string probeText(const std::string& streamLines) {
    // Header, metadata and duration lines come before the stream lines, and an error line comes
    // after them, so the parser has to pick the stream lines out from the rest.
    return "mirovex version 1.0.0 Copyright (c) 2026 the Quandril developers\n"
           "Input #0, flv, from 'C:\\v\\a.flv':\n"
           "  Metadata:\n"
           "    encoder         : Lavf59.27.100\n"
           "  Duration: 00:00:10.00, start: 0.000000, bitrate: 512 kb/s\n" +
           streamLines + "At least one output file must be specified\n";
}

TEST(StreamChoice, CopiesWhatMp4HoldsAndEncodesTheRest) {
    struct Case {
        const char* name;
        std::string captured;
        std::wstring options;
    };
    const std::string h264 =
        "  Stream #0:0: Video: h264 (High), yuv420p(progressive), 640x360 [SAR 1:1 DAR 16:9], 25 fps, 25 tbr, 1k tbn\n";
    const std::string aac = "  Stream #0:1: Audio: aac (LC), 48000 Hz, stereo, fltp, 128 kb/s\n";
    const std::string mp3 = "  Stream #0:1: Audio: mp3, 44100 Hz, stereo, fltp, 128 kb/s\n";
    // Each expected string is the video part, then a space, then the audio part, and a kind with
    // no stream adds nothing. For example, H.264 with Nellymoser yields "-c:v copy" followed by
    // the preset's audio half, "-acodec aac -b:a 160k".
    const Case cases[] = {
        {"H.264 and AAC", probeText(h264 + aac), L"-c:v copy -c:a copy"},
        {"H.264 and MP3", probeText(h264 + mp3), L"-c:v copy -c:a copy"},
        {"H.264 and Nellymoser",
         probeText(h264 + "  Stream #0:1: Audio: nellymoser, 22050 Hz, mono, flt\n"),
         L"-c:v copy -acodec aac -b:a 160k"},
        {"VP6 and MP3", probeText("  Stream #0:0: Video: vp6f, yuv420p, 640x368, 25 fps, 25 tbr, 1k tbn\n" + mp3),
         L"-crf 25.0 -vcodec libx264 -c:a copy"},
        {"Sorenson and ADPCM",
         probeText("  Stream #0:0: Video: flv1, yuv420p, 320x240, 25 fps, 25 tbr, 1k tbn\n"
                   "  Stream #0:1: Audio: adpcm_swf, 22050 Hz, mono, s16, 88 kb/s\n"),
         L"-crf 25.0 -vcodec libx264 -acodec aac -b:a 160k"},
        {"video only", probeText(h264), L"-c:v copy"},
        {"audio only", probeText(aac), L"-c:a copy"},
        {"Screen Video only", probeText("  Stream #0:0: Video: flashsv, bgr24, 320x240, 15 fps\n"),
         L"-crf 25.0 -vcodec libx264"},
        {"MP4 inside an FLV name",
         "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'C:\\v\\a.flv':\n"
         "  Duration: 00:00:10.00, start: 0.000000, bitrate: 700 kb/s\n"
         "  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(progressive), 640x360, "
         "25 fps, 25 tbr, 12800 tbn (default)\n"
         "    Metadata:\n      handler_name    : VideoHandler\n"
         "  Stream #0:1[0x2](und): Audio: aac (LC) (mp4a / 0x6134706D), 48000 Hz, stereo, fltp, 128 kb/s (default)\n",
         L"-c:v copy -c:a copy"},
        {"Windows line ends", "  Stream #0:0: Video: h264, yuv420p\r\n  Stream #0:1: Audio: vorbis, 44100 Hz\r\n",
         L"-c:v copy -acodec aac -b:a 160k"},
        // Where the probe cannot tell, every kind is encoded.
        {"no probe text", "", L"-crf 25.0 -vcodec libx264 -acodec aac -b:a 160k"},
        {"unreadable input", "a.flv: Invalid data found when processing input\n",
         L"-crf 25.0 -vcodec libx264 -acodec aac -b:a 160k"},
        {"only a data stream", probeText("  Stream #0:0: Data: none\n"),
         L"-crf 25.0 -vcodec libx264 -acodec aac -b:a 160k"},
        {"codec name missing", probeText("  Stream #0:0: Video: \n" + aac), L"-crf 25.0 -vcodec libx264 -c:a copy"},
        // Lines that a file's own metadata text can make never start with
        // "Stream #": FFmpeg indents a value's later lines behind its key.
        {"metadata that names a stream",
         probeText("    comment         : x\n                    : Stream #0:5: Video: h264\n"
                   "  Stream #0:0: Video: vp6f, yuv420p\n"),
         L"-crf 25.0 -vcodec libx264"},
        // A forged line can only turn a copy into an encode.
        {"a forged stream line beside a real one",
         probeText("  Stream #0:0: Video: h264, yuv420p\nStream #0:0: Video: vp6f\n" + aac),
         L"-crf 25.0 -vcodec libx264 -c:a copy"},
        {"two audio streams, one not copyable",
         probeText(h264 + aac + "  Stream #0:2: Audio: speex, 16000 Hz, mono\n"),
         L"-c:v copy -acodec aac -b:a 160k"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The two calls are chained exactly as the engine uses them: the probe text becomes
        // streams, and the streams become options.
        EXPECT_EQ(engine::streamOptions(kPreset, engine::streamsFromProbe(c.captured)), c.options);
    }
}

// Only a string whose first field is exactly "per-file" and which has exactly three '|'-separated
// fields is per-file. Empty halves are allowed, while a leading space, two fields or four fields
// give no preset.
TEST(StreamChoice, OnlyTheMarkedFormIsPerFile) {
    struct Case {
        const wchar_t* parameters;
        std::optional<std::pair<std::wstring, std::wstring>> halves;
    };
    const Case cases[] = {
        {L"per-file|-crf 25.0|-acodec aac", std::pair{L"-crf 25.0", L"-acodec aac"}},
        {L"per-file||", std::pair{L"", L""}},
        {L"-crf 25.0 -vcodec libx264", std::nullopt},
        {L"per-file|-crf 25.0", std::nullopt},
        {L"per-file|a|b|c", std::nullopt},
        {L" per-file|a|b", std::nullopt},
        {L"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.parameters)));
        const auto preset = engine::perFilePreset(c.parameters);
        // The check is an ASSERT because the lines below dereference both optionals.
        ASSERT_EQ(preset.has_value(), c.halves.has_value());
        if (preset) {
            EXPECT_EQ(preset->videoEncode, c.halves->first);
            EXPECT_EQ(preset->audioEncode, c.halves->second);
        }
    }
    // Any other preset reaches the converter as it stands, whatever the source.
    const std::wstring fixed = L"-crf 35.0 -vcodec libx264";
    // The probe text here holds no stream at all, which for a per-file preset would mean encoding
    // everything; a fixed preset still comes back unchanged.
    EXPECT_EQ(engine::fileParameters(fixed, engine::streamsFromProbe(probeText(""))), fixed);
}

}  // namespace
