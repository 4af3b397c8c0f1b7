// Turning the converter's console text into numbers: the probed duration and
// the percentage of a converting run; and the line that says why it failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Whole seconds of an "h:m:s" text (fields read like atof, the sum rounded
// half up), or 0 when it does not have exactly three fields.
int32_t parseTime(const std::string& text);

namespace engine {

// Seconds of the first "Duration:" field (ended by the next ","), or 0.
int32_t durationFromProbe(const std::string& text);

// Seconds of the first "time=" field (ended by the next space), or 0.
int32_t firstRecordTime(const std::string& text);

// The factor of the last "speed=" field ("speed=2.41x", "speed= 112x"), or
// 0 when there is none or it says no number ("speed=N/A").
double recordSpeed(std::string_view text);

// seconds * 100 / duration, cut toward zero; negative when the quotient does
// not fit, which the task list clamps to 0. duration must not be 0.
int32_t percentOf(int32_t seconds, int32_t duration);

// Collects chunks of output until the collected text ends a line. Keeps only
// the last kLimit bytes, so a converter that never ends a line cannot make
// it grow without bound.
class LineAccumulator {
public:
    static constexpr size_t kLimit = 64 * 1024;

    // True when the collected text now ends with CR or LF.
    bool append(const std::string& chunk);
    const std::string& text() const { return text_; }
    void clear() { text_.clear(); }

private:
    std::string text_;
};

// Whether a line of the converter's output is a message, one that may say
// what went wrong: not a progress record, not FFmpeg's description of the
// input, the output and their streams (indented, or headed "Input #",
// "Output #", "Stream mapping:"), not the banner, the prompt or the final
// size summary, not an encoder's opening notes or closing statistics
// ("[libx264 @ ...] frame I:...", "[aac @ ...] Qavg: ..."), and not a
// lead-in whose reason is missing ("Error initializing output stream 0:0 -- ").
bool isMessageLine(std::string_view line);

// The line of the converter's output that says why it failed. FFmpeg ends
// a failed run with "Conversion failed!" after the encoders' statistics:
// the last message before it is the cause; without it, the last message.
// An unfinished last line counts once the output has ended. Lines are kept
// to kLineLimit bytes, so a flood costs nothing to remember.
class FailureCause {
public:
    static constexpr size_t kLineLimit = 512;

    void append(std::string_view chunk);
    // The cause so far, the unfinished line included; empty when the
    // converter printed none (it was killed, or never said why).
    std::string line() const;
    void clear();

private:
    void endLine();
    std::string pending_;
    std::string last_;    // the last message
    std::string failed_;  // the last message before "Conversion failed!"
};

// What a running file shows next, given what it shows now (`shown`) and a
// new reading (`percent`, percentOf's, where a negative value stands for a
// quotient past every bound). Below 100 until the file has ended: a
// duration that is too short must not show the file as done. Never below
// `shown`: "time=" is the end of what the converter has written, which
// only grows, so a lower reading says nothing new, and a bar that runs
// backwards tells the user something false.
int32_t runningPercent(int32_t shown, int32_t percent);

// Turns the chunks of a converting run's output into the percentages of
// its task: a value, one per run, that knows nothing of the task list.
class ProgressParser {
public:
    // The percentage of the first record of the lines the chunk completes,
    // or nothing when it completes none or they hold no record. A run of
    // unknown duration (0) shows none.
    std::optional<int32_t> feed(std::string_view chunk, int32_t duration);
    // The converter's speed in the last record fed, whatever the duration;
    // 0 before the first record that tells it.
    double speed() const { return speed_; }

private:
    LineAccumulator lines_;
    double speed_ = 0;
    bool shown_ = false;  // a record has set a percentage (traced once)
};

}  // namespace engine
