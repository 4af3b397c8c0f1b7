/*
 * Tests the converter's command-line parsing against FFmpeg's conventions: the six shipped
 * presets, the exact refusal messages, where global and per-file options may stand, metadata,
 * legacy option and encoder names, stream specifiers, log levels and integer ranges. split turns a
 * line into arguments the way a command line without quoting would; kPresets holds the
 * application's preset rows, built once when the test program loads, so the preset tests see the
 * same text as the converter does.
 */
#include "converter/Options.h"
#include "engine/StreamChoice.h"
#include "presets/VideoPreset.h"
#include "win/Text.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

namespace {

using mirovex::OptionKind;
using mirovex::parseCommandLine;

// Splits on single spaces and skips the empty pieces that runs of spaces leave: "a  b" gives {"a",
// "b"}; quotes stay literal characters, so an argument with a space must be passed as a vector
// instead.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t next = text.find(' ', pos);
        const size_t end = next == std::string::npos ? text.size() : next;
        if (end > pos)
            out.push_back(text.substr(pos, end - pos));
        // Stepping past the space ends the loop once `end` reaches the text's size.
        pos = end + 1;
    }
    return out;
}

// The shipped table, as the application hands it to the converter: the
// per-file row as it stands for a source whose streams it must all encode.
std::vector<std::string> presetOptions() {
    const FlvMp4 family;
    std::vector<std::string> out;
    for (int i = 0; i < family.presetCount(); ++i)
        out.push_back(win::toUtf8(engine::fileParameters(family.presetParameters(i), engine::ProbedStreams())));
    return out;
}

const std::vector<std::string> kPresets = presetOptions();

// The application's converting command: -y -i <in> <preset> <out>.
TEST(Options, EveryPresetParsesWithLegacyNamesMapped) {
    // The family must still have six presets; the other tests index into this list.
    ASSERT_EQ(kPresets.size(), 6u);
    for (const std::string& preset : kPresets) {
        SCOPED_TRACE(preset);
        auto args = split("-y -i in.flv " + preset + " out.mp4");
        const auto parsed = parseCommandLine(args);
        ASSERT_EQ(parsed.error, 0) << parsed.message;
        ASSERT_TRUE(parsed.line.input && parsed.line.output);
        EXPECT_TRUE(parsed.line.overwrite);
        EXPECT_EQ(parsed.line.input->path, "in.flv");
        EXPECT_EQ(parsed.line.output->path, "out.mp4");
        EXPECT_EQ(parsed.line.output->videoCodec, "libx264");
        EXPECT_EQ(parsed.line.output->audioCodec, "aac");
        EXPECT_EQ(parsed.line.output->sampleRate, "48000");
        // The output is the last argument, so no option follows it.
        EXPECT_FALSE(parsed.line.trailingOptions);
        bool lookahead = false;
        // rc_lookahead must come out under its modern name rc-lookahead, and never under the old
        // one.
        for (const auto& o : parsed.line.output->avOptions) {
            EXPECT_NE(o.name, "rc_lookahead");
            if (o.name == "rc-lookahead")
                lookahead = true;
        }
        EXPECT_TRUE(lookahead);
    }
}

TEST(Options, PresetFourKeepsEveryOptionWithItsSpecifier) {
    const auto parsed = parseCommandLine(split(std::string("-i a.flv ") + kPresets[4] + " b.mp4"));
    ASSERT_EQ(parsed.error, 0);
    const auto& out = *parsed.line.output;
    EXPECT_EQ(out.format, "mp4");
    EXPECT_EQ(out.frameRate, "29.97");
    EXPECT_EQ(out.videoFilters, "scale=704:384");
    EXPECT_EQ(out.aspect, "16:9");
    EXPECT_EQ(out.channels, "2");
    struct Want {
        const char* name;
        const char* specifier;
        const char* value;
    };
    const Want wants[] = {{"b", "v", "1250k"},      {"b", "a", "112k"},   {"maxrate", "", "1500k"},
                          {"me_method", "", "umh"},  {"partitions", "", "+parti4x4+parti8x8+partp8x8+partb8x8"},
                          {"direct-pred", "", "3"}, {"level", "", "30"},  {"rc-lookahead", "", "50"}};
    for (const Want& w : wants) {
        bool found = false;
        // An entry counts only when its name, specifier, value and kind all match; one such entry
        // among the options is enough.
        for (const auto& o : out.avOptions)
            found = found || (o.name == w.name && o.specifier == w.specifier && o.value == w.value &&
                              o.kind == OptionKind::Codec);
        EXPECT_TRUE(found) << w.name << ":" << w.specifier;
    }
}

