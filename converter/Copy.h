// The copy stage: a copied stream's packets go to the mux stage as the
// source holds them (-c copy), with only their times put right.
#pragma once

#include "converter/Ffmpeg.h"
#include "converter/Muxing.h"
#include "converter/Stream.h"

#include <cstdint>
#include <string>

namespace mirovex {

class CopyStage {
public:
    CopyStage(OutputFile& out, std::string outputName) : out_(out), outputName_(std::move(outputName)) {}
    CopyStage(const CopyStage&) = delete;
    CopyStage& operator=(const CopyStage&) = delete;

    // -t: packets from this time on (microseconds) end the stream.
    void setDuration(int64_t us) { durationUs_ = us; }

    // Writes one packet of a copied stream, its times already moved so that
    // the input starts at 0. As FFmpeg, a video stream starts at its first
    // key frame. New parameter sets mid-stream that differ from the stream's
    // own are refused: MP4 would play them with the first ones.
    int copyPacket(Stream& s, AVPacket* packet);

private:
    int checkParameterSets(const Stream& s, AVPacket* packet);

    OutputFile& out_;
    std::string outputName_;
    int64_t durationUs_ = INT64_MAX;
};

}  // namespace mirovex
