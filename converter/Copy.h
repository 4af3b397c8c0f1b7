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
    //
    // The packets stay as they are; their times are put right where FLV
    // files get them wrong. A writer that left the decoder's delay out of
    // the decoding times (pictures shown before they are decoded) gets it
    // back: the first pictures are held until it is known. A clock that
    // jumps back (a splice) goes on from where it was. What is left (a time
    // repeated, a small step back) the mux stage's rule mends.
    int copyPacket(Stream& s, AVPacket* packet);
    // Writes what the stream still holds, at its end.
    int flush(Stream& s);

private:
    int checkParameterSets(const Stream& s, AVPacket* packet);
    int releaseHeld(Stream& s);
    int writeCopied(Stream& s, AVPacket* packet);

    OutputFile& out_;
    std::string outputName_;
    int64_t durationUs_ = INT64_MAX;
};

}  // namespace mirovex
