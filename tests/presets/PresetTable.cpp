// preset_table.exe: the shipped preset table as JSON on standard output, so
// that the Python tests and the benches read the table the program offers
// instead of a copy of their own (tests/presets/preset_table.py reads it).
//
//   [{"name": ..., "parameters": ..., "video": ..., "audio": ...}, ...]
//
// "video" and "audio" are the encoding halves of a per-file row (null for a
// row of fixed options). Text outside ASCII is written as \uXXXX escapes, so
// the bytes are the same in every code page.
//
//   preset_table.exe <index> <probe text file>
//
// prints the options the engine gives the converter with preset <index> for
// a source whose probe printed that text (the per-file choice included).
#include "engine/StreamChoice.h"
#include "presets/VideoPreset.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace {

std::string json(std::wstring_view text) {
    std::string out = "\"";
    for (const wchar_t c : text) {
        if (c == L'"' || c == L'\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            out += escape;
        }
    }
    return out + "\"";
}

}  // namespace

int printFileOptions(const FlvMp4& family, const wchar_t* index, const wchar_t* probeFile) {
    std::ifstream file(probeFile, std::ios::binary);
    if (!file)
        return 1;
    const std::string captured((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::wstring options = engine::fileParameters(family.presetParameters(std::wcstol(index, nullptr, 10)),
                                                        engine::streamsFromProbe(captured));
    const std::string text = json(options);
    std::printf("%s\n", text.substr(1, text.size() - 2).c_str());
    return 0;
}

int wmain(int argc, wchar_t** argv) {
    const FlvMp4 family;
    if (argc == 3)
        return printFileOptions(family, argv[1], argv[2]);
    std::string out = "[";
    for (int i = 0; i < family.presetCount(); ++i) {
        const std::wstring parameters = family.presetParameters(i);
        const std::optional<engine::PerFilePreset> perFile = engine::perFilePreset(parameters);
        out += i ? ",\n " : "";
        out += "{\"name\": " + json(family.presetName(i)) + ", \"parameters\": " + json(parameters);
        out += ", \"video\": " + (perFile ? json(perFile->videoEncode) : "null");
        out += ", \"audio\": " + (perFile ? json(perFile->audioEncode) : "null") + "}";
    }
    out += "]\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
