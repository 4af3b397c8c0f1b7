#include "converter/Transcode.h"

#include "converter/Console.h"
#include "converter/Copy.h"
#include "converter/Decode.h"
#include "converter/Encode.h"
#include "converter/Encoders.h"
#include "converter/Ffmpeg.h"
#include "converter/Input.h"
#include "converter/Muxing.h"
#include "converter/Progress.h"
#include "converter/Stop.h"
#include "converter/Stream.h"
#include "converter/StreamSetup.h"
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

int fail(int err, const std::string& what) {
    av_log(nullptr, AV_LOG_ERROR, "%s: %s\n", what.c_str(), errorText(err).c_str());
    return err;
}

// Why the input ended early, or AVERROR_EOF at its real end. A demuxer
// reports a failed read as the end of the input; the I/O context keeps the
// error. Unlike FFmpeg, a read error fails the run: a source on a drive or
// share that drops mid-file must not become a shorter file counted as done.
int readError(const AVFormatContext* ic) {
    return ic->pb && ic->pb->error < 0 && ic->pb->error != AVERROR_EOF ? ic->pb->error : AVERROR_EOF;
}

void printBanner(const CommandLine& line) {
    if (line.hideBanner)
        return;
    av_log(nullptr, AV_LOG_INFO,
           "mirovex version 1.0.0 Copyright (c) 2026 the Quandril developers\n"
           "  built on FFmpeg %s with libx264 (FLV in, MP4 out)\n",
           av_version_info());
}

// The run's pipeline, as FFmpeg's tools split it: read, then copy (Copy.h)
// or decode and filter (Decode.h) and encode (Encode.h), then mux
// (Muxing.h); with the checks and the stream set-up (StreamSetup.h) before
// it and the flush, the rename and the summary after it.
class Converter final : private RunControl {
public:
    Converter(const CommandLine& line, const std::wstring& outputPath)
        : line_(line), input_(*line.input), output_(*line.output), outputPath_(outputPath) {}

    int run();
    // Whether the conversion itself had begun (past the checks of the input,
    // the output and the options).
    bool begun() const { return begun_; }

private:
    int preflight();
    int openInputFile();
    int checkOutputPath();
    int checkOptions();
    int setUpStreams();
    void takeOutputOptions(const std::vector<bool>& optionUsed);
    void printMapping();
    int startOutput();
    int readLoop();
    int routePacket(AVPacket* packet);
    void reportIfDue() override;
    bool stopSeen() override;
    int64_t stoppedAt() const override { return stopAt_; }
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
    std::vector<Stream*> byInputIndex_;
    int64_t tsOffset_ = 0;  // AV_TIME_BASE units, makes the input start at 0

    OutputSettings settings_;

    EncodeStage encode_{out_, *this, output_.path};
    DecodeStage decode_{encode_, *this};
    CopyStage copy_{out_, output_.path};
    PacketPtr packet_{av_packet_alloc()};

    int64_t start_ = av_gettime_relative();
    int64_t lastReport_ = 0;
    int64_t stopAt_ = 0;  // when the stop request was seen; 0: none
    bool headerWritten_ = false;
    bool begun_ = false;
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
    if ((err = checkOptions()) < 0 || (err = setUpStreams()) < 0)
        return err;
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
        (av_parse_video_rate(&settings_.frameRate, output_.frameRate.c_str()) < 0 || settings_.frameRate.num <= 0)) {
        av_log(nullptr, AV_LOG_FATAL, "Invalid framerate value: %s\n", output_.frameRate.c_str());
        return AVERROR(EINVAL);
    }
    if (!output_.aspect.empty() &&
        (av_parse_ratio(&settings_.aspect, output_.aspect.c_str(), 255, 0, nullptr) < 0 || settings_.aspect.num <= 0 ||
         settings_.aspect.den <= 0)) {
        av_log(nullptr, AV_LOG_FATAL, "Invalid aspect ratio: %s\n", output_.aspect.c_str());
        return AVERROR(EINVAL);
    }
    if (!output_.frameSize.empty() &&
        av_parse_video_size(&settings_.width, &settings_.height, output_.frameSize.c_str()) < 0) {
        av_log(nullptr, AV_LOG_FATAL, "Invalid frame size: %s.\n", output_.frameSize.c_str());
        return AVERROR(EINVAL);
    }
    auto positive = [](const std::string& text, int& value) {
        const std::optional<int> v = parseInteger(text, 1, 1000000);
        if (v)
            value = *v;
        return v.has_value();
    };
    if (!output_.sampleRate.empty() && !positive(output_.sampleRate, settings_.sampleRate)) {
        av_log(nullptr, AV_LOG_FATAL, "Invalid value \"%s\" for option -ar\n", output_.sampleRate.c_str());
        return AVERROR(EINVAL);
    }
    if (!output_.channels.empty() && (!positive(output_.channels, settings_.channels) || settings_.channels > 64)) {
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
        settings_.durationUs = us;
        encode_.setDuration(us);
        copy_.setDuration(us);
    }
    const AVOutputFormat* format = out_.context()->oformat;
    if (!output_.videoCodec.empty() && output_.videoCodec != "copy" && !findEncoder(output_.videoCodec, format, AVMEDIA_TYPE_VIDEO))
        return unknownEncoder(output_.videoCodec.c_str());
    if (!output_.audioCodec.empty() && output_.audioCodec != "copy" && !findEncoder(output_.audioCodec, format, AVMEDIA_TYPE_AUDIO))
        return unknownEncoder(output_.audioCodec.c_str());
    return 0;
}

