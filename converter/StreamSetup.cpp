/*
 * Builds the per-stream pipelines of a run, from the chosen input streams to the OutputFile.
 * chooseStreams picks at most one video and one audio stream, in that order. For each, addStream
 * either checks it for copying or finds its encoder and opens its decoder. openStream then either
 * hands the source parameters straight to the muxer or builds the filter graph from the opened
 * decoder's properties and opens the encoder on the graph's output. Both paths end by registering
 * an output stream with out_, whose context must already carry the chosen muxer.
 */
#include "converter/StreamSetup.h"

#include "converter/Decode.h"
#include "converter/Encoders.h"
#include "converter/Filters.h"
#include "converter/Input.h"

#include <string>
#include <utility>

namespace mirovex {
namespace {

// Returns the error code unchanged and logs it with the stream's number only when building failed.
int graphBuilt(const Stream& s, int err) {
    if (err < 0)
        av_log(nullptr, AV_LOG_ERROR, "Error configuring the filter graph of stream #0:%d: %s\n",
               s.index, errorText(err).c_str());
    return err;
}

// AVOptions of one library, joined as a filter's option string ("a=1:b=2").
std::string joinedOptions(const std::vector<AvOption>& options, OptionKind kind) {
    // Keeps options of one kind and does not look at their specifiers. Given flags=bicubic (scale)
    // and crf=20 (codec), the Scale string is "flags=bicubic".
    std::string joined;
    for (const AvOption& o : options)
        if (o.kind == kind)
            joined += (joined.empty() ? "" : ":") + o.name + "=" + o.value;
    return joined;
}

}  // namespace

int StreamSetup::chooseStreams(std::vector<std::unique_ptr<Stream>>& streams) {
    const AVOutputFormat* format = out_.context()->oformat;
    const int video = output_.noVideo ? -1 : bestStream(ic_, AVMEDIA_TYPE_VIDEO);
    const int audio = output_.noAudio ? -1 : bestStream(ic_, AVMEDIA_TYPE_AUDIO);
    // A type is kept when the muxer has a default codec for it or the user named one, so a muxer
    // with no audio codec drops audio unless -c:a is given. Video is added first, so it gets index
    // 0 when present.
    if (video >= 0 && (format->video_codec != AV_CODEC_ID_NONE || !output_.videoCodec.empty())) {
        const int err = addStream(streams, AVMEDIA_TYPE_VIDEO, video, output_.videoCodec);
        if (err < 0)
            return err;
    }
    if (audio >= 0 && (format->audio_codec != AV_CODEC_ID_NONE || !output_.audioCodec.empty())) {
        const int err = addStream(streams, AVMEDIA_TYPE_AUDIO, audio, output_.audioCodec);
        if (err < 0)
            return err;
    }
    // Reached when both -vn and -an are given, when the input has no usable stream, or when the
    // muxer takes neither type.
    if (streams.empty()) {
        av_log(nullptr, AV_LOG_ERROR, "Output file #0 does not contain any stream\n");
        return AVERROR(EINVAL);
    }
    return 0;
}

int StreamSetup::addStream(std::vector<std::unique_ptr<Stream>>& streams, AVMediaType type, int inIndex,
                           const std::string& encoderName) {
    auto s = std::make_unique<Stream>();
    s->type = type;
    s->in = ic_->streams[inIndex];
    // index is the position the stream will take in streams. indexInType is 0 because
    // chooseStreams adds at most one stream of each type.
    s->index = static_cast<int>(streams.size());
    s->indexInType = 0;
    // A copied stream needs neither encoder nor decoder; only the copy checks run.
    if (encoderName == "copy") {
        s->copy = true;
        const int err = checkCopy(*s);
        if (err < 0)
            return err;
        streams.push_back(std::move(s));
        return 0;
    }
    const AVOutputFormat* format = out_.context()->oformat;
    s->codec = findEncoder(encoderName, format, type);
    // When no -c name was given, the message names the format's default codec for this type.
    if (!s->codec)
        return unknownEncoder(encoderName.empty() ? avcodec_get_name(type == AVMEDIA_TYPE_VIDEO
                                                                         ? format->video_codec
                                                                         : format->audio_codec)
                                                  : encoderName.c_str());
    // The decoder is opened now because openStream reads its size and its pixel or sample format.
    // On any failure here the Stream is dropped and streams is left as it was.
    int err = openDecoder(ic_, inIndex, input_, s->decoder);
    if (err < 0) {
        av_log(nullptr, AV_LOG_ERROR, "Error while opening decoder for input stream #0:%d : %s\n",
               inIndex, errorText(err).c_str());
        return err;
    }
    streams.push_back(std::move(s));
    return 0;
}

// What FFmpeg checks before a copied stream is set up: no filtering (here
// also -s, -r, -pix_fmt, -ar and -ac, which are filters in this converter)
// and a codec the output format can hold. Nothing has been written yet.
int StreamSetup::checkCopy(const Stream& s) {
    const bool video = s.type == AVMEDIA_TYPE_VIDEO;
    const std::string& chain = video ? output_.videoFilters : output_.audioFilters;
    const char* kind = av_get_media_type_string(s.type);
    if (!chain.empty()) {
        av_log(nullptr, AV_LOG_ERROR,
               "Filtergraph '%s' was defined for %s output stream 0:%d but codec copy was selected.\n"
               "Filtering and streamcopy cannot be used together.\n",
               chain.c_str(), kind, s.index);
        return AVERROR(EINVAL);
    }
    // nullptr marks an option that does not apply to this stream's type, so -ar with copied video
    // is not refused.
    const std::pair<const char*, const std::string*> filtering[] = {
        {"-s", video ? &output_.frameSize : nullptr},        {"-r", video ? &output_.frameRate : nullptr},
        {"-pix_fmt", video ? &output_.pixelFormat : nullptr}, {"-ar", video ? nullptr : &output_.sampleRate},
        {"-ac", video ? nullptr : &output_.channels},
    };
    for (const auto& [name, value] : filtering) {
        if (value && !value->empty()) {
            av_log(nullptr, AV_LOG_ERROR,
                   "Option %s (%s) was defined for %s output stream 0:%d but codec copy was selected.\n"
                   "Filtering and streamcopy cannot be used together.\n",
                   name, value->c_str(), kind, s.index);
            return AVERROR(EINVAL);
        }
    }
    const AVCodecID id = s.in->codecpar->codec_id;
    // Only an answer of 1 (the format can hold the codec) passes; 0 and negative answers are
    // refused.
    if (avformat_query_codec(out_.context()->oformat, id, FF_COMPLIANCE_NORMAL) != 1) {
        av_log(out_.context(), AV_LOG_ERROR,
               "Could not find tag for codec %s in stream #%d, codec not currently supported in container\n",
               avcodec_get_name(id), s.index);
        av_log(nullptr, AV_LOG_ERROR,
               "Could not write header for output file #0 (incorrect codec parameters ?): %s\n",
               errorText(AVERROR(EINVAL)).c_str());
        return AVERROR(EINVAL);
    }
    return 0;
}

// The stream must have been through addStream. A copy goes straight to the muxer; otherwise the
// graph is built first, because the encoder takes its settings from the graph's sink.
int StreamSetup::openStream(Stream& s) {
    if (s.copy)
        return openCopiedStream(s);
    const int err = s.type == AVMEDIA_TYPE_VIDEO ? setUpVideoGraph(s) : setUpAudioGraph(s);
    return err < 0 ? err : openStreamEncoder(s);
}

int StreamSetup::setUpVideoGraph(Stream& s) {
    const AVCodecContext* dec = s.decoder.get();
    // Width, height and pixel format come from the opened decoder; without them no graph input can
    // be described.
    if (dec->width <= 0 || dec->height <= 0 || dec->pix_fmt == AV_PIX_FMT_NONE) {
        av_log(nullptr, AV_LOG_ERROR,
               "Input stream #0:%d: the video's size or pixel format could not be found\n",
               s.in->index);
        return AVERROR_INVALIDDATA;
    }
    setGraphInput(s, dec->width, dec->height, dec->pix_fmt,
                  av_guess_sample_aspect_ratio(ic_, s.in, nullptr), 0, dec->ch_layout);
    s.videoIn.timeBase = s.in->time_base;
    AVRational guessed = av_guess_frame_rate(ic_, s.in, nullptr);
    s.videoIn.frameRate = guessed;
    s.videoOut.userChain = output_.videoFilters;
    s.videoOut.width = settings_.width;
    s.videoOut.height = settings_.height;
    // An explicit -pix_fmt replaces the encoder's list of formats the graph may convert to. The
    // output rate is then -r, else a guessed rate of at most 1000 fps, else 25, so a guess of
    // 90000/1 gives 25/1.
    s.videoOut.pixelFormats = output_.pixelFormat.empty() ? pixelFormatList(s.codec) : output_.pixelFormat;
    // MP4 gets a constant frame rate, as FFmpeg gives it: -r, else the input's.
    if (settings_.frameRate.num > 0)
        s.videoOut.frameRate = settings_.frameRate;
    else if (guessed.num > 0 && guessed.den > 0 && av_q2d(guessed) <= 1000)
        s.videoOut.frameRate = guessed;
    else
        s.videoOut.frameRate = AVRational{25, 1};
    s.videoOut.scaleFlags = joinedOptions(output_.avOptions, OptionKind::Scale);
    return graphBuilt(s, buildVideoGraph(s.videoIn, s.videoOut, s.graph));
}

int StreamSetup::setUpAudioGraph(Stream& s) {
    const AVCodecContext* dec = s.decoder.get();
    setGraphInput(s, 0, 0, dec->sample_fmt, AVRational{0, 1}, dec->sample_rate, dec->ch_layout);
    if (dec->sample_rate <= 0 || dec->sample_fmt == AV_SAMPLE_FMT_NONE || dec->ch_layout.nb_channels <= 0) {
        av_log(nullptr, AV_LOG_ERROR,
               "Input stream #0:%d: the audio's sample rate or channels could not be found\n",
               s.in->index);
        return AVERROR_INVALIDDATA;
    }
    s.audioOut.userChain = output_.audioFilters;
    s.audioOut.sampleFormats = sampleFormatList(s.codec);
    // -ar given as a number fixes the rate; otherwise the graph may pick any rate the encoder
    // lists.
    s.audioOut.sampleRates =
        settings_.sampleRate > 0 ? std::to_string(settings_.sampleRate) : sampleRateList(s.codec);
    // -ac N becomes the default layout for N channels, passed by name, so -ac 2 asks the graph for
    // "stereo".
    if (settings_.channels > 0) {
        AVChannelLayout layout{};
        av_channel_layout_default(&layout, settings_.channels);
        char name[128];
        av_channel_layout_describe(&layout, name, sizeof name);
        s.audioOut.channelLayouts = name;
    }
    s.audioOut.resampleOptions = joinedOptions(output_.avOptions, OptionKind::Resample);
    return graphBuilt(s, buildAudioGraph(s.audioIn, s.audioOut, s.graph));
}

int StreamSetup::openStreamEncoder(Stream& s) {
    EncoderSetup setup;
    setup.codec = s.codec;
    setup.options = &output_.avOptions;
    setup.used = &optionUsed_;
    setup.streamIndex = s.index;
    setup.indexInType = s.indexInType;
    // -aspect applies to video only; audio gets 0/1.
    setup.aspect = s.type == AVMEDIA_TYPE_VIDEO ? settings_.aspect : AVRational{0, 1};
    // Muxers with AVFMT_GLOBALHEADER want the codec headers in extradata rather than in the stream
    // itself.
    setup.globalHeader = (out_.context()->oformat->flags & AVFMT_GLOBALHEADER) != 0;
    const int err = openEncoder(setup, s.graph.sink, s.encoder);
    if (err < 0)
        return err;
    // addStream returns the new stream's index or a negative error, and a negative value becomes
    // this method's result.
    s.out = out_.addStream(s.encoder.get());
    return s.out < 0 ? s.out : 0;
}

// The output stream takes the source's parameters. The source's codec tag
// is kept only where the output format knows it for the same codec (FLV's
// number for H.264 means nothing in MP4), as FFmpeg keeps it.
int StreamSetup::openCopiedStream(Stream& s) {
    // A codec context with no codec carries the source parameters, since out_.addStream takes an
    // AVCodecContext.
    CodecContextPtr params(avcodec_alloc_context3(nullptr));
    if (!params)
        return AVERROR(ENOMEM);
    const AVCodecParameters* par = s.in->codecpar;
    int err = avcodec_parameters_to_context(params.get(), par);
    if (err < 0)
        return err;
    const AVCodecTag* const* tags = out_.context()->oformat->codec_tag;
    unsigned int tag = 0;
    // The tag is cleared, leaving the muxer to choose its own, when the output's table maps the
    // source tag to another codec or to none and the table has a tag for this codec.
    if (tags && av_codec_get_id(tags, par->codec_tag) != par->codec_id &&
        av_codec_get_tag2(tags, par->codec_id, &tag))
        params->codec_tag = 0;
    // Copied packets stay in the input's time base, the same base the copy stage's fields use.
    params->time_base = s.in->time_base;
    if (s.type == AVMEDIA_TYPE_VIDEO) {
        s.copyFrameRate = av_guess_frame_rate(ic_, s.in, nullptr);
        params->framerate = s.copyFrameRate;
        params->sample_aspect_ratio = av_guess_sample_aspect_ratio(ic_, s.in, nullptr);
        // -aspect gives a display ratio, and multiplying it by height over width yields the sample
        // ratio: 16/9 on 1440x1080 gives 16/9 × 1080/1440 = 4/3.
        if (settings_.aspect.num > 0 && par->width > 0 && par->height > 0) {
            params->sample_aspect_ratio = av_mul_q(settings_.aspect, AVRational{par->height, par->width});
            av_log(nullptr, AV_LOG_WARNING, "Overriding aspect ratio with stream copy may produce invalid files\n");
        }
    }
    s.out = out_.addStream(params.get());
    return s.out < 0 ? s.out : 0;
}

}  // namespace mirovex
