#include "engine/StreamChoice.h"
#include "presets/VideoPreset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

namespace {

// The one pinned copy of the shipped table: the names exactly as users see
// them and the five fixed option strings exactly as the converter gets them,
// typed out whole here so that a slip in the split literals of the table
// shows up. Every other test and bench reads the table itself. How the
// converter reads each string is checked in the converter's tests.
struct ExpectedRow {
    std::wstring_view name;
    std::wstring_view parameters;
};

constexpr ExpectedRow kExpected[] = {
    {L"MPEG-4 H.264 video (high quality)",
     L"-crf 35.0 -vcodec libx264 -acodec libvo_aacenc -ar 48000 -b:a 128k -coder 1 -rc_lookahead 50 -threads 0"},
    {L"MPEG-4 H.264 video (super high quality)",
     L"-crf 15.0 -vcodec libx264 -acodec libvo_aacenc -ar 48000 -b:a 192k -coder 1 -rc_lookahead 60 -threads 0"},
    {L"MPEG-4 H.264 video (very high quality)",
     L"-crf 25.0 -vcodec libx264 -acodec libvo_aacenc -ar 48000 -b:a 160k -coder 1 -rc_lookahead 60 -threads 0"},
    {L"MP4 Fullscreen",
     L"-f mp4 -r 29.97 -vcodec libx264 -vf scale=640:480 -aspect 4:3 -b:v 1250k -maxrate 1500k -bufsize 4M -bt 256k -refs 1 -bf 3 -coder 1 -me_method umh -me_range 16 -subq 7 -partitions +parti4x4+parti8x8+partp8x8+partb8x8 -g 250 -keyint_min 25 -level 30 -qmin 10 -qmax 51 -qcomp 0.6 -trellis 2 -sc_threshold 40 -i_qfactor 0.71 -b_strategy 2 -qdiff 4 -direct-pred 3 -wpredp 2 -rc_lookahead 50 -acodec libvo_aacenc -b:a 112k -ar 48000 -ac 2"},
    {L"MP4 Widescreen",
     L"-f mp4 -r 29.97 -vcodec libx264 -vf scale=704:384 -b:v 1250k -aspect 16:9 -maxrate 1500k -bufsize 4M -bt 256k -refs 1 -bf 3 -coder 1 -me_method umh -me_range 16 -subq 7 -partitions +parti4x4+parti8x8+partp8x8+partb8x8 -g 250 -keyint_min 25 -level 30 -qmin 10 -qmax 51 -qcomp 0.6 -trellis 2 -sc_threshold 40 -i_qfactor 0.71 -b_strategy 2 -qdiff 4 -direct-pred 3 -wpredp 2 -rc_lookahead 50 -acodec libvo_aacenc -b:a 112k -ar 48000 -ac 2"},
};
constexpr std::wstring_view kPerFileName = L"MPEG-4, original video and audio (no re-encoding)";

// The shipped strings are 103, 433 and 434 characters long: a check of the
// typing above, so that the comparison below compares with the right text.
static_assert(kExpected[0].parameters.size() == 103 && kExpected[1].parameters.size() == 103 &&
              kExpected[2].parameters.size() == 103);
static_assert(kExpected[3].parameters.size() == 433 && kExpected[4].parameters.size() == 434);

TEST(FlvMp4, OffersTheFiveFixedPresetsInOrderThenThePerFileOne) {
    std::unique_ptr<VideoPreset> family = std::make_unique<FlvMp4>();
    ASSERT_EQ(family->presetCount(), static_cast<int>(std::size(kExpected)) + 1);
    for (int index = 0; index < static_cast<int>(std::size(kExpected)); ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(family->presetName(index), kExpected[index].name);
        EXPECT_EQ(family->presetParameters(index), kExpected[index].parameters);
        EXPECT_FALSE(engine::perFilePreset(family->presetParameters(index)));
    }
    EXPECT_EQ(family->presetName(5), kPerFileName);
}

std::vector<std::wstring> words(std::wstring_view text) {
    std::vector<std::wstring> out;
    for (size_t pos = 0; pos < text.size();) {
        const size_t end = std::min(text.find(L' ', pos), text.size());
        if (end > pos)
            out.emplace_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

// What the last row cannot copy it encodes as row 2 does: its two halves
// hold row 2's options between them, each option with its own kind.
TEST(FlvMp4, ThePerFilePresetEncodesWithRowTwosOptions) {
    const FlvMp4 family;
    const auto perFile = engine::perFilePreset(family.presetParameters(5));
    ASSERT_TRUE(perFile);
    const std::vector<std::wstring> video = words(perFile->videoEncode);
    const std::vector<std::wstring> audio = words(perFile->audioEncode);
    EXPECT_EQ(video, (std::vector<std::wstring>{L"-crf", L"25.0", L"-vcodec", L"libx264", L"-coder", L"1",
                                                 L"-rc_lookahead", L"60", L"-threads", L"0"}));
    EXPECT_EQ(audio, (std::vector<std::wstring>{L"-acodec", L"libvo_aacenc", L"-ar", L"48000", L"-b:a", L"160k"}));
    std::vector<std::wstring> both = video;
    both.insert(both.end(), audio.begin(), audio.end());
    std::vector<std::wstring> rowTwo = words(family.presetParameters(2));
    std::sort(both.begin(), both.end());
    std::sort(rowTwo.begin(), rowTwo.end());
    EXPECT_EQ(both, rowTwo);
}

TEST(FlvMp4, OutputExtensionIsMp4WithoutDot) {
    FlvMp4 family;
    EXPECT_STREQ(family.outputExtension(), L"mp4");
}

// A family whose table ends after `rows` rows, or has none at all.
class TestFamily : public VideoPreset {
public:
    explicit TestFamily(const PresetEntry* table) : VideoPreset(table) {}
    const wchar_t* outputExtension() const override { return L"tst"; }
};

TEST(VideoPreset, IndexesOutsideTheTableGiveEmptyText) {
    FlvMp4 family;
    for (int index : {-1, -1000, 6, 7, 1 << 30}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(family.presetName(index), L"");
        EXPECT_EQ(family.presetParameters(index), L"");
    }
}

TEST(VideoPreset, FamilyWithoutTableOffersNothing) {
    TestFamily family(nullptr);
    EXPECT_EQ(family.presetCount(), 0);
    for (int index : {-1, 0, 1}) {
        EXPECT_EQ(family.presetName(index), L"");
        EXPECT_EQ(family.presetParameters(index), L"");
    }
}

TEST(VideoPreset, TheNameColumnAloneEndsTheTable) {
    // A row with a name but no parameters still counts; the row after the
    // first null name is never reached.
    static const PresetEntry table[] = {
        {L"only", nullptr},
        {nullptr, L"ignored"},
        {L"hidden", L"-x"},
        {nullptr, nullptr},
    };
    TestFamily family(table);
    EXPECT_EQ(family.presetCount(), 1);
    EXPECT_EQ(family.presetName(0), L"only");
    EXPECT_EQ(family.presetParameters(0), L"");
    EXPECT_EQ(family.presetName(2), L"");
}

}  // namespace
