// The encode stage: a stream's filtered frames through its encoder, and the
// packets that come out on to the mux stage.
#pragma once

#include "converter/Ffmpeg.h"
#include "converter/Muxing.h"
#include "converter/Stream.h"

#include <cstdint>
#include <string>

namespace mirovex {

// What the stages consult between frames and packets: the run's progress
// record and its stop request.
class RunControl {
public:
    virtual void reportIfDue() = 0;
    // True once a stop has been asked for.
    virtual bool stopSeen() = 0;
    // When the stop was first seen (av_gettime_relative); 0: no stop.
    virtual int64_t stoppedAt() const = 0;

protected:
    ~RunControl() = default;
};

class EncodeStage {
public:
    EncodeStage(OutputFile& out, RunControl& run, std::string outputName)
        : out_(out), run_(run), outputName_(std::move(outputName)) {}
    EncodeStage(const EncodeStage&) = delete;
    EncodeStage& operator=(const EncodeStage&) = delete;

    // -t: frames from this time on (microseconds) end the stream.
    void setDuration(int64_t us) { durationUs_ = us; }

    // Encodes one frame of the stream's graph (null: the end, after which
    // what the encoder holds is written, within the stop's budget).
    int encodeFrame(Stream& s, AVFrame* frame);

private:
    int writeEncoded(Stream& s, AVPacket* packet);

    OutputFile& out_;
    RunControl& run_;
    std::string outputName_;
    int64_t durationUs_ = INT64_MAX;
    PacketPtr encoded_{av_packet_alloc()};
};

}  // namespace mirovex
