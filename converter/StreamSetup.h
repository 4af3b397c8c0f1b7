// Stream set-up: which input streams the output takes, and for each one the
// road its packets take (its decoder, filter graph and encoder), up to its
// stream in the output file.
#pragma once

#include "converter/Ffmpeg.h"
#include "converter/Muxing.h"
#include "converter/Options.h"
#include "converter/Stream.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace mirovex {

// The output's own options, checked and parsed (zero: not given).
struct OutputSettings {
    AVRational frameRate{0, 1};  // -r
    AVRational aspect{0, 1};     // -aspect
    int width = 0, height = 0;   // -s
    int sampleRate = 0;          // -ar
    int channels = 0;            // -ac
    int64_t durationUs = INT64_MAX;  // -t
};

class StreamSetup {
public:
    StreamSetup(AVFormatContext* ic, const FileOptions& input, const FileOptions& output,
                const OutputSettings& settings, OutputFile& out)
        : ic_(ic), input_(input), output_(output), settings_(settings), out_(out),
          optionUsed_(output.avOptions.size(), false) {}

    // The best video and audio streams of the input, as the output's format
    // and -vn / -an allow, with their decoders; each one's index in the
    // output. A stream to copy ("copy" as its codec) is checked here, before
    // anything is written.
    int chooseStreams(std::vector<std::unique_ptr<Stream>>& streams);
    // Builds the stream's filter graph from the decoder's parameters, opens
    // its encoder on what the graph delivers, and adds the output stream; a
    // copied stream's output stream takes the source's parameters.
    int openStream(Stream& s);
    // Which of the output's AVOptions some encoder took.
    const std::vector<bool>& optionUsed() const { return optionUsed_; }

private:
    int addStream(std::vector<std::unique_ptr<Stream>>& streams, AVMediaType type, int inIndex,
                  const std::string& encoderName);
    int checkCopy(const Stream& s);
    int openCopiedStream(Stream& s);
    int setUpVideoGraph(Stream& s);
    int setUpAudioGraph(Stream& s);
    int openStreamEncoder(Stream& s);

    AVFormatContext* ic_;
    const FileOptions& input_;
    const FileOptions& output_;
    const OutputSettings& settings_;
    OutputFile& out_;
    std::vector<bool> optionUsed_;
};

}  // namespace mirovex
