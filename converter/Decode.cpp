#include "converter/Decode.h"

#include "converter/Filters.h"

#include <string>

namespace mirovex {

void setGraphInput(Stream& s, int width, int height, int format, AVRational sampleAspect,
                   int sampleRate, const AVChannelLayout& layout) {
    if (s.type == AVMEDIA_TYPE_VIDEO) {
        s.videoIn.width = width;
        s.videoIn.height = height;
        s.videoIn.pixelFormat = format;
        if (sampleAspect.num > 0)
            s.videoIn.sampleAspect = sampleAspect;
        return;
    }
    s.audioIn.sampleRate = sampleRate;
    s.audioIn.sampleFormat = format;
    av_channel_layout_uninit(&s.audioIn.layout);
    av_channel_layout_copy(&s.audioIn.layout, &layout);
    s.audioIn.timeBase = AVRational{1, sampleRate > 0 ? sampleRate : 1};
}

int DecodeStage::decodePacket(Stream& s, const AVPacket* packet) {
    int err = avcodec_send_packet(s.decoder.get(), packet);
    if (err < 0 && err != AVERROR_EOF) {
        // As FFmpeg: a damaged packet is reported and the run goes on.
        av_log(nullptr, AV_LOG_ERROR, "Error while decoding stream #0:%d: %s\n", s.in->index,
               errorText(err).c_str());
        if (packet)
            return 0;
    }
    for (;;) {
        err = avcodec_receive_frame(s.decoder.get(), decoded_.get());
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF)
            return 0;
        if (err < 0) {
            av_log(nullptr, AV_LOG_ERROR, "Error while decoding stream #0:%d: %s\n", s.in->index,
                   errorText(err).c_str());
            return 0;
        }
        err = filterFrame(s, decoded_.get());
        av_frame_unref(decoded_.get());
        if (err < 0)
            return err;
        run_.reportIfDue();
        if (run_.stopSeen())
            return 0;
    }
}

int DecodeStage::filterFrame(Stream& s, AVFrame* frame) {
    int64_t pts = frame->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE)
        pts = frame->pts;
    if (s.type == AVMEDIA_TYPE_VIDEO) {
        if (pts == AV_NOPTS_VALUE && s.lastVideoPts != AV_NOPTS_VALUE)
            pts = s.lastVideoPts + 1;
        s.lastVideoPts = pts;
        frame->pts = pts;
        if (frame->width != s.videoIn.width || frame->height != s.videoIn.height ||
            frame->format != s.videoIn.pixelFormat) {
            const int err = reconfigure(s, frame);
            if (err < 0)
                return err;
        }
    } else {
        // Sample-exact times: the container's milliseconds, spread over the
        // samples without drift (as FFmpeg's decode_audio does).
        const AVRational sampleTb{1, frame->sample_rate};
        if (frame->sample_rate != s.audioIn.sampleRate)
            s.audioRescaleLast = AV_NOPTS_VALUE;  // counted in the old rate's samples
        if (pts != AV_NOPTS_VALUE)
            frame->pts = av_rescale_delta(s.in->time_base, pts, sampleTb, frame->nb_samples,
                                          &s.audioRescaleLast, sampleTb);
        else
            frame->pts = AV_NOPTS_VALUE;
        if (frame->sample_rate != s.audioIn.sampleRate || frame->format != s.audioIn.sampleFormat ||
            av_channel_layout_compare(&frame->ch_layout, &s.audioIn.layout) != 0) {
            const int err = reconfigure(s, frame);
            if (err < 0)
                return err;
        }
    }
    if (frame->pts != AV_NOPTS_VALUE) {
        int64_t length = s.type == AVMEDIA_TYPE_AUDIO ? frame->nb_samples : frame->pkt_duration;
        if (length <= 0 && s.type == AVMEDIA_TYPE_VIDEO && s.videoIn.frameRate.num > 0)
            length = av_rescale_q(1, av_inv_q(s.videoIn.frameRate), s.videoIn.timeBase);
        s.inputEnd = frame->pts + (length > 0 ? length : 0);
    }
    const int err = av_buffersrc_add_frame_flags(s.graph.source, frame, AV_BUFFERSRC_FLAG_PUSH);
    if (err < 0) {
        av_log(nullptr, AV_LOG_ERROR, "Error while filtering stream #0:%d: %s\n", s.index,
               errorText(err).c_str());
        return err;
    }
    return drainGraph(s);
}

