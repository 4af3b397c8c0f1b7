// The per-file preset: options that depend on what a source holds. Each
// stream that MP4 holds unchanged (H.264 video; AAC or MP3 audio) is copied,
// every other one is encoded with the options the preset gives for its kind.
// Such a preset's option string reads
//
//   "per-file|<options that encode video>|<options that encode audio>"
//
// and the engine turns it into plain converter options for each source, from
// the stream lines of that source's probe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

constexpr wchar_t kPerFileMark[] = L"per-file|";

// What the probe's text says of the source's streams: the codec names of
// its video and audio streams, in the probe's order.
struct ProbedStreams {
    bool listed = false;  // the probe listed at least one video or audio stream
    std::vector<std::string> video;
    std::vector<std::string> audio;
};

// The streams of the converter's "Stream #0:N...: Video: <codec> ..." and
// "...: Audio: <codec> ..." lines. Only lines that begin so count: a line
// made by a file's own metadata text starts otherwise.
ProbedStreams streamsFromProbe(std::string_view captured);

// The two halves of a per-file preset; nothing for any other option string.
struct PerFilePreset {
    std::wstring videoEncode;
    std::wstring audioEncode;
};
std::optional<PerFilePreset> perFilePreset(std::wstring_view parameters);

// The converter's options for one source: "-c:v copy" where every video
// stream is H.264, "-c:a copy" where every audio stream is AAC or MP3, the
// preset's encoding options for a kind otherwise, nothing for a kind the
// source lacks. A probe that listed no stream cannot tell: both encode.
std::wstring streamOptions(const PerFilePreset& preset, const ProbedStreams& streams);

// The options a source is converted with: `presetParams` as they stand, or
// for a per-file preset its options for these streams.
std::wstring fileParameters(const std::wstring& presetParams, const ProbedStreams& streams);

}  // namespace engine