TEST(Options, RefusalsInFfmpegsWords) {
    struct Case {
        const char* line;
        const char* message;
    };
    // The messages must match FFmpeg's wording character for character; a second input or output
    // is refused with the converter's own message, since it reads one file and writes one.
    const Case cases[] = {
        {"-i a.flv -bogus 1 b.mp4", "Unrecognized option 'bogus'.\nError splitting the argument list: Option not found"},
        {"-i a.flv -crf", "Missing argument for option 'crf'.\nError splitting the argument list: Invalid argument"},
        {"-i a.flv -b:x 1k b.mp4", "Invalid stream specifier: x."},
        {"-i a.flv -loglevel loud b.mp4", "Invalid loglevel \"loud\"."},
        {"-i a.flv -i c.flv b.mp4", "mirovex reads one input file; 'c.flv' is a second one."},
        {"-i a.flv b.mp4 c.mp4", "mirovex writes one output file; 'c.mp4' is a second one."},
        {"-i a.flv -metadata title b.mp4", "No '=' character in metadata string title."},
        {"-i a.flv -metadata:s:a title=x b.mp4", "Invalid stream specifier: s:a."},
    };
    for (const Case& c : cases) {
        const auto parsed = parseCommandLine(split(c.line));
        EXPECT_LT(parsed.error, 0) << c.line;
        EXPECT_EQ(parsed.message, c.message) << c.line;
    }
}

TEST(Options, GlobalOptionsAnywhereAndFileOptionsBeforeTheirFile) {
    // Global options (-hide_banner, -nostdin, -v, -n) are taken anywhere, even after the output,
    // while -threads before -i belongs to the input, and -vn, -c:a and -b:a before b.mp4 belong to
    // the output.
    const auto parsed = parseCommandLine(
        split("-threads 2 -i a.flv -hide_banner -vn -c:a aac -b:a 64k b.mp4 -nostdin -v error -n"));
    ASSERT_EQ(parsed.error, 0) << parsed.message;
    const auto& line = parsed.line;
    EXPECT_TRUE(line.hideBanner);
    EXPECT_TRUE(line.noStdin);
    EXPECT_TRUE(line.neverOverwrite);
    // "error" is log level 16, as the log-level table below also checks.
    EXPECT_EQ(line.logLevel, 16);
    ASSERT_EQ(line.input->avOptions.size(), 1u);
    EXPECT_EQ(line.input->avOptions[0].name, "threads");
    EXPECT_TRUE(line.output->noVideo);
    EXPECT_EQ(line.output->audioCodec, "aac");
    EXPECT_TRUE(line.output->videoCodec.empty());
    EXPECT_FALSE(line.trailingOptions);

    // A per-file option after the output file has no file left to apply to, which the parse
    // reports as trailing options.
    const auto trailing = parseCommandLine(split("-i a.flv b.mp4 -crf 20"));
    EXPECT_TRUE(trailing.line.trailingOptions);
}

// -metadata key=value as FFmpeg takes it: the key up to the first '=', the
// rest the value, whatever it holds; in order, so the last one counts.
TEST(Options, MetadataIsKeyUpToTheFirstEqualsSign) {
    // "title=a=b;\"c\"" splits at its first '=' into key "title" and value a=b;"c"; "comment="
    // gives an empty value and "=x" an empty key.
    const auto parsed = parseCommandLine(
        split("-i a.flv -metadata creation_time=2011-05-06T07:08:09.987654Z -metadata title=a=b;\"c\" "
              "-metadata comment= -metadata =x b.mp4"));
    ASSERT_EQ(parsed.error, 0) << parsed.message;
    using Entry = std::pair<std::string, std::string>;
    EXPECT_EQ(parsed.line.output->metadata,
              (std::vector<Entry>{{"creation_time", "2011-05-06T07:08:09.987654Z"}, {"title", "a=b;\"c\""},
                                  {"comment", ""}, {"", "x"}}));
    EXPECT_FALSE(parsed.line.trailingOptions);
}

TEST(Options, ProbeHasAnInputAndNoOutput) {
    // Passed as a vector because split would cut the path at its space.
    const auto parsed = parseCommandLine({"-i", "C:\\v\\a b.flv"});
    ASSERT_EQ(parsed.error, 0);
    EXPECT_EQ(parsed.line.input->path, "C:\\v\\a b.flv");
    EXPECT_FALSE(parsed.line.output);
}

