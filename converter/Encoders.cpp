/*
 * Chooses encoders, by name or as the muxer's default, and lists the formats an encoder accepts as
 * '|'-joined strings for the format filters. It also opens an encoder for frames shaped by a
 * configured filter graph's sink. openEncoder copies the sink's size, format, rate and layout into
 * a new context, gathers the command-line codec options that match the stream, opens the encoder,
 * and for fixed-frame-size audio makes the sink cut frames to that size. Each option taken is
 * marked in the setup's used vector.
 */
#include "converter/Encoders.h"

namespace mirovex {

namespace {

// The frames the encoder is opened for: what the filter graph's sink delivers.
int takeSinkFormat(AVCodecContext* enc, const EncoderSetup& setup, AVFilterContext* sink) {
    // Video gets one time-base tick per frame: a 30000/1001 rate gives a time base of 1001/30000.
    if (setup.codec->type == AVMEDIA_TYPE_VIDEO) {
        enc->width = av_buffersink_get_w(sink);
        enc->height = av_buffersink_get_h(sink);
        enc->pix_fmt = static_cast<AVPixelFormat>(av_buffersink_get_format(sink));
        AVRational rate = av_buffersink_get_frame_rate(sink);
        // A sink that reports no usable rate (a zero or negative part) falls back to 25 fps.
        if (rate.num <= 0 || rate.den <= 0)
            rate = AVRational{25, 1};
        enc->framerate = rate;
        enc->time_base = av_inv_q(rate);
        // -aspect is a display aspect, so the sample aspect is that times height/width: 16/9 at
        // 1440x1080 gives 16/9 * 1080/1440 = 4/3. Without -aspect, the sink's sample aspect is
        // kept.
        enc->sample_aspect_ratio =
            setup.aspect.num > 0
                ? av_mul_q(setup.aspect, AVRational{enc->height, enc->width})
                : av_buffersink_get_sample_aspect_ratio(sink);
        return 0;
    }
    // Audio gets one tick per sample: 48000 Hz gives a time base of 1/48000.
    enc->sample_fmt = static_cast<AVSampleFormat>(av_buffersink_get_format(sink));
    enc->sample_rate = av_buffersink_get_sample_rate(sink);
    // Copying the layout can fail; that error ends the open.
    const int err = av_buffersink_get_ch_layout(sink, &enc->ch_layout);
    if (err < 0)
        return err;
    enc->time_base = AVRational{1, enc->sample_rate};
    return 0;
}

// As FFmpeg's filter_codec_opts: a generic option for this kind of stream,
// or one of this encoder's own; each one taken is marked used.
void takeStreamOptions(const EncoderSetup& setup, Dictionary& options) {
    // Generic AVCodecContext options are limited to encoding options for this media type. The
    // encoder's private class is searched with no flag filter.
    const bool video = setup.codec->type == AVMEDIA_TYPE_VIDEO;
    const AVClass* generic = avcodec_get_class();
    const AVClass* priv = setup.codec->priv_class;
    const int flags =
        AV_OPT_FLAG_ENCODING_PARAM | (video ? AV_OPT_FLAG_VIDEO_PARAM : AV_OPT_FLAG_AUDIO_PARAM);
    const std::vector<AvOption>& all = *setup.options;
    for (size_t i = 0; i < all.size(); ++i) {
        const AvOption& o = all[i];
        // Only codec options whose specifier matches this stream count, by type letter, by index
        // in the file or by index within its type.
        if (o.kind != OptionKind::Codec ||
            !specifierMatches(o.specifier, video ? 'v' : 'a', setup.streamIndex, setup.indexInType))
            continue;
        // AV_OPT_SEARCH_FAKE_OBJ looks the name up on the class alone, with no object. A name that
        // neither class knows is neither set nor marked.
        if (av_opt_find(&generic, o.name.c_str(), nullptr, flags, AV_OPT_SEARCH_FAKE_OBJ) ||
            (priv && av_opt_find(&priv, o.name.c_str(), nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ))) {
            // With flags 0, av_dict_set replaces an earlier value, so the last matching option of
            // a name wins.
            options.set(o.name, o.value);
            (*setup.used)[i] = true;
        }
    }
}

}  // namespace

const AVCodec* findEncoder(const std::string& name, const AVOutputFormat* format,
                           AVMediaType type) {
    // A named encoder of another media type is treated as no encoder at all.
    if (!name.empty()) {
        const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
        if (codec && codec->type != type)
            return nullptr;
        return codec;
    }
    // Any type other than video reads the format's audio default. AV_CODEC_ID_NONE means the
    // format has none.
    const AVCodecID id = type == AVMEDIA_TYPE_VIDEO ? format->video_codec : format->audio_codec;
    return id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_encoder(id);
}

int unknownEncoder(const char* name) {
    av_log(nullptr, AV_LOG_FATAL, "Unknown encoder '%s'\n", name);
    return AVERROR_ENCODER_NOT_FOUND;
}

std::string pixelFormatList(const AVCodec* codec) {
    std::string list;
    // The list ends at AV_PIX_FMT_NONE. A null list gives an empty string, and otherwise a string
    // like "yuv420p|yuv444p".
    for (const AVPixelFormat* p = codec->pix_fmts; p && *p != AV_PIX_FMT_NONE; ++p) {
        if (!list.empty())
            list += '|';
        list += av_get_pix_fmt_name(*p);
    }
    return list;
}

std::string sampleFormatList(const AVCodec* codec) {
    std::string list;
    for (const AVSampleFormat* f = codec->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f) {
        if (!list.empty())
            list += '|';
        list += av_get_sample_fmt_name(*f);
    }
    return list;
}

std::string sampleRateList(const AVCodec* codec) {
    std::string list;
    // The rate list ends at 0.
    for (const int* r = codec->supported_samplerates; r && *r; ++r) {
        if (!list.empty())
            list += '|';
        list += std::to_string(*r);
    }
    return list;
}

int openEncoder(const EncoderSetup& setup, AVFilterContext* sink, CodecContextPtr& out) {
    const AVCodec* codec = setup.codec;
    // Any early return frees enc through its owner; out is set only on success.
    CodecContextPtr enc(avcodec_alloc_context3(codec));
    if (!enc)
        return AVERROR(ENOMEM);
    int err = takeSinkFormat(enc.get(), setup, sink);
    if (err < 0)
        return err;
    // Set before the open, so the encoder puts its headers into extradata.
    if (setup.globalHeader)
        enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    Dictionary options;
    takeStreamOptions(setup, options);
    if (!options.has("threads"))
        options.set("threads", "auto");

    // avcodec_open2 removes every option it consumed from the dictionary and leaves the rest.
    err = avcodec_open2(enc.get(), codec, options.address());
    if (err < 0) {
        av_log(nullptr, AV_LOG_ERROR,
               "Error while opening encoder for output stream #0:%d - maybe incorrect "
               "parameters such as bit_rate, rate, width or height\n",
               setup.streamIndex);
        return err;
    }
    // An empty key with AV_DICT_IGNORE_SUFFIX matches the first entry left, which is an option the
    // encoder did not accept.
    if (const AVDictionaryEntry* left = av_dict_get(options.get(), "", nullptr, AV_DICT_IGNORE_SUFFIX)) {
        av_log(nullptr, AV_LOG_FATAL, "Option %s not found.\n", left->key);
        return AVERROR_OPTION_NOT_FOUND;
    }
    // Only known after the open: an encoder with a fixed frame size, such as AAC at 1024 samples,
    // needs every frame to be exactly that long, so the sink is told to cut them to it.
    if (codec->type != AVMEDIA_TYPE_VIDEO && !(codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
        av_buffersink_set_frame_size(sink, enc->frame_size);
    out = std::move(enc);
    return 0;
}

}  // namespace mirovex