int Converter::setUpStreams() {
    StreamSetup setup(ic_.get(), input_, output_, settings_, out_);
    int err = setup.chooseStreams(streams_);
    if (err < 0)
        return err;
    byInputIndex_.assign(ic_->nb_streams, nullptr);
    for (auto& s : streams_)
        byInputIndex_[static_cast<size_t>(s->in->index)] = s.get();
    // From here on a failure is one of the conversion, as FFmpeg's once its
    // filters and encoders are being set up: the run ends "Conversion failed!".
    begun_ = true;
    for (auto& s : streams_)
        if ((err = setup.openStream(*s)) < 0)
            return err;
    takeOutputOptions(setup.optionUsed());
    return 0;
}

// The muxer's options, and a warning for each encoder option no stream took.
void Converter::takeOutputOptions(const std::vector<bool>& optionUsed) {
    for (size_t i = 0; i < output_.avOptions.size(); ++i) {
        const AvOption& o = output_.avOptions[i];
        if (o.kind == OptionKind::Codec && !optionUsed[i])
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
    for (auto& s : streams_) {
        if (s->copy) {
            av_log(nullptr, AV_LOG_INFO, "  Stream #0:%d -> #0:%d (copy)\n", s->in->index, s->index);
            continue;
        }
        av_log(nullptr, AV_LOG_INFO, "  Stream #0:%d -> #0:%d (%s (%s) -> %s (%s))\n", s->in->index,
               s->index, avcodec_get_name(s->in->codecpar->codec_id), s->decoder->codec->name,
               avcodec_get_name(s->codec->id),
               // FFmpeg's word for an encoder of the libraries' own
               strcmp(s->codec->name, avcodec_get_name(s->codec->id)) == 0 ? "native" : s->codec->name);
    }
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
        if (err == AVERROR_EOF)
            err = readError(ic_.get());
        if (err == AVERROR_EOF)
            return 0;
        if (err < 0)
            return fail(err, input_.path);
        err = routePacket(packet_.get());
        av_packet_unref(packet_.get());
        if (err < 0)
            return err;
        allDone = std::all_of(streams_.begin(), streams_.end(), [](const auto& st) { return st->done; });
    }
    return 0;
}

// A packet of a stream being converted goes to its decoder, or of a stream
// being copied to the copy stage, its times moved so that the input starts
// at 0; the other streams' packets are passed over.
int Converter::routePacket(AVPacket* packet) {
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
    return s->copy ? copy_.copyPacket(*s, packet) : decode_.decodePacket(*s, packet);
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
        if (s.copy) {
            const int err = copy_.flush(s);
            if (err < 0)
                return err;
            continue;
        }
        if (!stopped) {
            int err = decode_.decodePacket(s, nullptr);
            if (err >= 0 && !stopAt_)
                err = decode_.closeGraph(s);
            if (err < 0)
                return err;
        }
        const int err = encode_.encodeFrame(s, nullptr);
        if (err < 0)
            return err;
    }
    return 0;
}

void Converter::printSummary() {
    double video = 0, audio = 0, headers = 0;
    for (auto& s : streams_) {
        (s->type == AVMEDIA_TYPE_VIDEO ? video : audio) += static_cast<double>(out_.stream(s->out).bytes);
        headers += out_.stream(s->out).stream->codecpar->extradata_size;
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
    bool begun = false;
    const int level = av_log_get_level();
    {
        Converter converter(line, outputPath);
        result = converter.run();
        begun = converter.begun();
        // The encoders' closing statistics and warnings describe a file that
        // is not written: left out, so that the error stays the last word
        // before "Conversion failed!", where the caller looks for the cause.
        if (result < 0)
            av_log_set_level(std::min(level, AV_LOG_ERROR));
    }
    av_log_set_level(level);
    mainLoopFinished();
    if (result == 255)
        return 255;
    if (result < 0 && begun)
        av_log(nullptr, AV_LOG_INFO, "Conversion failed!\n");
    return result < 0 ? 1 : 0;
}

}  // namespace mirovex
