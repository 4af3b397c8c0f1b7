/*
 * Turns an FFmpeg-style argument list into a CommandLine. Each argument is a file name, one of the
 * converter's own options listed in kHandlers, or an AVOption looked up in FFmpeg's codec, format,
 * scale and resample classes. parseCommandLine walks the list once. File options collect in a
 * pending FileOptions until the next -i or output name takes them over, while global options
 * change the CommandLine at once. The first refusal stops the walk and returns an error code with
 * FFmpeg's message. Legacy option and encoder names are translated through the rename tables, both
 * when options are checked and when they are stored.
 */
#include "converter/Options.h"

#include "converter/Ffmpeg.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <utility>

namespace mirovex {
namespace {

// Names from older FFmpeg releases, as preset strings of their time carry
// them, and the option of today that does the same thing.
constexpr std::pair<std::string_view, std::string_view> kRenamedOptions[] = {
    {"rc_lookahead", "rc-lookahead"},
    {"directpred", "direct-pred"},
    {"aq_mode", "aq-mode"},
    {"aq_strength", "aq-strength"},
    {"psy_rd", "psy-rd"},
    {"b_pyramid", "b-pyramid"},
    {"mixed_refs", "mixed-refs"},
    {"fast_pskip", "fast-pskip"},
    {"ab", "b:a"},
    {"vb", "b:v"},
};

// Encoders FFmpeg has dropped; the native encoder makes the same format.
constexpr std::pair<std::string_view, std::string_view> kRenamedEncoders[] = {
    {"libvo_aacenc", "aac"},
    {"libfaac", "aac"},
    {"libaacplus", "aac"},
};

// For "c:v:0" the base name is "c", and specifierOf gives everything after the first colon, "v:0",
// or an empty view when there is no colon.
std::string_view baseName(std::string_view opt) { return opt.substr(0, opt.find(':')); }
std::string_view specifierOf(std::string_view opt) {
    const auto colon = opt.find(':');
    return colon == std::string_view::npos ? std::string_view() : opt.substr(colon + 1);
}

// Empty text counts as not numeric, so isValidSpecifier refuses "v:" and parseInteger refuses ""
// and a lone "-".
bool allDigits(std::string_view s) {
    if (s.empty())
        return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

enum class Scope { Global, File };
enum class Arg { None, Required };

// One of the converter's own options. It records whether the option consumes the next argument,
// whether it acts on the whole run or on the file being described, and whether a ":spec" suffix is
// allowed; without takesSpecifier, parseCommandLine refuses any suffix.
struct Handler {
    std::string_view name;
    Arg arg;
    Scope scope;
    bool takesSpecifier;
};

// The options the converter handles itself; every other "-name value" is an
// AVOption of one of the libraries.
constexpr Handler kHandlers[] = {
    {"y", Arg::None, Scope::Global, false},          {"n", Arg::None, Scope::Global, false},
    {"hide_banner", Arg::None, Scope::Global, false}, {"nostdin", Arg::None, Scope::Global, false},
    {"stdin", Arg::None, Scope::Global, false},       {"stats", Arg::None, Scope::Global, false},
    {"nostats", Arg::None, Scope::Global, false},     {"loglevel", Arg::Required, Scope::Global, false},
    {"v", Arg::Required, Scope::Global, false},       {"i", Arg::Required, Scope::File, false},
    {"f", Arg::Required, Scope::File, false},         {"c", Arg::Required, Scope::File, true},
    {"codec", Arg::Required, Scope::File, true},      {"vcodec", Arg::Required, Scope::File, false},
    {"acodec", Arg::Required, Scope::File, false},    {"vn", Arg::None, Scope::File, false},
    {"an", Arg::None, Scope::File, false},            {"sn", Arg::None, Scope::File, false},
    {"dn", Arg::None, Scope::File, false},            {"vf", Arg::Required, Scope::File, false},
    {"af", Arg::Required, Scope::File, false},        {"filter", Arg::Required, Scope::File, true},
    {"r", Arg::Required, Scope::File, true},          {"s", Arg::Required, Scope::File, true},
    {"aspect", Arg::Required, Scope::File, true},     {"pix_fmt", Arg::Required, Scope::File, true},
    {"ar", Arg::Required, Scope::File, true},         {"ac", Arg::Required, Scope::File, true},
    {"t", Arg::Required, Scope::File, false},         {"metadata", Arg::Required, Scope::File, false},
};

// A linear search by base name; nullptr means the option is left to the libraries.
const Handler* findHandler(std::string_view name) {
    for (const Handler& h : kHandlers)
        if (h.name == name)
            return &h;
    return nullptr;
}

// Sets the error code and message on a default CommandLine; callers return it at once, so nothing
// parsed before the refusal reaches the caller.
ParsedCommandLine refuse(int err, std::string message) {
    ParsedCommandLine r;
    r.error = err;
    r.message = std::move(message);
    return r;
}

// Sets a per-type option ("-c:v x", "-vcodec x", "-c x") on the file.
void setCodec(FileOptions& file, std::string_view specifier, const std::string& value) {
    // An empty specifier sets both codecs, so "-c copy" copies video and audio alike. Only the
    // exact specifiers "v", "V" and "a" select one type; any other, such as "v:0", sets neither.
    const std::string name = modernEncoderName(value);
    if (specifier.empty() || specifier == "v" || specifier == "V")
        file.videoCodec = name;
    if (specifier.empty() || specifier == "a")
        file.audioCodec = name;
}

// Unlike setCodec, an empty specifier gives the chain to video only, so "-filter x" never reaches
// the audio graph.
void setFilters(FileOptions& file, std::string_view specifier, const std::string& value) {
    if (specifier.empty() || specifier == "v" || specifier == "V")
        file.videoFilters = value;
    if (specifier == "a")
        file.audioFilters = value;
}

// Applies one of our own options; false when its specifier makes no sense.
bool applyFileOption(FileOptions& file, std::string_view name, std::string_view specifier,
                     const std::string& value) {
    // Dispatches by base name and stores the value strings unparsed for stream setup to interpret.
    // -metadata, -sn and -dn match no branch here.
    if (name == "f")
        file.format = value;
    else if (name == "c" || name == "codec")
        setCodec(file, specifier, value);
    else if (name == "vcodec")
        setCodec(file, "v", value);
    else if (name == "acodec")
        setCodec(file, "a", value);
    else if (name == "vn")
        file.noVideo = true;
    else if (name == "an")
        file.noAudio = true;
    else if (name == "vf")
        setFilters(file, "v", value);
    else if (name == "af")
        setFilters(file, "a", value);
    else if (name == "filter")
        setFilters(file, specifier, value);
    else if (name == "r")
        file.frameRate = value;
    else if (name == "s")
        file.frameSize = value;
    else if (name == "aspect")
        file.aspect = value;
    else if (name == "pix_fmt")
        file.pixelFormat = value;
    else if (name == "ar")
        file.sampleRate = value;
    else if (name == "ac")
        file.channels = value;
    else if (name == "t")
        file.duration = value;
    return true;  // -sn and -dn: there are no such streams to drop
}

// Takes the value of an option that needs one: args[i + 1], and i moves past it.
std::optional<ParsedCommandLine> readValue(const std::vector<std::string>& args, size_t& i,
                                           const Handler* handler, std::string_view opt,
                                           std::string& value) {
    // An option from kHandlers that takes no argument consumes nothing. Any option not in
    // kHandlers is taken to need a value.
    if (handler && handler->arg != Arg::Required)
        return std::nullopt;
    const std::string_view name = baseName(opt);
    const std::string displayName(opt);
    // An option that nobody knows is reported as such, even without a value.
    // A renamed option is known by today's name less its own specifier
    // ("-ab" is "-b:a", an option named "b").
    if (!handler && !findLibraryOption(std::string(name)) &&
        !findLibraryOption(std::string(baseName(modernOptionName(name)))))
        return refuse(AVERROR_OPTION_NOT_FOUND,
                      "Unrecognized option '" + displayName +
                          "'.\nError splitting the argument list: Option not found");
    // This check runs after the lookup, so an unknown option given as the last argument is
    // reported as unknown rather than as missing its argument.
    if (i + 1 >= args.size())
        return refuse(AVERROR(EINVAL),
                      "Missing argument for option '" + displayName +
                          "'.\nError splitting the argument list: Invalid argument");
    // Pre-increments i so the caller's loop, which increments again, resumes after the value. For
    // "-f mp4 out.mp4" with i at "-f", value becomes "mp4" and the next iteration reads "out.mp4".
    value = args[++i];
    return std::nullopt;
}

std::optional<ParsedCommandLine> applyGlobalOption(CommandLine& line, std::string_view name,
                                                   const std::string& value) {
    // -y and -n set separate flags, so a line with both keeps both set. -stdin and -nostdin, like
    // -stats and -nostats, overwrite each other, so the last one given wins.
    if (name == "y")
        line.overwrite = true;
    else if (name == "n")
        line.neverOverwrite = true;
    else if (name == "hide_banner")
        line.hideBanner = true;
    else if (name == "nostdin")
        line.noStdin = true;
    else if (name == "stdin")
        line.noStdin = false;
    else if (name == "stats")
        line.stats = true;
    else if (name == "nostats")
        line.stats = false;
    else {  // -loglevel, -v
        // Only -loglevel and -v reach this branch; a later one replaces an earlier level.
        const auto level = parseLogLevel(value);
        if (!level)
            return refuse(AVERROR(EINVAL), "Invalid loglevel \"" + value + "\".");
        line.logLevel = *level;
    }
    return std::nullopt;
}

// An AVOption: by its own name, else by the name it has today. A renamed
// option may carry its own specifier ("-ab" is "-b:a").
AvOption libraryOption(std::string_view name, std::string_view specifier, const std::string& value) {
    // Called only for options readValue has already accepted, so one of the two lookups finds a
    // kind. The second lookup uses the base of today's name, so "-ab" (name "ab") becomes option
    // "b" with specifier "a". A specifier typed by the user wins over the one the rename carries.
    std::string libName(name);
    std::string libSpec(specifier);
    auto kind = findLibraryOption(libName);
    if (!kind) {
        const std::string modern = modernOptionName(name);
        libName = std::string(baseName(modern));
        if (libSpec.empty())
            libSpec = std::string(specifierOf(modern));
        kind = findLibraryOption(libName);
    }
    return AvOption{libName, libSpec, value, *kind};
}

}  // namespace

// An exact, case-sensitive match; the result may hold a specifier after a colon, as "b:a" does.
std::string modernOptionName(std::string_view name) {
    for (const auto& [old, now] : kRenamedOptions)
        if (old == name)
            return std::string(now);
    return std::string(name);
}

// Applied to every -c, -vcodec and -acodec value, so "-acodec libfaac" stores "aac"; "copy" and
// unknown names pass through unchanged.
std::string modernEncoderName(std::string_view name) {
    for (const auto& [old, now] : kRenamedEncoders)
        if (old == name)
            return std::string(now);
    return std::string(name);
}

// FAKE_OBJ searches a class without an allocated context, and CHILDREN also reaches the options of
// child classes. When several libraries share a name, the order decides the kind: codec first,
// then format, scale and resample.
std::optional<OptionKind> findLibraryOption(const std::string& name) {
    const int search = AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ;
    const AVClass* codec = avcodec_get_class();
    const AVClass* format = avformat_get_class();
    const AVClass* scale = sws_get_class();
    const AVClass* resample = swr_get_class();
    if (av_opt_find(&codec, name.c_str(), nullptr, 0, search))
        return OptionKind::Codec;
    if (av_opt_find(&format, name.c_str(), nullptr, 0, search))
        return OptionKind::Format;
    if (av_opt_find(&scale, name.c_str(), nullptr, 0, search))
        return OptionKind::Scale;
    if (av_opt_find(&resample, name.c_str(), nullptr, 0, search))
        return OptionKind::Resample;
    return std::nullopt;
}

// Accepts "", an index such as "2", a bare "v", "V" or "a", or a type, colon and index such as
// "a:1". It refuses "s", "v0" and "v:".
bool isValidSpecifier(std::string_view specifier) {
    if (specifier.empty() || allDigits(specifier))
        return true;
    const char type = specifier[0];
    if (type != 'v' && type != 'V' && type != 'a')
        return false;
    if (specifier.size() == 1)
        return true;
    return specifier[1] == ':' && allDigits(specifier.substr(2));
}

// The sign is removed before the digits are checked, so "+5", " 5" and "-" are all refused.
std::optional<int> parseInteger(std::string_view text, int min, int max) {
    const bool negative = !text.empty() && text[0] == '-';
    const std::string_view digits = negative ? text.substr(1) : text;
    if (digits.empty() || !allDigits(digits))
        return std::nullopt;
    // Accumulated towards the bound, so no digit string can overflow.
    const int64_t limit = negative ? -static_cast<int64_t>(min) : static_cast<int64_t>(max);
    int64_t value = 0;
    // With min 0 and max 100, "-5" gets limit 0 and fails at its first digit, while "250" passes 2
    // and 25 but fails at 250. With min INT_MIN the limit is 2147483648, which int64_t holds, so
    // "-2147483648" parses.
    for (const char c : digits) {
        value = value * 10 + (c - '0');
        if (value > limit)
            return std::nullopt;
    }
    const int64_t v = negative ? -value : value;
    // The loop bounds only one end of the range: with min 5, "3" passes the loop and is refused
    // here.
    if (v < min || v > max)
        return std::nullopt;
    return static_cast<int>(v);
}

// Expects a specifier that isValidSpecifier accepted. A number is compared with the output stream
// index, and a type letter (with "V" read as "v") with mediaType; "a:1" then also compares 1 with
// indexInType.
bool specifierMatches(std::string_view specifier, char mediaType, int streamIndex, int indexInType) {
    if (specifier.empty())
        return true;
    if (allDigits(specifier))
        return parseInteger(specifier, 0, INT_MAX) == streamIndex;
    const char type = specifier[0] == 'V' ? 'v' : specifier[0];
    if (type != mediaType)
        return false;
    if (specifier.size() == 1)
        return true;
    return parseInteger(specifier.substr(2), 0, INT_MAX) == indexInType;
}

std::optional<int> parseLogLevel(std::string_view text) {
    static constexpr std::pair<std::string_view, int> kLevels[] = {
        {"quiet", AV_LOG_QUIET},     {"panic", AV_LOG_PANIC}, {"fatal", AV_LOG_FATAL},
        {"error", AV_LOG_ERROR},     {"warning", AV_LOG_WARNING}, {"info", AV_LOG_INFO},
        {"verbose", AV_LOG_VERBOSE}, {"debug", AV_LOG_DEBUG}, {"trace", AV_LOG_TRACE},
    };
    // Names match exactly and in lower case; "INFO" falls through to the numeric parse and is
    // refused.
    for (const auto& [name, level] : kLevels)
        if (name == text)
            return level;
    // FFmpeg's levels run from -8 (quiet) to 56 (trace); a number is clamped there.
    if (const std::optional<int> n = parseInteger(text, INT_MIN, INT_MAX))
        return std::clamp(*n, AV_LOG_QUIET, AV_LOG_TRACE);
    // Reached for text that is neither a level name nor an int, such as "INFO" or "99999999999".
    return std::nullopt;
}

// Options before a file name belong to that file. pendingUsed records whether any file option has
// been seen since the last name, and it becomes trailingOptions at the end.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& args) {
    ParsedCommandLine result;
    CommandLine& line = result.line;
    FileOptions pending;
    bool pendingUsed = false;
    // A file name or "-i" takes the options given since the last one.
    auto takePending = [&](std::optional<FileOptions>& file, const std::string& path) {
        pending.path = path;
        file = std::move(pending);
        pending = FileOptions();
        pendingUsed = false;
    };

    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" is shorter than two characters, so it counts as a file name, as does any
        // argument that does not start with a dash.
        if (arg.size() < 2 || arg[0] != '-') {
            // A file name: the output (FFmpeg's syntax also reads "-" as one).
            if (line.output)
                return refuse(AVERROR(EINVAL), "mirovex writes one output file; '" + arg +
                                                   "' is a second one.");
            takePending(line.output, arg);
            continue;
        }

