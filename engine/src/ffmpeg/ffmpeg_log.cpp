// The engine's FFmpeg messages without FFmpeg's process-wide log level or callback, which
// belong to the host: the engine's decoder contexts log PLAYSDK_LOG_OFFSET levels lower.
#include <cstdlib>
#include <vector>

#include "ffmpeg/ffmpeg.h"

namespace playsdk {

int ffmpeg_log_offset() {
    // Past AV_LOG_TRACE from AV_LOG_FATAL up, so no host's level shows them; a host's own
    // callback still receives them, at that level.
    static const int offset = [] {
        const char* keep = std::getenv("PLAYSDK_FFMPEG_LOG");
        return keep && keep[0] == '1' ? 0 : AV_LOG_TRACE + 8 - AV_LOG_FATAL;
    }();
    return offset;
}

int find_stream_info(AVFormatContext* fmt) {
    // The probing decoders are FFmpeg's own contexts: they take the offset as an option.
    std::vector<AVDictionary*> options(fmt->nb_streams, nullptr);
    for (AVDictionary*& o : options) av_dict_set_int(&o, "log_level_offset", ffmpeg_log_offset(), 0);
    const int rc = avformat_find_stream_info(fmt, options.empty() ? nullptr : options.data());
    for (AVDictionary*& o : options) av_dict_free(&o);
    return rc;
}

}  // namespace playsdk
