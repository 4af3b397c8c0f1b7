#include "converter/Transcode.h"

#include "converter/Console.h"
#include "converter/Decode.h"
#include "converter/Encoders.h"
#include "converter/Ffmpeg.h"
#include "converter/Filters.h"
#include "converter/Input.h"
#include "converter/Muxing.h"
#include "converter/Progress.h"
#include "converter/Stop.h"
#include "converter/Stream.h"
#include "win/FileIdentity.h"
#include "win/Text.h"

#include <windows.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace mirovex {

namespace {

constexpr int64_t kReportIntervalUs = 250000;  // FFmpeg: 500 ms; ours: at least twice a second
// After "q", the encoders may finish what they hold for this long; what is
// still queued then is left out, so that the process ends well within 300 ms.
constexpr int64_t kStopFlushBudgetUs = 100000;

int fail(int err, const std::string& what) {
    av_log(nullptr, AV_LOG_ERROR, "%s: %s\n", what.c_str(), errorText(err).c_str());
    return err;
}

int unknownEncoder(const char* name) {
    av_log(nullptr, AV_LOG_FATAL, "Unknown encoder '%s'\n", name);
    return AVERROR_ENCODER_NOT_FOUND;
}

int graphBuilt(const Stream& s, int err) {
    if (err < 0)
        av_log(nullptr, AV_LOG_ERROR, "Error configuring the filter graph of stream #0:%d: %s\n",
               s.index, errorText(err).c_str());
    return err;
}

void printBanner(const CommandLine& line) {
    if (line.hideBanner)
        return;
    av_log(nullptr, AV_LOG_INFO,
           "mirovex version 1.0.0 Copyright (c) 2026 the Quandril developers\n"
           "  built on FFmpeg %s with libx264 (FLV in, MP4 out)\n",
           av_version_info());
}

// The run's pipeline, as FFmpeg's tools split it: read, decode and filter
// (Decode.h), encode, mux (Muxing.h); with the checks before it and the
// flush, the rename and the summary after it.
class Converter final : private Downstream {
public:
    Converter(const CommandLine& line, const std::wstring& outputPath)
        : line_(line), input_(*line.input), output_(*line.output), outputPath_(outputPath) {}

    int run();

private:
    int preflight();
    int openInputFile();
    int checkOutputPath();
    int checkOptions();
    int setUpStreams();
    int addStream(AVMediaType type, int inIndex, const std::string& encoderName);
    int openStream(Stream& s);
    int setUpVideoGraph(Stream& s);
    int setUpAudioGraph(Stream& s);
    int openStreamEncoder(Stream& s);
    void takeOutputOptions();
    void printMapping();
    int startOutput();
    int readLoop();
    int decodeInputPacket(AVPacket* packet);
    int encodeFrame(Stream& s, AVFrame* frame) override;
    void reportIfDue() override;
    bool stopSeen() override;
    void report(bool last);
    int finish();
    int flushAll(bool stopped);
    void printSummary();

    const CommandLine& line_;
    const FileOptions& input_;
    const FileOptions& output_;
    std::wstring outputPath_;
    std::string outputName_;

    InputContextPtr ic_;
    OutputFile out_;
    Dictionary outputFormatOptions_;
    std::vector<std::unique_ptr<Stream>> streams_;
    std::vector<bool> optionUsed_;
    std::vector<Stream*> byInputIndex_;
    int64_t tsOffset_ = 0;  // AV_TIME_BASE units, makes the input start at 0

    AVRational frameRate_{0, 1};
    AVRational aspect_{0, 1};
    int width_ = 0, height_ = 0;
    int sampleRate_ = 0, channels_ = 0;
    int64_t durationUs_ = INT64_MAX;

    DecodeStage decode_{*this};
    PacketPtr packet_{av_packet_alloc()};
    PacketPtr encoded_{av_packet_alloc()};

