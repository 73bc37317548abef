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

// Video codecs the engine plays (every one the FFmpeg it runs on decodes), audio codecs it
// decodes.
bool is_supported_video(AVCodecID id);
bool is_supported_audio(AVCodecID id);
// The video stream to play: the best one that is a moving picture (a cover picture of an
// audio file is no video), or a negative value.
int find_video_stream(AVFormatContext* fmt);

// The log level offset of the engine's FFmpeg contexts (ffmpeg_log.cpp), and
// avformat_find_stream_info with it on the probing decoders.
int ffmpeg_log_offset();
int find_stream_info(AVFormatContext* fmt);

}  // namespace playsdk

#endif
