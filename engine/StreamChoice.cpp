#include "engine/StreamChoice.h"

#include <algorithm>
#include <initializer_list>

namespace engine {
namespace {

constexpr std::string_view kStreamStart = "Stream #";

// The codec name after `kind` (": Video: ") in a stream line: up to the
// next space, comma or end of line.
std::string codecAfter(std::string_view line, size_t kindEnd) {
    const size_t end = line.find_first_of(" ,", kindEnd);
    return std::string(line.substr(kindEnd, end == std::string_view::npos ? line.size() - kindEnd : end - kindEnd));
}

// One line of the probe: a stream's kind and codec into `streams`. FFmpeg
// writes "  Stream #0:1[0x2](und): Audio: aac (LC) ..."; the part before the
// kind holds no ": ".
void readStreamLine(std::string_view line, ProbedStreams& streams) {
    const size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos || line.substr(start, kStreamStart.size()) != kStreamStart)
        return;
    const size_t kind = line.find(": ", start);
    if (kind == std::string_view::npos)
        return;
    const std::string_view rest = line.substr(kind + 2);
    for (auto [name, list] : {std::pair{std::string_view("Video: "), &streams.video},
                              std::pair{std::string_view("Audio: "), &streams.audio}}) {
        if (rest.substr(0, name.size()) == name) {
            list->push_back(codecAfter(line, kind + 2 + name.size()));
            streams.listed = true;
        }
    }
}

bool allOf(const std::vector<std::string>& codecs, std::initializer_list<std::string_view> copyable) {
    return std::all_of(codecs.begin(), codecs.end(), [&](const std::string& codec) {
        return std::find(copyable.begin(), copyable.end(), codec) != copyable.end();
    });
}

void appendOptions(std::wstring& options, const std::wstring& more) {
    if (more.empty())
        return;
    if (!options.empty())
        options += L' ';
    options += more;
}

}  // namespace

ProbedStreams streamsFromProbe(std::string_view captured) {
    ProbedStreams streams;
    size_t pos = 0;
    while (pos < captured.size()) {
        size_t end = captured.find_first_of("\r\n", pos);
        if (end == std::string_view::npos)
            end = captured.size();
        readStreamLine(captured.substr(pos, end - pos), streams);
        pos = end + 1;
    }
    return streams;
}

std::optional<PerFilePreset> perFilePreset(std::wstring_view parameters) {
    const std::wstring_view mark = kPerFileMark;
    if (parameters.substr(0, mark.size()) != mark)
        return std::nullopt;
    const std::wstring_view halves = parameters.substr(mark.size());
    const size_t bar = halves.find(L'|');
    if (bar == std::wstring_view::npos || halves.find(L'|', bar + 1) != std::wstring_view::npos)
        return std::nullopt;
    return PerFilePreset{std::wstring(halves.substr(0, bar)), std::wstring(halves.substr(bar + 1))};
}

std::wstring streamOptions(const PerFilePreset& preset, const ProbedStreams& streams) {
    std::wstring options;
    if (!streams.listed) {
        appendOptions(options, preset.videoEncode);
        appendOptions(options, preset.audioEncode);
        return options;
    }
    // Every stream of a kind must be copyable: the converter picks one of
    // them, and a line that a file's own text might have forged can then
    // only turn a copy into an encode, never the other way.
    if (!streams.video.empty())
        appendOptions(options, allOf(streams.video, {"h264"}) ? L"-c:v copy" : preset.videoEncode);
    if (!streams.audio.empty())
        appendOptions(options, allOf(streams.audio, {"aac", "mp3"}) ? L"-c:a copy" : preset.audioEncode);
    return options;
}

std::wstring fileParameters(const std::wstring& presetParams, const ProbedStreams& streams) {
    const std::optional<PerFilePreset> perFile = perFilePreset(presetParams);
    return perFile ? streamOptions(*perFile, streams) : presetParams;
}

}  // namespace engine
