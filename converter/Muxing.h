// The mux stage. Packets go to a temporary file beside the target, which
// replaces the target only when the run has ended well (or on "q"): a failed
// run leaves no output, and an existing output survives it.
#pragma once

#include "converter/Ffmpeg.h"
#include "win/Scoped.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace mirovex {

// FFmpeg's rule for the timestamps a muxer is given: a DTS after its PTS is
// replaced by a guess between the two and the last DTS, and a DTS that does
// not come after the last one (at or past it for a non-strict muxer) is moved
// there, taking the PTS along when it would fall behind.
struct MuxTimes {
    int64_t pts = AV_NOPTS_VALUE;
    int64_t dts = AV_NOPTS_VALUE;
};
enum class DtsRepair { None, InvalidDts, NonMonotonic };
DtsRepair repairDts(MuxTimes& times, int64_t lastDts, bool strict);

// One output stream as the mux stage sees it.
struct MuxStream {
    AVStream* stream = nullptr;
    int64_t lastDts = AV_NOPTS_VALUE;  // in the stream's time base, after repair
    int64_t bytes = 0;                 // payload written
};

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Chooses the muxer (-f, else the target's extension) and the temporary
    // name; touches no file. Refuses a temporary name Windows cannot open.
    int create(const std::wstring& target, const std::string& format);
    AVFormatContext* context() const { return ctx_.get(); }
    // The file's metadata (-metadata), before begin(): the MP4 muxer takes its
    // creation and modification times from "creation_time".
    int setMetadata(const std::vector<std::pair<std::string, std::string>>& entries);

    // A new output stream with the encoder's parameters; its index.
    int addStream(const AVCodecContext* encoder);
    const MuxStream& stream(int index) const { return streams_[static_cast<size_t>(index)]; }

    // Creates the temporary file and writes the header.
    int begin(AVDictionary** formatOptions);
    // Rescales from the encoder's time base, repairs the DTS, counts and writes.
    int writePacket(int index, AVPacket* packet, AVRational encoderTimeBase);
    // Writes the trailer, closes the file and renames it over the target.
    int commit();

    int64_t packetsWritten() const { return packets_; }
    // Where the latest packet ends, in microseconds; INT64_MIN before the first.
    int64_t endUs() const { return endUs_; }
    int64_t bytesWritten() const;
    const std::wstring& target() const { return target_; }
    const std::wstring& temporaryPath() const { return temp_; }

private:
    struct IoContextFree {
        void operator()(AVIOContext* io) const;
    };

    OutputContextPtr ctx_;
    std::unique_ptr<AVIOContext, IoContextFree> io_;
    win::UniqueFile file_;
    std::vector<MuxStream> streams_;
    std::wstring target_;
    std::wstring temp_;
    std::string name_;  // the target as given, for messages
    bool tempExists_ = false;
    int64_t finalSize_ = -1;
    int64_t packets_ = 0;
    int64_t endUs_ = INT64_MIN;
};

}  // namespace mirovex