        const std::string_view opt = std::string_view(arg).substr(1);
        const std::string_view name = baseName(opt);
        const std::string_view specifier = specifierOf(opt);
        const Handler* handler = findHandler(name);
        std::string value;
        // readValue runs before the specifier check and may move i past the value; any refusal
        // from it is returned unchanged.
        if (auto refused = readValue(args, i, handler, opt, value))
            return std::move(*refused);
        // Every specifier must have a shape isValidSpecifier accepts, and options from kHandlers
        // without takesSpecifier refuse any suffix, so "-vcodec:v x" and "-y:0" fail here.
        if (!isValidSpecifier(specifier) || (handler && !handler->takesSpecifier && !specifier.empty()))
            return refuse(AVERROR(EINVAL), "Invalid stream specifier: " + std::string(specifier) + ".");

        // Global options apply at once wherever they appear, and they do not mark the pending file
        // options as used.
        if (handler && handler->scope == Scope::Global) {
            if (auto refused = applyGlobalOption(line, name, value))
                return std::move(*refused);
            continue;
        }
        // -i takes over the pending options, so in "-f flv -i in.flv" the -f belongs to the input;
        // a second -i is refused.
        if (handler && name == "i") {
            if (line.input)
                return refuse(AVERROR(EINVAL),
                              "mirovex reads one input file; '" + value + "' is a second one.");
            takePending(line.input, value);
            continue;
        }
        if (handler && name == "metadata") {
            // As FFmpeg: the key up to the first '=', the value after it.
            const size_t equals = value.find('=');
            if (equals == std::string::npos)
                return refuse(AVERROR(EINVAL), "No '=' character in metadata string " + value + ".");
            // "title=a=b" stores key "title" with value "a=b", and "key=" stores an empty value.
            pending.metadata.emplace_back(value.substr(0, equals), value.substr(equals + 1));
        }
        // Every file option, whether the converter's own or a library's, marks the pending set as
        // used.
        pendingUsed = true;
        if (handler)
            applyFileOption(pending, name, specifier, value);
        else
            pending.avOptions.push_back(libraryOption(name, specifier, value));
    }

    // True when options followed the last file name and so belong to no file; the parser itself
    // does not refuse them.
    line.trailingOptions = pendingUsed;
    return result;
}

}  // namespace mirovex