    int64_t start_ = av_gettime_relative();
    int64_t lastReport_ = 0;
    int64_t stopAt_ = 0;  // when the stop request was seen; 0: none
    bool headerWritten_ = false;
};

int Converter::run() {
    int err = preflight();
    if (err >= 0)
        err = readLoop();
    return err < 0 ? err : finish();
}

// Everything before the first packet is read: the input opened, the output's
// name and the options checked, the streams set up and the header written.
int Converter::preflight() {
    outputName_ = output_.path;
    int err = openInputFile();
    if (err < 0 || (err = checkOutputPath()) < 0)
        return err;
    err = out_.create(outputPath_, output_.format);
    if (err < 0 || (err = out_.setMetadata(output_.metadata)) < 0)
        return err;
    if ((err = checkOptions()) < 0)
        return err;
    optionUsed_.assign(output_.avOptions.size(), false);
    if ((err = setUpStreams()) < 0)
        return err;
    takeOutputOptions();
    printMapping();
    return startOutput();
}

int Converter::openInputFile() {
    const int err = openInput(input_, ic_);
    if (err < 0)
        return fail(err, input_.path);
    av_dump_format(ic_.get(), 0, input_.path.c_str(), 0);
    if (ic_->start_time != AV_NOPTS_VALUE)
        tsOffset_ = -ic_->start_time;
    return 0;
}

int Converter::checkOutputPath() {
    // The output goes through a temporary file and a rename: it must be a file.
    if (outputName_ == "-" || outputName_.rfind("pipe:", 0) == 0) {
        av_log(nullptr, AV_LOG_FATAL, "%s: mirovex writes its output to a file only\n",
               outputName_.c_str());
        return AVERROR(EINVAL);
    }
    if (win::sameFile(win::fromUtf8(input_.path), outputPath_)) {
        av_log(nullptr, AV_LOG_FATAL,
               "Output %s same as Input #0 - exiting\nmirovex cannot edit existing files in-place.\n",
               outputName_.c_str());
        return AVERROR(EINVAL);
    }
    const DWORD attributes = GetFileAttributesW(outputPath_.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            return fail(AVERROR(EISDIR), outputName_);
        if (!line_.overwrite || line_.neverOverwrite) {
            av_log(nullptr, AV_LOG_FATAL, "File '%s' already exists. Exiting.\n", outputName_.c_str());
            return AVERROR_EXIT;
        }
    }
    return 0;
}

int Converter::checkOptions() {
    if (!output_.frameRate.empty() &&
        (av_parse_video_rate(&frameRate_, output_.frameRate.c_str()) < 0 || frameRate_.num <= 0)) {
        av_log(nullptr, AV_LOG_FATAL, "Invalid framerate value: %s\n", output_.frameRate.c_str());
        return AVERROR(EINVAL);
    }
    if (!output_.aspect.empty() &&
        (av_parse_ratio(&aspect_, output_.aspect.c_str(), 255, 0, nullptr) < 0 || aspect_.num <= 0 ||
         aspect_.den <= 0)) {
        av_log(nullptr, AV_LOG_FATAL, "Invalid aspect ratio: %s\n", output_.aspect.c_str());
        return AVERROR(EINVAL);
    }
    if (!output_.frameSize.empty() &&
        av_parse_video_size(&width_, &height_, output_.frameSize.c_str()) < 0) {
        av_log(nullptr, AV_LOG_FATAL, "Invalid frame size: %s.\n", output_.frameSize.c_str());
        return AVERROR(EINVAL);
    }
    auto positive = [](const std::string& text, int& value) {
        const std::optional<int> v = parseInteger(text, 1, 1000000);
        if (v)
            value = *v;
        return v.has_value();
    };
    if (!output_.sampleRate.empty() && !positive(output_.sampleRate, sampleRate_)) {
        av_log(nullptr, AV_LOG_FATAL, "Invalid value \"%s\" for option -ar\n", output_.sampleRate.c_str());
        return AVERROR(EINVAL);
    }
    if (!output_.channels.empty() && (!positive(output_.channels, channels_) || channels_ > 64)) {
        av_log(nullptr, AV_LOG_FATAL, "Invalid value \"%s\" for option -ac\n", output_.channels.c_str());
        return AVERROR(EINVAL);
    }
    if (!output_.pixelFormat.empty() && av_get_pix_fmt(output_.pixelFormat.c_str()) == AV_PIX_FMT_NONE) {
        av_log(nullptr, AV_LOG_FATAL, "Unknown pixel format requested: %s.\n", output_.pixelFormat.c_str());
        return AVERROR(EINVAL);
    }
    if (!output_.duration.empty()) {
        int64_t us = 0;
        if (av_parse_time(&us, output_.duration.c_str(), 1) < 0 || us <= 0) {
            av_log(nullptr, AV_LOG_FATAL, "Invalid duration specification for t: %s\n",
                   output_.duration.c_str());
            return AVERROR(EINVAL);
        }
        durationUs_ = us;
    }
    for (const std::string* name : {&output_.videoCodec, &output_.audioCodec}) {
        if (*name == "copy") {
            av_log(nullptr, AV_LOG_FATAL, "Stream copy is not supported: mirovex always re-encodes\n");
            return AVERROR(ENOSYS);
        }
    }
    const AVOutputFormat* format = out_.context()->oformat;
    if (!output_.videoCodec.empty() && !findEncoder(output_.videoCodec, format, AVMEDIA_TYPE_VIDEO))
        return unknownEncoder(output_.videoCodec.c_str());
    if (!output_.audioCodec.empty() && !findEncoder(output_.audioCodec, format, AVMEDIA_TYPE_AUDIO))
        return unknownEncoder(output_.audioCodec.c_str());
    return 0;
}

int Converter::setUpStreams() {
    byInputIndex_.assign(ic_->nb_streams, nullptr);
    const AVOutputFormat* format = out_.context()->oformat;
    const int video = output_.noVideo ? -1 : bestStream(ic_.get(), AVMEDIA_TYPE_VIDEO);
    const int audio = output_.noAudio ? -1 : bestStream(ic_.get(), AVMEDIA_TYPE_AUDIO);
    if (video >= 0 && (format->video_codec != AV_CODEC_ID_NONE || !output_.videoCodec.empty())) {
        const int err = addStream(AVMEDIA_TYPE_VIDEO, video, output_.videoCodec);
        if (err < 0)
            return err;
    }
    if (audio >= 0 && (format->audio_codec != AV_CODEC_ID_NONE || !output_.audioCodec.empty())) {
        const int err = addStream(AVMEDIA_TYPE_AUDIO, audio, output_.audioCodec);
        if (err < 0)
            return err;
    }
    if (streams_.empty()) {
        av_log(nullptr, AV_LOG_ERROR, "Output file #0 does not contain any stream\n");
        return AVERROR(EINVAL);
    }
    for (auto& s : streams_) {
        const int err = openStream(*s);
        if (err < 0)
            return err;
    }
    return 0;
}

int Converter::addStream(AVMediaType type, int inIndex, const std::string& encoderName) {
    auto s = std::make_unique<Stream>();
    s->type = type;
    s->in = ic_->streams[inIndex];
    s->codec = findEncoder(encoderName, out_.context()->oformat, type);
    if (!s->codec)
        return unknownEncoder(encoderName.empty()
                                  ? avcodec_get_name(type == AVMEDIA_TYPE_VIDEO
                                                         ? out_.context()->oformat->video_codec
                                                         : out_.context()->oformat->audio_codec)
                                  : encoderName.c_str());
    int err = openDecoder(ic_.get(), inIndex, input_, s->decoder);
    if (err < 0) {
        av_log(nullptr, AV_LOG_ERROR, "Error while opening decoder for input stream #0:%d : %s\n",
               inIndex, errorText(err).c_str());
        return err;
    }
    s->index = static_cast<int>(streams_.size());
    s->indexInType = 0;
    byInputIndex_[static_cast<size_t>(inIndex)] = s.get();
    streams_.push_back(std::move(s));
    return 0;
}

// Builds the stream's filter graph from the decoder's parameters, opens its
// encoder on what the graph delivers, and adds the output stream.
int Converter::openStream(Stream& s) {
    const int err = s.type == AVMEDIA_TYPE_VIDEO ? setUpVideoGraph(s) : setUpAudioGraph(s);
    return err < 0 ? err : openStreamEncoder(s);
}

int Converter::setUpVideoGraph(Stream& s) {
    const AVCodecContext* dec = s.decoder.get();
    if (dec->width <= 0 || dec->height <= 0 || dec->pix_fmt == AV_PIX_FMT_NONE) {
        av_log(nullptr, AV_LOG_ERROR,
               "Input stream #0:%d: the video's size or pixel format could not be found\n",
               s.in->index);
        return AVERROR_INVALIDDATA;
    }
    setGraphInput(s, dec->width, dec->height, dec->pix_fmt,
                  av_guess_sample_aspect_ratio(ic_.get(), s.in, nullptr), 0, dec->ch_layout);
    s.videoIn.timeBase = s.in->time_base;
    AVRational guessed = av_guess_frame_rate(ic_.get(), s.in, nullptr);
    s.videoIn.frameRate = guessed;
    s.videoOut.userChain = output_.videoFilters;
    s.videoOut.width = width_;
    s.videoOut.height = height_;
    s.videoOut.pixelFormats = output_.pixelFormat.empty() ? pixelFormatList(s.codec) : output_.pixelFormat;
    // MP4 gets a constant frame rate, as FFmpeg gives it: -r, else the input's.
    if (frameRate_.num > 0)
        s.videoOut.frameRate = frameRate_;
    else if (guessed.num > 0 && guessed.den > 0 && av_q2d(guessed) <= 1000)
        s.videoOut.frameRate = guessed;
    else
        s.videoOut.frameRate = AVRational{25, 1};
    for (const AvOption& o : output_.avOptions)
        if (o.kind == OptionKind::Scale)
            s.videoOut.scaleFlags += (s.videoOut.scaleFlags.empty() ? "" : ":") + o.name + "=" + o.value;
    return graphBuilt(s, buildVideoGraph(s.videoIn, s.videoOut, s.graph));
}

int Converter::setUpAudioGraph(Stream& s) {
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
    s.audioOut.sampleRates = sampleRate_ > 0 ? std::to_string(sampleRate_) : sampleRateList(s.codec);
    if (channels_ > 0) {
        AVChannelLayout layout{};
        av_channel_layout_default(&layout, channels_);
        char name[128];
        av_channel_layout_describe(&layout, name, sizeof name);
        s.audioOut.channelLayouts = name;
    }
    for (const AvOption& o : output_.avOptions)
        if (o.kind == OptionKind::Resample)
            s.audioOut.resampleOptions += (s.audioOut.resampleOptions.empty() ? "" : ":") + o.name + "=" + o.value;
    return graphBuilt(s, buildAudioGraph(s.audioIn, s.audioOut, s.graph));
}

int Converter::openStreamEncoder(Stream& s) {
    EncoderSetup setup;
    setup.codec = s.codec;
    setup.options = &output_.avOptions;
    setup.used = &optionUsed_;
    setup.streamIndex = s.index;
    setup.indexInType = s.indexInType;
    setup.aspect = s.type == AVMEDIA_TYPE_VIDEO ? aspect_ : AVRational{0, 1};
    setup.globalHeader = (out_.context()->oformat->flags & AVFMT_GLOBALHEADER) != 0;
    const int err = openEncoder(setup, s.graph.sink, s.encoder);
    if (err < 0)
        return err;
    s.out = out_.addStream(s.encoder.get());
    return s.out < 0 ? s.out : 0;
}

// The muxer's options, and a warning for each encoder option no stream took.
void Converter::takeOutputOptions() {
    for (size_t i = 0; i < output_.avOptions.size(); ++i) {
        const AvOption& o = output_.avOptions[i];
        if (o.kind == OptionKind::Codec && !optionUsed_[i])
            av_log(nullptr, AV_LOG_WARNING,
                   "Codec AVOption %s (%s) specified for output file #0 (%s) has not been used for "
                   "any stream. The most likely reason is either wrong type (e.g. a video option "
                   "with no video streams) or that it is a private option of some encoder which "
                   "was not actually used for any stream.\n",
                   o.name.c_str(), o.value.c_str(), outputName_.c_str());
        if (o.kind == OptionKind::Format)
            outputFormatOptions_.set(o.name, o.value);
    }
}

void Converter::printMapping() {
    av_log(nullptr, AV_LOG_INFO, "Stream mapping:\n");
    for (auto& s : streams_)
        av_log(nullptr, AV_LOG_INFO, "  Stream #0:%d -> #0:%d (%s (%s) -> %s (%s))\n", s->in->index,
               s->index, avcodec_get_name(s->in->codecpar->codec_id), s->decoder->codec->name,
               avcodec_get_name(s->codec->id),
               // FFmpeg's word for an encoder of the libraries' own
               strcmp(s->codec->name, avcodec_get_name(s->codec->id)) == 0 ? "native" : s->codec->name);
    if (!line_.noStdin)
        av_log(nullptr, AV_LOG_INFO, "Press [q] to stop, [?] for help\n");
}

// Creates the temporary file, which the watchdog removes should the process
// have to end from outside, and writes the header.
int Converter::startOutput() {
    setAbandonedFile(out_.temporaryPath());
    const int err = out_.begin(outputFormatOptions_.address());
    if (err < 0)
        return fail(err, outputName_);
    headerWritten_ = true;
    av_dump_format(out_.context(), 0, outputName_.c_str(), 1);
    return 0;
}

// Reads the input until its end, a stop, or every stream has reached -t.
int Converter::readLoop() {
    bool allDone = false;
    while (!stopSeen() && !allDone) {
        reportIfDue();
        int err = av_read_frame(ic_.get(), packet_.get());
        if (err == AVERROR(EAGAIN)) {
            av_usleep(10000);
            continue;
        }
        if (err < 0) {
            // As FFmpeg: a read error ends the input; what was read is converted.
            if (err != AVERROR_EOF)
                av_log(nullptr, AV_LOG_ERROR, "%s: %s\n", input_.path.c_str(), errorText(err).c_str());
            return 0;
        }
        err = decodeInputPacket(packet_.get());
        av_packet_unref(packet_.get());
        if (err < 0)
            return err;
        allDone = std::all_of(streams_.begin(), streams_.end(), [](const auto& st) { return st->done; });
    }
    return 0;
}

// A packet of a stream being converted goes to its decoder, its times moved
// so that the input starts at 0; the other streams' packets are passed over.
int Converter::decodeInputPacket(AVPacket* packet) {
    Stream* s = packet->stream_index < static_cast<int>(byInputIndex_.size())
                    ? byInputIndex_[static_cast<size_t>(packet->stream_index)]
                    : nullptr;
    if (!s)
        return 0;
    const int64_t offset = av_rescale_q(tsOffset_, AV_TIME_BASE_Q, s->in->time_base);
    if (packet->pts != AV_NOPTS_VALUE)
        packet->pts += offset;
    if (packet->dts != AV_NOPTS_VALUE)
        packet->dts += offset;
    return decode_.decodePacket(*s, packet);
}

// The encoder's part: sends one frame (null: the end) and hands each packet
// that comes out to the mux stage.
int Converter::encodeFrame(Stream& s, AVFrame* frame) {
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
    if (err < 0 && err != AVERROR_EOF) {
        av_log(nullptr, AV_LOG_ERROR, "Error while encoding stream #0:%d: %s\n", s.index,
               errorText(err).c_str());
        return err;
    }
    AVPacket* pkt = encoded_.get();
    for (;;) {
        // When stopping, what the encoder still holds after the budget is left out.
        if (!frame && stopAt_ && av_gettime_relative() - stopAt_ > kStopFlushBudgetUs)
            return 0;
        err = avcodec_receive_packet(s.encoder.get(), pkt);
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF)
            return 0;
        if (err < 0) {
            av_log(nullptr, AV_LOG_ERROR, "Error while encoding stream #0:%d: %s\n", s.index,
                   errorText(err).c_str());
            return err;
        }
        if (s.type == AVMEDIA_TYPE_VIDEO) {
            size_t size = 0;
            if (const uint8_t* stats = av_packet_get_side_data(pkt, AV_PKT_DATA_QUALITY_STATS, &size);
                stats && size >= 4)
                s.quality = static_cast<float>(static_cast<int32_t>(AV_RL32(stats))) / FF_QP2LAMBDA;
            if (pkt->duration <= 0)
                pkt->duration = av_rescale_q(1, av_inv_q(s.encoder->framerate), s.encoder->time_base);
        }
        err = out_.writePacket(s.out, pkt, s.encoder->time_base);
        av_packet_unref(pkt);
        if (err < 0)
            return fail(err, "Error muxing a packet for " + outputName_);
        if (frame)
            reportIfDue();
    }
}

