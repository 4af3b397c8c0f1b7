#include "converter/Encode.h"

namespace mirovex {
namespace {

// After "q", the encoders may finish what they hold for this long; what is
// still queued then is left out, so that the process ends well within 300 ms.
constexpr int64_t kStopFlushBudgetUs = 100000;

int encodeError(const Stream& s, int err) {
    av_log(nullptr, AV_LOG_ERROR, "Error while encoding stream #0:%d: %s\n", s.index, errorText(err).c_str());
    return err;
}

}  // namespace

int EncodeStage::encodeFrame(Stream& s, AVFrame* frame) {
    if (frame) {
        if (s.done)
            return 0;
        if (durationUs_ != INT64_MAX &&
            av_rescale_q(frame->pts, s.encoder->time_base, AV_TIME_BASE_Q) >= durationUs_) {
            s.done = true;
            return 0;
        }
        // The decoder's picture types are no orders for the encoder.
        frame->pict_type = AV_PICTURE_TYPE_NONE;
        if (s.type == AVMEDIA_TYPE_VIDEO)
            ++s.frames;
    }
    int err = avcodec_send_frame(s.encoder.get(), frame);
    if (err < 0 && err != AVERROR_EOF)
        return encodeError(s, err);
    AVPacket* pkt = encoded_.get();
    for (;;) {
        // When stopping, what the encoder still holds after the budget is left out.
        const int64_t stopAt = run_.stoppedAt();
        if (!frame && stopAt && av_gettime_relative() - stopAt > kStopFlushBudgetUs)
            return 0;
        err = avcodec_receive_packet(s.encoder.get(), pkt);
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF)
            return 0;
        if (err < 0)
            return encodeError(s, err);
        err = writeEncoded(s, pkt);
        if (err < 0)
            return err;
        if (frame)
            run_.reportIfDue();
    }
}

// The encoder's quantiser for the progress record, a length for a picture
// the encoder gave none, and the packet on to the mux stage.
int EncodeStage::writeEncoded(Stream& s, AVPacket* pkt) {
    if (s.type == AVMEDIA_TYPE_VIDEO) {
        size_t size = 0;
        if (const uint8_t* stats = av_packet_get_side_data(pkt, AV_PKT_DATA_QUALITY_STATS, &size);
            stats && size >= 4)
            s.quality = static_cast<float>(static_cast<int32_t>(AV_RL32(stats))) / FF_QP2LAMBDA;
        if (pkt->duration <= 0)
            pkt->duration = av_rescale_q(1, av_inv_q(s.encoder->framerate), s.encoder->time_base);
    }
    const int err = out_.writePacket(s.out, pkt, s.encoder->time_base);
    av_packet_unref(pkt);
    if (err < 0)
        av_log(nullptr, AV_LOG_ERROR, "Error muxing a packet for %s: %s\n", outputName_.c_str(),
               errorText(err).c_str());
    return err;
}

}  // namespace mirovex
