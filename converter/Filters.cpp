/*
 * Builds a stream's filter description and graph. The description is the user's chain followed by
 * scale, format and fps for video, or aformat for audio. buildVideoGraph and buildAudioGraph set
 * the graph's options and write the source arguments from the input description. finishGraph then
 * creates the buffer source and sink, parses the chain between them and configures the graph.
 * result receives the graph and both endpoints only on success; on any failure the graph is freed
 * when its owner goes out of scope.
 */
#include "converter/Filters.h"

#include <cstdio>
#include <cstring>

namespace mirovex {
namespace {

// Empty filters are skipped so that no stray comma appears: "" plus "scale=640:480" gives
// "scale=640:480", and adding "fps=fps=25/1" then gives "scale=640:480,fps=fps=25/1".
void append(std::string& chain, const std::string& filter) {
    if (filter.empty())
        return;
    if (!chain.empty())
        chain += ',';
    chain += filter;
}

// Links source -> chain -> sink and configures the graph.
int linkChain(AVFilterGraph* g, AVFilterContext* src, AVFilterContext* sink,
              const std::string& chain) {
    FilterInOutPtr outputs(avfilter_inout_alloc());
    FilterInOutPtr inputs(avfilter_inout_alloc());
    if (!outputs || !inputs)
        return AVERROR(ENOMEM);
    // The parser links an unlabeled chain start to the open output named "in" (the source's pad)
    // and the chain end to the open input named "out" (the sink's pad).
    outputs->name = av_strdup("in");
    outputs->filter_ctx = src;
    outputs->pad_idx = 0;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink;
    inputs->pad_idx = 0;
    // The parser takes the lists by address and hands back what it left over.
    AVFilterInOut* in = inputs.release();
    AVFilterInOut* out = outputs.release();
    int err = avfilter_graph_parse_ptr(g, chain.c_str(), &in, &out, nullptr);
    inputs.reset(in);
    outputs.reset(out);
    if (err < 0)
        return err;
    // Configuring negotiates formats across every link, so a chain that parses but cannot connect
    // fails here.
    return avfilter_graph_config(g, nullptr);
}

// Source and sink of one stream's graph, the chain between them, and the
// finished graph handed to `result` only when every step worked.
int finishGraph(FilterGraphPtr g, const char* source, const char* sinkName, const char* args,
                const std::string& chain, FilterGraph& result) {
    AVFilterContext* src = nullptr;
    AVFilterContext* sink = nullptr;
    int err = avfilter_graph_create_filter(&src, avfilter_get_by_name(source), "in", args, nullptr,
                                           g.get());
    if (err < 0)
        return err;
    // The sink takes no arguments; what it accepts comes from the format filters at the end of the
    // chain.
    err = avfilter_graph_create_filter(&sink, avfilter_get_by_name(sinkName), "out", nullptr, nullptr,
                                       g.get());
    if (err < 0)
        return err;
    err = linkChain(g.get(), src, sink, chain);
    if (err < 0)
        return err;
    // Reached only when every step worked; on any earlier return g frees the graph and every
    // filter created in it.
    result.graph = std::move(g);
    result.source = src;
    result.sink = sink;
    return 0;
}

}  // namespace

std::string videoChain(const VideoGraphOutput& out) {
    // With an empty user chain, a size of 1280x720, "yuv420p" and 30/1 counting from zero, this
    // gives "scale=1280:720,format=pix_fmts=yuv420p,fps=fps=30/1:start_time=0".
    std::string chain = out.userChain;
    char buf[128];
    // Only both dimensions together add a scale; a single 0 adds none.
    if (out.width > 0 && out.height > 0) {
        snprintf(buf, sizeof buf, "scale=%d:%d", out.width, out.height);
        append(chain, buf);
    }
    if (!out.pixelFormats.empty())
        append(chain, "format=pix_fmts=" + out.pixelFormats);
    // Last, so that a repeated frame is a reference, not another scaling. The
    // input starts at 0, and so does the video: a late first frame is repeated.
    // A graph rebuilt mid-stream goes on from its first frame instead.
    if (out.frameRate.num > 0 && out.frameRate.den > 0) {
        snprintf(buf, sizeof buf, "fps=fps=%d/%d%s", out.frameRate.num, out.frameRate.den,
                 out.startAtZero ? ":start_time=0" : "");
        append(chain, buf);
    }
    // The pass-through filter stands in for an empty description, so the source still links to the
    // sink.
    return chain.empty() ? "null" : chain;
}

std::string audioChain(const AudioGraphOutput& out) {
    // "fltp", "48000" and "stereo" give
    // "aformat=sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo". Empty fields are left
    // out, and with all three empty no aformat is added.
    std::string chain = out.userChain;
    std::string format;
    auto field = [&format](const char* key, const std::string& value) {
        if (value.empty())
            return;
        if (!format.empty())
            format += ':';
        format += key;
        format += '=';
        format += value;
    };
    field("sample_fmts", out.sampleFormats);
    field("sample_rates", out.sampleRates);
    field("channel_layouts", out.channelLayouts);
    if (!format.empty())
        append(chain, "aformat=" + format);
    return chain.empty() ? "anull" : chain;
}

int buildVideoGraph(const VideoGraphInput& in, const VideoGraphOutput& out, FilterGraph& result) {
    FilterGraphPtr g(avfilter_graph_alloc());
    if (!g)
        return AVERROR(ENOMEM);
    // These sws options apply to the graph's scale filters. Bicubic is used when none are given.
    g->scale_sws_opts = av_strdup(out.scaleFlags.empty() ? "flags=bicubic" : out.scaleFlags.c_str());
    // The converter runs one stream's graph at a time: no filter threads.
    g->nb_threads = 1;

    // An unknown aspect goes in as 0/1, and a denominator that is not positive is written as 1.
    const AVRational sar = in.sampleAspect.num > 0 ? in.sampleAspect : AVRational{0, 1};
    char args[512];
    snprintf(args, sizeof args,
             "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", in.width,
             in.height, in.pixelFormat, in.timeBase.num, in.timeBase.den, sar.num,
             sar.den > 0 ? sar.den : 1);
    // frame_rate goes on the end of what is already written, and is bounded by the space left.
    if (in.frameRate.num > 0 && in.frameRate.den > 0)
        snprintf(args + strlen(args), sizeof args - strlen(args), ":frame_rate=%d/%d",
                 in.frameRate.num, in.frameRate.den);
    return finishGraph(std::move(g), "buffer", "buffersink", args, videoChain(out), result);
}

int buildAudioGraph(const AudioGraphInput& in, const AudioGraphOutput& out, FilterGraph& result) {
    FilterGraphPtr g(avfilter_graph_alloc());
    if (!g)
        return AVERROR(ENOMEM);
    g->nb_threads = 1;
    // The resampler options apply to aresample filters in this graph.
    if (!out.resampleOptions.empty())
        av_opt_set(g.get(), "aresample_swr_opts", out.resampleOptions.c_str(), 0);

    char layout[128] = "";
    AVChannelLayout known{};
    // The source needs a layout it can describe, so an unspecified order or a zero count gets the
    // default layout for the count, with at least one channel. Two unspecified channels become
    // that count's default layout.
    if (in.layout.order == AV_CHANNEL_ORDER_UNSPEC || in.layout.nb_channels == 0)
        av_channel_layout_default(&known, in.layout.nb_channels > 0 ? in.layout.nb_channels : 1);
    else
        av_channel_layout_copy(&known, &in.layout);
    av_channel_layout_describe(&known, layout, sizeof layout);
    // Frees whatever the copy allocated, once the description has been written.
    av_channel_layout_uninit(&known);

    char args[512];
    // The sample format is passed by name.
    snprintf(args, sizeof args,
             "time_base=%d/%d:sample_rate=%d:sample_fmt=%s:channel_layout=%s", in.timeBase.num,
             in.timeBase.den, in.sampleRate,
             av_get_sample_fmt_name(static_cast<AVSampleFormat>(in.sampleFormat)), layout);
    return finishGraph(std::move(g), "abuffer", "abuffersink", args, audioChain(out), result);
}

}  // namespace mirovex
