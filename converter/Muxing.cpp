/*
 * Writes one output file through a temporary path derived from the target. The order of calls is
 * create, then setMetadata and addStream, then begin, then writePacket for each packet, then
 * commit. create picks the muxer and checks the temporary path. begin creates that file with a
 * Windows handle, wraps it in an AVIO context with write and seek callbacks, and writes the
 * header. writePacket rescales timestamps, repairs DTS and interleaves. commit writes the trailer
 * and renames the temporary file over the target. If commit did not finish the rename, the
 * destructor deletes the temporary file.
 */
#include "converter/Muxing.h"

#include "converter/TemporaryName.h"
#include "win/FileIdentity.h"
#include "win/Text.h"

#include <windows.h>

#include <algorithm>
#include <cinttypes>

namespace mirovex {
namespace {

// Large writes: the muxer's own buffer is the only one between it and the file.
constexpr int kIoBufferSize = 256 * 1024;

// Turns Windows error codes into AVERROR values so that FFmpeg's error text describes them; any
// other code becomes EIO.
int errorFromWindows(DWORD code) {
    switch (code) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return AVERROR(ENOSPC);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
        return AVERROR(EACCES);
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return AVERROR(ENOENT);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return AVERROR(EEXIST);
    default:
        return AVERROR(EIO);
    }
}

// The AVIO write callback; opaque is the file handle that begin passes. A short write counts as
// EIO.
int writeToFile(void* opaque, uint8_t* data, int size) {
    const HANDLE h = static_cast<HANDLE>(opaque);
    DWORD written = 0;
    if (!WriteFile(h, data, static_cast<DWORD>(size), &written, nullptr))
        return errorFromWindows(GetLastError());
    return written == static_cast<DWORD>(size) ? size : AVERROR(EIO);
}

// AVSEEK_SIZE asks for the size without moving the file position; the AVSEEK_FORCE bit is ignored.
// The new position is returned.
int64_t seekInFile(void* opaque, int64_t offset, int whence) {
    const HANDLE h = static_cast<HANDLE>(opaque);
    if (whence & AVSEEK_SIZE) {
        LARGE_INTEGER size{};
        return GetFileSizeEx(h, &size) ? size.QuadPart : errorFromWindows(GetLastError());
    }
    DWORD method = FILE_BEGIN;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: method = FILE_BEGIN; break;
    case SEEK_CUR: method = FILE_CURRENT; break;
    case SEEK_END: method = FILE_END; break;
    default: return AVERROR(EINVAL);
    }
    LARGE_INTEGER to{}, at{};
    to.QuadPart = offset;
    if (!SetFilePointerEx(h, to, &at, method))
        return errorFromWindows(GetLastError());
    return at.QuadPart;
}

}  // namespace

// First, a DTS after its PTS sets both to the median of PTS, DTS and the last DTS + 1 (PTS when
// there is no last DTS). Second, the DTS is raised to at least the last one, or one past it when
// strict. For example, last DTS 20, PTS 20 and DTS 20, strict, makes both 21. When both steps
// apply, NonMonotonic is returned.
DtsRepair repairDts(MuxTimes& t, int64_t lastDts, bool strict) {
    DtsRepair what = DtsRepair::None;
    if (t.dts != AV_NOPTS_VALUE && t.pts != AV_NOPTS_VALUE && t.dts > t.pts) {
        // The middle one of PTS, DTS and the last DTS + 1 (fftools' guess).
        const int64_t next = lastDts == AV_NOPTS_VALUE ? t.pts : lastDts + 1;
        // Sum minus min minus max leaves the middle value: PTS 10, DTS 14 and next 12 give 36 - 10
        // - 14 = 12.
        const int64_t guess = t.pts + t.dts + next - std::min({t.pts, t.dts, next}) -
                              std::max({t.pts, t.dts, next});
        t.pts = t.dts = guess;
        what = DtsRepair::InvalidDts;
    }
    if (t.dts != AV_NOPTS_VALUE && lastDts != AV_NOPTS_VALUE) {
        const int64_t least = lastDts + (strict ? 1 : 0);
        if (t.dts < least) {
            if (t.pts != AV_NOPTS_VALUE && t.pts >= t.dts)
                t.pts = std::max(t.pts, least);
            t.dts = least;
            what = DtsRepair::NonMonotonic;
        }
    }
    return what;
}

// The context's own buffer pointer is freed, since AVIO may have replaced the buffer it was given.
void OutputFile::IoContextFree::operator()(AVIOContext* io) const {
    av_freep(&io->buffer);
    avio_context_free(&io);
}

