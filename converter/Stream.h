// One stream of a run, from the demuxer to the muxer, decoded and encoded or
// copied: what each stage keeps of it.
#pragma once

#include "converter/Ffmpeg.h"
#include "converter/Filters.h"

#include <cstdint>
#include <vector>

namespace mirovex {

struct Stream {
    Stream() = default;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream() { av_channel_layout_uninit(&audioIn.layout); }

    AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    AVStream* in = nullptr;
    bool copy = false;  // -c copy: no decoder, graph or encoder
    CodecContextPtr decoder;
    FilterGraph graph;
    VideoGraphInput videoIn;
    VideoGraphOutput videoOut;
    AudioGraphInput audioIn;
    AudioGraphOutput audioOut;
    const AVCodec* codec = nullptr;
    CodecContextPtr encoder;
    int out = -1;  // the mux stage's stream
    int index = 0;
    int indexInType = 0;

    int64_t lastVideoPts = AV_NOPTS_VALUE;
    int64_t inputEnd = AV_NOPTS_VALUE;  // where the last frame given to the graph ends
    int64_t audioRescaleLast = AV_NOPTS_VALUE;
    int64_t lastEncodedPts = AV_NOPTS_VALUE;  // in the encoder's time base
    int64_t frames = 0;
    float quality = -1.0f;
    bool done = false;  // reached -t

    // The copy stage's, in the input's time base
    bool copyStarted = false;
    int64_t copyRescaleLast = AV_NOPTS_VALUE;
    AVRational copyFrameRate{0, 1};
    std::vector<PacketPtr> copyHeld;     // the first pictures, until the decoder's delay is known
    int64_t copyDelay = AV_NOPTS_VALUE;  // by how much the decoding times come before their pictures
    int64_t copyOffset = 0;              // added after the clock jumped back
    int64_t copyLastDts = AV_NOPTS_VALUE;
};

}  // namespace mirovex