// A frame whose size or format differs from what the graph was built for.
// As FFmpeg, a new graph leads the frames to the size and format the encoder
// was opened with. The old video graph is closed at the new frame's time, so
// its constant-rate output fills the time up to it and the new graph goes on
// from there; an audio graph gives up its whole encoder frames, and the few
// samples of a part frame are left out (the encoder takes a short frame only
// as its last).
int DecodeStage::reconfigure(Stream& s, const AVFrame* frame) {
    int err = 0;
    if (s.type == AVMEDIA_TYPE_VIDEO)
        err = av_buffersrc_close(s.graph.source, frame->pts, AV_BUFFERSRC_FLAG_PUSH);
    if (err >= 0)
        err = drainGraph(s);
    if (err < 0)
        return err;
    setGraphInput(s, frame->width, frame->height, frame->format, frame->sample_aspect_ratio,
                  frame->sample_rate, frame->ch_layout);
    if (s.type == AVMEDIA_TYPE_VIDEO) {
        s.videoOut.width = s.encoder->width;
        s.videoOut.height = s.encoder->height;
        s.videoOut.pixelFormats = av_get_pix_fmt_name(s.encoder->pix_fmt);
        s.videoOut.startAtZero = false;
        err = buildVideoGraph(s.videoIn, s.videoOut, s.graph);
    } else {
        char name[128];
        av_channel_layout_describe(&s.encoder->ch_layout, name, sizeof name);
        s.audioOut.sampleFormats = av_get_sample_fmt_name(s.encoder->sample_fmt);
        s.audioOut.sampleRates = std::to_string(s.encoder->sample_rate);
        s.audioOut.channelLayouts = name;
        err = buildAudioGraph(s.audioIn, s.audioOut, s.graph);
        if (err >= 0 && !(s.codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
            av_buffersink_set_frame_size(s.graph.sink, s.encoder->frame_size);
    }
    if (err < 0)
        av_log(nullptr, AV_LOG_ERROR, "Error reconfiguring the filter graph of stream #0:%d: %s\n",
               s.index, errorText(err).c_str());
    return err;
}

int DecodeStage::drainGraph(Stream& s) {
    for (;;) {
        int err = av_buffersink_get_frame(s.graph.sink, filtered_.get());
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF)
            return 0;
        if (err < 0)
            return err;
        filtered_->pts = av_rescale_q(filtered_->pts, av_buffersink_get_time_base(s.graph.sink),
                                      s.encoder->time_base);
        // A picture at a time already given (where a rebuilt graph meets the
        // old one) would be a second frame at one time: the encoder refuses it.
        const bool repeated = s.type == AVMEDIA_TYPE_VIDEO && filtered_->pts != AV_NOPTS_VALUE &&
                              s.lastEncodedPts != AV_NOPTS_VALUE &&
                              filtered_->pts <= s.lastEncodedPts;
        if (!repeated) {
            if (filtered_->pts != AV_NOPTS_VALUE)
                s.lastEncodedPts = filtered_->pts;
            err = next_.encodeFrame(s, filtered_.get());
        }
        av_frame_unref(filtered_.get());
        if (err < 0)
            return err;
        if (run_.stopSeen())
            return 0;
    }
}

int DecodeStage::closeGraph(Stream& s) {
    const int err = s.inputEnd != AV_NOPTS_VALUE
                        ? av_buffersrc_close(s.graph.source, s.inputEnd, AV_BUFFERSRC_FLAG_PUSH)
                        : av_buffersrc_add_frame(s.graph.source, nullptr);
    return err < 0 ? err : drainGraph(s);
}

}  // namespace mirovex