OutputFile::~OutputFile() {
    // The muxer, its I/O context and the file handle go before the file does.
    ctx_.reset();
    io_.reset();
    file_.reset();
    if (tempExists_)
        DeleteFileW(temp_.c_str());
}

// target_ is kept for the rename and name_ for messages.
int OutputFile::create(const std::wstring& target, const std::string& format) {
    target_ = target;
    name_ = win::toUtf8(target);
    AVFormatContext* raw = nullptr;
    const int err = avformat_alloc_output_context2(
        &raw, nullptr, format.empty() ? nullptr : format.c_str(), name_.c_str());
    if (err < 0 || !raw) {
        if (!format.empty())
            av_log(nullptr, AV_LOG_ERROR, "Requested output format '%s' is not a suitable output format\n",
                   format.c_str());
        else
            av_log(nullptr, AV_LOG_ERROR, "Unable to find a suitable output format for '%s'\n",
                   name_.c_str());
        return err < 0 ? err : AVERROR(EINVAL);
    }
    ctx_.reset(raw);
    // A format that writes no file needs no temporary file.
    if (ctx_->oformat->flags & AVFMT_NOFILE)
        return 0;
    // Checked before anything is encoded: the temporary file must open, and
    // ordinary Windows paths end at MAX_PATH. A target given in the
    // extended-length form ("\\?\...") has no such limit, nor its temporary
    // file, which keeps that form.
    temp_ = win::fullPathOf(temporaryPathFor(target_, GetCurrentProcessId()));
    // An empty result means the full path could not be made. The limit reported is MAX_PATH - 1,
    // which is 259 characters.
    if (temp_.empty() || (temp_.size() >= MAX_PATH && !win::isExtendedLengthPath(temp_))) {
        av_log(nullptr, AV_LOG_FATAL,
               "%s: the output path is too long; its temporary file '%s' would be %d characters, "
               "and Windows allows %d. Choose a shorter output folder or name.\n",
               name_.c_str(), win::toUtf8(temp_).c_str(), static_cast<int>(temp_.size()), MAX_PATH - 1);
        return AVERROR(ENAMETOOLONG);
    }
    return 0;
}

int OutputFile::setMetadata(const std::vector<std::pair<std::string, std::string>>& entries) {
    for (const auto& [key, value] : entries) {
        // An empty value passes null, which removes the key. The loop stops at the first error,
        // and the entries before it stay set.
        const int err = av_dict_set(&ctx_->metadata, key.c_str(), value.empty() ? nullptr : value.c_str(), 0);
        if (err < 0)
            return err;
    }
    return 0;
}

// Streams are numbered in the order they are added; the returned index is what writePacket takes.
int OutputFile::addStream(const AVCodecContext* encoder) {
    AVStream* st = avformat_new_stream(ctx_.get(), nullptr);
    if (!st)
        return AVERROR(ENOMEM);
    const int err = avcodec_parameters_from_context(st->codecpar, encoder);
    if (err < 0)
        return err;
    // This is only a request, since avformat_write_header may choose another time base.
    // writePacket therefore rescales from the encoder's time base.
    st->time_base = encoder->time_base;
    if (encoder->codec_type == AVMEDIA_TYPE_VIDEO) {
        st->sample_aspect_ratio = encoder->sample_aspect_ratio;
        st->avg_frame_rate = encoder->framerate;
        st->r_frame_rate = encoder->framerate;
    }
    MuxStream s;
    s.stream = st;
    streams_.push_back(s);
    return st->index;
}

