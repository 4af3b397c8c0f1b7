/*
 * Turns an FFmpeg error code into readable text.
 */
#include "converter/Ffmpeg.h"

namespace mirovex {

std::string errorText(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, buf, sizeof buf);
    return buf;
}

}  // namespace mirovex
