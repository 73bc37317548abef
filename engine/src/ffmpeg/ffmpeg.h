// The FFmpeg headers the engine uses, with C linkage.
#ifndef PLAYSDK_FFMPEG_H
#define PLAYSDK_FFMPEG_H

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace playsdk {

// The log level offset of the engine's FFmpeg contexts (ffmpeg_log.cpp), and
// avformat_find_stream_info with it on the probing decoders.
int ffmpeg_log_offset();
int find_stream_info(AVFormatContext* fmt);

}  // namespace playsdk

#endif