int OutputFile::begin(AVDictionary** formatOptions) {
    AVFormatContext* oc = ctx_.get();
    if (!(oc->oformat->flags & AVFMT_NOFILE)) {
        // Our own handle: shared for deletion, so that a process ended from
        // outside its main loop can still remove the file (see Stop.h), and
        // flushed before it replaces anything.
        file_.reset(CreateFileW(temp_.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file_.valid())
            return errorFromWindows(GetLastError());
        // Set as soon as the file exists, so that any later failure still deletes it.
        tempExists_ = true;
        auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
        if (!buffer)
            return AVERROR(ENOMEM);
        // The context is opened for writing with no read callback.
        io_.reset(avio_alloc_context(buffer, kIoBufferSize, 1, file_.get(), nullptr, writeToFile,
                                     seekInFile));
        if (!io_) {
            av_free(buffer);
            return AVERROR(ENOMEM);
        }
        oc->pb = io_.get();
        // The flag keeps OutputContextFree from closing pb; io_ owns it.
        oc->flags |= AVFMT_FLAG_CUSTOM_IO;
        // What the muxer opens again by name (-movflags faststart reads its
        // own output back) is the temporary file.
        av_freep(&oc->url);
        oc->url = av_strdup(("file:" + win::toUtf8(temp_)).c_str());
        if (!oc->url)
            return AVERROR(ENOMEM);
    }
    // Options the muxer does not take are left in formatOptions.
    return avformat_write_header(oc, formatOptions);
}

int OutputFile::writePacket(int index, AVPacket* pkt, AVRational encoderTimeBase) {
    MuxStream& ms = streams_[static_cast<size_t>(index)];
    AVStream* st = ms.stream;
    // For example, 1/48000 to 1/1000 turns a PTS of 48000 into 1000.
    av_packet_rescale_ts(pkt, encoderTimeBase, st->time_base);
    pkt->stream_index = st->index;

    MuxTimes t{pkt->pts, pkt->dts};
    const MuxTimes given = t;
    // Formats with AVFMT_TS_NONSTRICT accept equal DTS values in a row.
    const bool strict = !(ctx_->oformat->flags & AVFMT_TS_NONSTRICT);
    switch (repairDts(t, ms.lastDts, strict)) {
    case DtsRepair::None:
        break;
    case DtsRepair::InvalidDts:
        av_log(nullptr, AV_LOG_WARNING,
               "Invalid DTS: %" PRId64 " PTS: %" PRId64 " in output stream 0:%d, replacing by guess\n",
               given.dts, given.pts, st->index);
        break;
    case DtsRepair::NonMonotonic:
        av_log(nullptr, AV_LOG_WARNING,
               "Non-monotonous DTS in output stream 0:%d; previous: %" PRId64 ", current: %" PRId64
               "; changing to %" PRId64 ". This may result in incorrect timestamps in the output file.\n",
               st->index, ms.lastDts, given.dts, t.dts);
        break;
    }
    pkt->pts = t.pts;
    pkt->dts = t.dts;
    // Packets without a DTS leave the last DTS as it was.
    if (pkt->dts != AV_NOPTS_VALUE)
        ms.lastDts = pkt->dts;
    // Size and end time are read before the write, because av_interleaved_write_frame takes the
    // packet's data and resets it.
    ms.bytes += pkt->size;
    // The end time is in microseconds; a packet with no PTS gives INT64_MIN, which never raises
    // endUs_.
    const int64_t end = pkt->pts == AV_NOPTS_VALUE
                            ? INT64_MIN
                            : av_rescale_q(pkt->pts + pkt->duration, st->time_base, AV_TIME_BASE_Q);
    const int err = av_interleaved_write_frame(ctx_.get(), pkt);
    if (err < 0)
        return err;
    // The counters change only after a successful write.
    ++packets_;
    endUs_ = std::max(endUs_, end);
    return 0;
}

int OutputFile::commit() {
    AVFormatContext* oc = ctx_.get();
    int err = av_write_trailer(oc);
    if (err < 0)
        return err;
    if (io_) {
        // A write error during the trailer can sit in the context's error field, so it is checked
        // after the flush.
        avio_flush(io_.get());
        if (io_->error < 0)
            return io_->error;
        // The size is recorded before the context is freed; bytesWritten then returns it.
        finalSize_ = avio_size(io_.get());
        // pb is cleared so that the muxer does not point at the freed context.
        oc->pb = nullptr;
        io_.reset();
    }
    // A format that writes no file has nothing to rename.
    if (!tempExists_)
        return 0;
    // A rename that replaces the user's file must not leave a file whose data
    // is still only in the cache when the power goes.
    if (GetFileAttributesW(target_.c_str()) != INVALID_FILE_ATTRIBUTES && !FlushFileBuffers(file_.get()))
        return errorFromWindows(GetLastError());
    file_.reset();
    // REPLACE_EXISTING overwrites the target, and WRITE_THROUGH returns only once the move is on
    // disk. If it fails, tempExists_ stays true: the destructor deletes the temporary file and the
    // target keeps its old contents.
    if (!MoveFileExW(temp_.c_str(), target_.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = GetLastError();
        av_log(nullptr, AV_LOG_ERROR, "Could not replace '%s' with the new output (Windows error %lu)\n",
               name_.c_str(), static_cast<unsigned long>(code));
        return errorFromWindows(code);
    }
    tempExists_ = false;
    return 0;
}

int64_t OutputFile::bytesWritten() const {
    // While the file is open this is the AVIO position; after commit it is the recorded size.
    return io_ ? avio_tell(io_.get()) : finalSize_;
}

}  // namespace mirovex