void Converter::reportIfDue() {
    const int64_t now = av_gettime_relative();
    if (now - lastReport_ >= kReportIntervalUs) {
        report(false);
        lastReport_ = now;
    }
}

// True once a stop has been asked for; notes when it was first seen.
bool Converter::stopSeen() {
    if (!stopAt_ && stopRequested() != StopReason::None) {
        stopAt_ = av_gettime_relative();
        if (stopRequested() == StopReason::Key)
            av_log(nullptr, AV_LOG_INFO, "\n[q] command received. Exiting.\n\n");
    }
    return stopAt_ != 0;
}

void Converter::report(bool last) {
    if (!line_.stats && !last)
        return;
    ProgressState p;
    for (auto& s : streams_) {
        if (s->type == AVMEDIA_TYPE_VIDEO) {
            p.hasVideo = true;
            p.frames = s->frames;
            p.quality = s->quality;
        }
    }
    p.sizeBytes = out_.bytesWritten();
    p.timeUs = headerWritten_ ? (out_.endUs() == INT64_MIN ? 0 : out_.endUs()) : INT64_MIN;
    p.elapsedSeconds = (av_gettime_relative() - start_) / 1e6;
    p.last = last;
    consoleWrite(formatProgressLine(p));
}

// After the input: the encoders flushed, the file finished and renamed over
// the target, the last record and the summary.
int Converter::finish() {
    if (stopRequested() == StopReason::InputClosed) {
        av_log(nullptr, AV_LOG_ERROR,
               "Standard input was closed: the process that started the conversion is gone. "
               "The output is not written.\n");
        return AVERROR_EXIT;
    }
    const bool stopped = stopAt_ != 0;
    int err = flushAll(stopped);
    if (err < 0)
        return err;
    if (out_.packetsWritten() == 0) {
        av_log(nullptr, AV_LOG_WARNING,
               "Output file is empty, nothing was encoded (check -ss / -t / -frames parameters if used)\n");
        report(true);
        return stopped ? 0 : AVERROR_INVALIDDATA;
    }
    err = out_.commit();
    if (err < 0)
        return fail(err, outputName_);
    setAbandonedFile({});
    report(true);
    printSummary();
    if (stopRequested() == StopReason::Signal) {
        av_log(nullptr, AV_LOG_INFO, "Exiting normally, received signal 2.\n");
        return 255;
    }
    return 0;
}

