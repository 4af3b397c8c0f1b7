// The decode and filter stages of a run: a stream's packets through its
// decoder, the frames through its filter graph (rebuilt when a frame no longer
// fits it), and what the graph gives on to the encode stage.
#pragma once

#include "converter/Encode.h"
#include "converter/Ffmpeg.h"
#include "converter/Stream.h"

namespace mirovex {

// The graph's input side, from the decoder at the start or from a frame
// whose parameters differ from those the graph was built for.
void setGraphInput(Stream& s, int width, int height, int format, AVRational sampleAspect,
                   int sampleRate, const AVChannelLayout& layout);

class DecodeStage {
public:
    DecodeStage(EncodeStage& next, RunControl& run) : next_(next), run_(run) {}
    DecodeStage(const DecodeStage&) = delete;
    DecodeStage& operator=(const DecodeStage&) = delete;

    // Decodes one packet (null: the end of the stream) and filters the frames
    // that come out. A damaged packet is reported and passed over.
    int decodePacket(Stream& s, const AVPacket* packet);
    // Ends the graph's input where the last frame ends, so that the last
    // frame keeps its length, and hands on what the graph still holds.
    int closeGraph(Stream& s);

private:
    int filterFrame(Stream& s, AVFrame* frame);
    int reconfigure(Stream& s, const AVFrame* frame);
    int drainGraph(Stream& s);

    EncodeStage& next_;
    RunControl& run_;
    FramePtr decoded_{av_frame_alloc()};
    FramePtr filtered_{av_frame_alloc()};
};

}  // namespace mirovex