// The legacy bitrate names: "-vb" is "b" of the video streams; "-ab" is
// libavcodec's own audio-only option, which only audio encoders take.
TEST(Options, LegacyBitrateNamesAreTakenWithTheirSpecifier) {
    const auto parsed = parseCommandLine(split("-i a.flv -ab 128k -vb 800k b.mp4"));
    ASSERT_EQ(parsed.error, 0) << parsed.message;
    ASSERT_TRUE(parsed.line.output);
    std::vector<std::string> taken;
    for (const auto& o : parsed.line.output->avOptions)
        taken.push_back(o.name + ":" + o.specifier + "=" + o.value);
    // -ab is kept under its own name with no specifier, while -vb becomes b with the specifier v;
    // the entries keep the command line's order.
    EXPECT_EQ(taken, (std::vector<std::string>{"ab:=128k", "b:v=800k"}));
}

TEST(Options, LegacyNames) {
    const std::pair<const char*, const char*> options[] = {
        {"rc_lookahead", "rc-lookahead"}, {"directpred", "direct-pred"}, {"ab", "b:a"},
        {"crf", "crf"},                   {"me_method", "me_method"},
    };
    // A name with no legacy form passes through unchanged, as "crf" and "me_method" show.
    for (const auto& [old, now] : options)
        EXPECT_EQ(mirovex::modernOptionName(old), now);
    const std::pair<const char*, const char*> encoders[] = {
        {"libvo_aacenc", "aac"}, {"libfaac", "aac"}, {"libx264", "libx264"}, {"aac", "aac"}};
    for (const auto& [old, now] : encoders)
        EXPECT_EQ(mirovex::modernEncoderName(old), now);
}

TEST(Options, StreamSpecifiers) {
    struct Case {
        const char* specifier;
        char type;
        int index;
        int inType;
        bool match;
    };
    // A bare number is matched against the stream's index and a type with a number against its
    // index within that type, so "1" matches index 1 and "a:1" does not match the first audio
    // stream; an upper-case type letter matches too.
    const Case cases[] = {
        {"", 'v', 0, 0, true},  {"v", 'v', 0, 0, true},  {"v", 'a', 1, 0, false},
        {"a", 'a', 1, 0, true}, {"V", 'v', 0, 0, true},  {"1", 'a', 1, 0, true},
        {"0", 'a', 1, 0, false}, {"a:0", 'a', 1, 0, true}, {"a:1", 'a', 1, 0, false},
        // Digit strings past any int's range match no stream (once undefined).
        {"99999999999999999999", 'v', 0, 0, false}, {"a:4294967296", 'a', 1, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mirovex::specifierMatches(c.specifier, c.type, c.index, c.inType), c.match) << c.specifier;
    // An unknown type, a type with nothing after the colon, a non-numeric index and the type "s"
    // are all refused as specifiers.
    for (const char* bad : {"x", "v:", "a:b", "s"})
        EXPECT_FALSE(mirovex::isValidSpecifier(bad)) << bad;
}

TEST(Options, LogLevels) {
    // Numbers outside the range are clamped to its ends, so "1000" gives 56 and "-50" gives -8,
    // while a digit string too long to read and text with a suffix are refused.
    const std::pair<const char*, int> cases[] = {
        {"quiet", -8}, {"error", 16}, {"warning", 24}, {"info", 32}, {"debug", 48}, {"40", 40}, {"-8", -8},
        {"1000", 56}, {"-50", -8}};
    for (const auto& [text, level] : cases)
        EXPECT_EQ(mirovex::parseLogLevel(text), level) << text;
    for (const char* bad : {"loud", "", "-", "99999999999999999999", "4x"})
        EXPECT_FALSE(mirovex::parseLogLevel(bad)) << bad;
}

TEST(Options, IntegersAreParsedWithinTheirRange) {
    struct Case {
        const char* text;
        int min, max;
        std::optional<int> value;
    };
    // Only plain decimal digits with an optional minus are accepted: leading zeros are fine, but a
    // '+', a space, a suffix or a decimal point is refused, as is any value outside [min, max],
    // including ones past the range of int.
    const Case cases[] = {
        {"48000", 1, 1000000, 48000},   {"1000000", 1, 1000000, 1000000}, {"1000001", 1, 1000000, {}},
        {"0", 1, 1000000, {}},          {"-5", -10, 10, -5},               {"-11", -10, 10, {}},
        {"2147483647", INT_MIN, INT_MAX, INT_MAX}, {"2147483648", INT_MIN, INT_MAX, {}},
        {"-2147483648", INT_MIN, INT_MAX, INT_MIN}, {"-2147483649", INT_MIN, INT_MAX, {}},
        {"000000000000000000000042", 0, 100, 42},   {"99999999999999999999999999", 0, INT_MAX, {}},
        {"", 0, 10, {}}, {"-", -10, 10, {}}, {"+4", 0, 10, {}}, {" 4", 0, 10, {}}, {"4k", 0, 10, {}},
        {"4.0", 0, 10, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mirovex::parseInteger(c.text, c.min, c.max), c.value) << c.text;
}

}  // namespace
