#include "converter/Copy.h"

#include "converter/Progress.h"

#include <algorithm>
#include <cstring>

namespace mirovex {

namespace {

// Enough pictures to see the deepest B-frame pyramid of H.264 (16 frames).
constexpr size_t kDelayWindow = 18;

}  // namespace

int CopyStage::copyPacket(Stream& s, AVPacket* pkt) {
    if (s.done || (!s.copyStarted && s.type == AVMEDIA_TYPE_VIDEO && !(pkt->flags & AV_PKT_FLAG_KEY)))
        return 0;
    const int64_t at = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    if (durationUs_ != INT64_MAX && at != AV_NOPTS_VALUE &&
        av_rescale_q(at, s.in->time_base, AV_TIME_BASE_Q) >= durationUs_) {
        s.done = true;
        return 0;
    }
    const int err = checkParameterSets(s, pkt);
    if (err < 0)
        return err;
    s.copyStarted = true;
    if (s.type != AVMEDIA_TYPE_VIDEO || s.copyDelay != AV_NOPTS_VALUE)
        return writeCopied(s, pkt);
    PacketPtr held(av_packet_alloc());
    if (!held)
        return AVERROR(ENOMEM);
    av_packet_move_ref(held.get(), pkt);
    s.copyHeld.push_back(std::move(held));
    return s.copyHeld.size() < kDelayWindow ? 0 : releaseHeld(s);
}

int CopyStage::flush(Stream& s) {
    return s.copyHeld.empty() ? 0 : releaseHeld(s);
}

int CopyStage::releaseHeld(Stream& s) {
    s.copyDelay = 0;
    for (const PacketPtr& p : s.copyHeld)
        if (p->pts != AV_NOPTS_VALUE && p->dts != AV_NOPTS_VALUE)
            s.copyDelay = std::max(s.copyDelay, p->dts - p->pts);
    std::vector<PacketPtr> held;
    held.swap(s.copyHeld);
    for (PacketPtr& p : held) {
        const int err = writeCopied(s, p.get());
        if (err < 0)
            return err;
    }
    return 0;
}

int CopyStage::writeCopied(Stream& s, AVPacket* pkt) {
    AVRational timeBase = s.in->time_base;
    const AVCodecParameters* par = s.in->codecpar;
    const bool video = s.type == AVMEDIA_TYPE_VIDEO;
    int64_t length = 0;  // the packet's length in the input's time base
    int samples = 0;
    if (video) {
        if (pkt->dts != AV_NOPTS_VALUE && s.copyDelay > 0)
            pkt->dts -= s.copyDelay;
        // FLV gives a picture no length: one frame of the stream's rate, so
        // that the last picture lasts as long as the others.
        if (pkt->duration <= 0 && s.copyFrameRate.num > 0 && s.copyFrameRate.den > 0)
            pkt->duration = av_rescale_q(1, av_inv_q(s.copyFrameRate), timeBase);
        length = pkt->duration;
        ++s.frames;
    } else {
        samples = av_get_audio_frame_duration2(const_cast<AVCodecParameters*>(par), pkt->size);
        if (samples <= 0)
            samples = par->frame_size;
        if (par->sample_rate > 0 && samples > 0)
            length = av_rescale_q(samples, AVRational{1, par->sample_rate}, timeBase);
    }
    if (pkt->dts != AV_NOPTS_VALUE) {
        // A clock that goes back by more than a packet's length is a splice:
        // the stream goes on where it was, one packet later.
        const int64_t step = std::max<int64_t>(length, 1);
        int64_t shift = s.copyOffset;
        if (s.copyLastDts != AV_NOPTS_VALUE && pkt->dts + shift < s.copyLastDts - step)
            shift = s.copyLastDts + step - pkt->dts;
        s.copyOffset = shift;
        pkt->dts += shift;
        if (pkt->pts != AV_NOPTS_VALUE)
            pkt->pts += shift;
        s.copyLastDts = pkt->dts;
    }
    if (!video && par->sample_rate > 0 && samples > 0 && pkt->dts != AV_NOPTS_VALUE) {
        // Sample-exact times: the container's milliseconds, spread over the
        // samples without drift (as FFmpeg's stream copy does), so that the
        // audio's frames follow each other without gaps or overlaps.
        const AVRational sampleBase{1, par->sample_rate};
        pkt->dts = av_rescale_delta(timeBase, pkt->dts, sampleBase, samples, &s.copyRescaleLast, sampleBase);
        pkt->pts = pkt->dts;
        pkt->duration = samples;
        timeBase = sampleBase;
    }
    const int err = out_.writePacket(s.out, pkt, timeBase);
    if (err < 0)
        av_log(nullptr, AV_LOG_ERROR, "Error muxing a packet for %s: %s\n", outputName_.c_str(),
               errorText(err).c_str());
    return err;
}

// FLV carries a new sequence header (H.264's SPS and PPS, AAC's
// configuration) as side data of the next packet. One equal to the stream's
// own changes nothing; another one (a new picture size, say) would be decoded
// with the first ones by every MP4 player, which makes the rest garbage.
int CopyStage::checkParameterSets(const Stream& s, AVPacket* pkt) {
    size_t size = 0;
    const uint8_t* data = av_packet_get_side_data(pkt, AV_PKT_DATA_NEW_EXTRADATA, &size);
    if (!data || size == 0)
        return 0;
    const AVCodecParameters* par = s.in->codecpar;
    if (size == static_cast<size_t>(par->extradata_size) && memcmp(data, par->extradata, size) == 0) {
        av_packet_shrink_side_data(pkt, AV_PKT_DATA_NEW_EXTRADATA, 0);
        return 0;
    }
    av_log(nullptr, AV_LOG_ERROR,
           "Input stream #0:%d: the %s stream changes its parameters at %s (a new sequence header); "
           "stream copy cannot carry that into MP4. Convert the file instead of copying it.\n",
           s.in->index, avcodec_get_name(par->codec_id),
           formatMediaTime(av_rescale_q(pkt->dts, s.in->time_base, AV_TIME_BASE_Q)).c_str());
    return AVERROR_PATCHWELCOME;
}

}  // namespace mirovex
