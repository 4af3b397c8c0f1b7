#include "engine/OutputParsing.h"

#include "engine/Trace.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

int32_t parseTime(const std::string& text) {
    // The converter writes a time before the start with one sign in front
    // ("-00:00:02.60"): read field by field it would count as 3 s, and
    // "-01:00:00.00" as a quotient past every bound. Nothing is done yet.
    if (const size_t first = text.find_first_not_of(" \t"); first != std::string::npos && text[first] == '-')
        return 0;
    // Fields as successive reads up to ':': "1:2:3:" has three fields, "1::3"
    // three with an empty middle one, "" none.
    std::vector<std::string> fields;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t colon = text.find(':', pos);
        if (colon == std::string::npos) {
            fields.push_back(text.substr(pos));
            break;
        }
        fields.push_back(text.substr(pos, colon - pos));
        pos = colon + 1;
    }
    if (fields.size() != 3)
        return 0;
    const double h = atof(fields[0].c_str());
    const double m = atof(fields[1].c_str());
    const double s = atof(fields[2].c_str());
    const double sum = h * 3600.0 + m * 60.0 + s + 0.5;
    // Converting a value outside int64's range (or not a number) is undefined.
    if (!(std::fabs(sum) < 9.2e18))
        return 0;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(sum))));
}

namespace engine {

namespace {

// parseTime of the text between `key` and the first `end` after it.
int32_t fieldTime(const std::string& text, const char* key, size_t keyLength, char end) {
    size_t start = text.find(key);
    if (start == std::string::npos)
        return 0;
    size_t stop = text.find(end, start + keyLength);
    if (stop == std::string::npos)
        return 0;
    return parseTime(text.substr(start + keyLength, stop - start - keyLength));
}

}  // namespace

int32_t durationFromProbe(const std::string& text) { return fieldTime(text, "Duration:", 9, ','); }

int32_t firstRecordTime(const std::string& text) { return fieldTime(text, "time=", 5, ' '); }

double recordSpeed(std::string_view text) {
    constexpr std::string_view key = "speed=";
    const size_t at = text.rfind(key);
    if (at == std::string_view::npos)
        return 0;
    // FFmpeg pads the figure to four places: "speed=0.98x", "speed= 112x".
    std::string figure(text.substr(at + key.size(), 32));
    const size_t start = figure.find_first_not_of(' ');
    if (start == std::string::npos)
        return 0;
    const char* begin = figure.c_str() + start;
    char* end = nullptr;
    const double value = strtod(begin, &end);
    if (end == begin || *end != 'x' || !(value > 0) || !(value < 1e9))
        return 0;
    return value;
}

int32_t percentOf(int32_t seconds, int32_t duration) {
    const double quotient =
        static_cast<double>(static_cast<uint32_t>(seconds)) * 100.0 / static_cast<uint32_t>(duration);
    if (quotient >= 2147483648.0)
        return -1;
    return static_cast<int32_t>(quotient);
}

bool LineAccumulator::append(const std::string& chunk) {
    text_ += chunk;
    if (text_.size() > kLimit)
        text_.erase(0, text_.size() - kLimit);
    if (text_.empty())
        return false;
    const char last = text_.back();
    return last == '\r' || last == '\n';
}

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool startsWith(std::string_view text, std::string_view head) { return text.substr(0, head.size()) == head; }

bool startsWithAny(std::string_view text, std::initializer_list<std::string_view> heads) {
    for (std::string_view head : heads)
        if (startsWith(text, head))
            return true;
    return false;
}

constexpr std::string_view kConversionFailed = "Conversion failed!";

// What an encoder prints as it opens and as it closes: never the cause.
bool isEncoderNote(std::string_view line) {
    if (!startsWith(line, "["))
        return false;
    const size_t context = line.find(" @ ");
    const size_t close = line.find("] ");
    if (context == std::string_view::npos || close == std::string_view::npos || context > close)
        return false;
    const std::string_view note = line.substr(close + 2);
    return startsWithAny(note, {"frame I:", "frame P:", "frame B:", "consecutive B-frames", "mb I ", "mb P ", "mb B ",
                                "8x8 transform", "coded y,", "i16 ", "i8 ", "i4 ", "i8c ", "Weighted P-Frames",
                                "ref P L", "ref B L", "kb/s:", "final ratefactor", "direct mvs", "Qavg:",
                                "using cpu capabilities", "profile ", "264 - core", "frames left in the queue"}) ||
           note.find(" frames left in the queue") != std::string_view::npos;
}

}  // namespace

bool isMessageLine(std::string_view line) {
    // FFmpeg indents what describes: the banner's details, metadata, streams.
    if (line.empty() || isBlank(line.front()))
        return false;
    line = trimmed(line);
    if (line.empty() || line.find("time=") != std::string_view::npos || startsWithAny(line, {"frame=", "size="}))
        return false;
    if (startsWithAny(line, {"Input #", "Output #", "Stream mapping:", "Press [q]", "video:", "ffmpeg version",
                             "mirovex version", "[q] command received", "Exiting normally", kConversionFailed,
                             // the probe's own end: it names no output on purpose
                             "At least one output file must be specified"}))
        return false;
    if (line.size() >= 2 && line.substr(line.size() - 2) == "--")
        return false;
    return !isEncoderNote(line);
}

void FailureCause::append(std::string_view chunk) {
    for (char c : chunk) {
        if (c == '\r' || c == '\n') {
            endLine();
        } else if (pending_.size() < kLineLimit) {
            pending_ += c;
        }
    }
}

void FailureCause::endLine() {
    if (trimmed(pending_) == kConversionFailed)
        failed_ = last_;
    else if (isMessageLine(pending_))
        last_ = std::string(trimmed(pending_));
    pending_.clear();
}

std::string FailureCause::line() const {
    if (!failed_.empty())
        return failed_;
    return isMessageLine(pending_) ? std::string(trimmed(pending_)) : last_;
}

void FailureCause::clear() {
    pending_.clear();
    last_.clear();
    failed_.clear();
}

int32_t runningPercent(int32_t shown, int32_t percent) {
    return std::max(shown, percent < 0 || percent > 99 ? 99 : percent);
}

std::optional<int32_t> ProgressParser::feed(std::string_view chunk, int32_t duration) {
    // The text up to a zero byte: a record never holds one.
    chunk = chunk.substr(0, std::min(chunk.size(), chunk.find('\0')));
    if (duration == 0) {
        // Nothing is collected: the chunk's own records tell the speed.
        if (const double speed = recordSpeed(chunk); speed > 0)
            speed_ = speed;
        return std::nullopt;
    }
    if (!lines_.append(std::string(chunk)))
        return std::nullopt;
    // When several records have collected, the first one decides the
    // percentage and the last one the speed.
    const int32_t seconds = firstRecordTime(lines_.text());
    if (const double speed = recordSpeed(lines_.text()); speed > 0)
        speed_ = speed;
    lines_.clear();
    if (seconds == 0)
        return std::nullopt;
    if (!shown_)
        traceStep("first progress");
    shown_ = true;
    return percentOf(seconds, duration);
}

}  // namespace engine