int Converter::flushAll(bool stopped) {
    // Audio first: it is cheap, and after "q" the video may use up the time left.
    std::vector<Stream*> order;
    for (auto& sp : streams_)
        if (sp->type == AVMEDIA_TYPE_AUDIO)
            order.push_back(sp.get());
    for (auto& sp : streams_)
        if (sp->type != AVMEDIA_TYPE_AUDIO)
            order.push_back(sp.get());
    for (Stream* sp : order) {
        Stream& s = *sp;
        if (!stopped) {
            int err = decode_.decodePacket(s, nullptr);
            if (err >= 0 && !stopAt_)
                err = decode_.closeGraph(s);
            if (err < 0)
                return err;
        }
        const int err = encodeFrame(s, nullptr);
        if (err < 0)
            return err;
    }
    return 0;
}

void Converter::printSummary() {
    double video = 0, audio = 0, headers = 0;
    for (auto& s : streams_) {
        (s->type == AVMEDIA_TYPE_VIDEO ? video : audio) += static_cast<double>(out_.stream(s->out).bytes);
        headers += s->encoder->extradata_size;
    }
    const double total = static_cast<double>(out_.bytesWritten() > 0 ? out_.bytesWritten() : 0);
    const double data = video + audio + headers;
    av_log(nullptr, AV_LOG_INFO,
           "video:%1.0fkB audio:%1.0fkB subtitle:0kB other streams:0kB global headers:%1.0fkB "
           "muxing overhead: %f%%\n",
           video / 1024.0, audio / 1024.0, headers / 1024.0,
           data > 0 ? (total - data) * 100.0 / data : 0.0);
}

}  // namespace

int runProbe(const CommandLine& line) {
    printBanner(line);
    InputContextPtr ic;
    const int err = openInput(*line.input, ic);
    if (err < 0) {
        fail(err, line.input->path);
        return 1;
    }
    av_dump_format(ic.get(), 0, line.input->path.c_str(), 0);
    av_log(nullptr, AV_LOG_ERROR, "At least one output file must be specified\n");
    return 1;
}

int runConversion(const CommandLine& line, const std::wstring& outputPath) {
    printBanner(line);
    stopWatchStart(!line.noStdin);
    int result = 0;
    {
        Converter converter(line, outputPath);
        result = converter.run();
    }
    mainLoopFinished();
    if (result == 255)
        return 255;
    return result < 0 ? 1 : 0;
}

}  // namespace mirovex
