// The decode and filter stages of a run: a stream's packets through its
// decoder, the frames through its filter graph (rebuilt when a frame no longer
// fits it), and what the graph gives on to the encoder stage.
#pragma once

#include "converter/Ffmpeg.h"
#include "converter/Stream.h"

namespace mirovex {

// The graph's input side, from the decoder at the start or from a frame
// whose parameters differ from those the graph was built for.
void setGraphInput(Stream& s, int width, int height, int format, AVRational sampleAspect,
                   int sampleRate, const AVChannelLayout& layout);

// What comes after the filters: the encoder stage, and the run's progress
// record and stop request, which the decode stage consults between frames.
class Downstream {
public:
    // Encodes one frame of the stream's graph (null: the end).
    virtual int encodeFrame(Stream& s, AVFrame* frame) = 0;
    virtual void reportIfDue() = 0;
    // True once a stop has been asked for.
    virtual bool stopSeen() = 0;

protected:
    ~Downstream() = default;
};

class DecodeStage {
public:
    explicit DecodeStage(Downstream& next) : next_(next) {}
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

    Downstream& next_;
    FramePtr decoded_{av_frame_alloc()};
    FramePtr filtered_{av_frame_alloc()};
};

}  // namespace mirovex
