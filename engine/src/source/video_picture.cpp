// A decoded picture as the engine's I420: the decoder's own buffers when it is video-range
// I420, else a conversion into storage of its own.
#include <cstring>
#include <new>

#include "ffmpeg/ffmpeg.h"
#include "picture/picture_io.h"
#include "source/video_decoder.h"

namespace playsdk {

namespace {

// Whether f's picture lies in one buffer as contiguous I420 of its own size, as
// VideoDecoder::get_video_buffer lays it out (the decoder's cropping can move it off that layout).
bool is_contiguous_i420(const AVFrame* f) {
    const int w = f->width, h = f->height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    const AVBufferRef* buf = f->buf[0];
    return f->format == AV_PIX_FMT_YUV420P && buf && !f->buf[1] && f->data[0] == buf->data &&
           f->linesize[0] == w && f->linesize[1] == cw && f->linesize[2] == cw &&
           f->data[1] == f->data[0] + static_cast<size_t>(w) * h &&
           f->data[2] == f->data[1] + static_cast<size_t>(cw) * ch && buf->size >= i420_size(w, h);
}

// A yuvj format says its range itself; a plain one only through the frame's field.
bool is_full_range_format(AVPixelFormat fmt) {
    return fmt == AV_PIX_FMT_YUVJ420P || fmt == AV_PIX_FMT_YUVJ422P || fmt == AV_PIX_FMT_YUVJ444P ||
           fmt == AV_PIX_FMT_YUVJ440P || fmt == AV_PIX_FMT_YUVJ411P;
}

// FFmpeg's colour fields hold what a stream says, which can be a value their enum does not
// name (a byte of an MPEG-2 sequence display extension or of a VUI): such a load is
// undefined, so they are read as integers, and values outside the enum are unspecified.
static_assert(sizeof(AVColorSpace) == sizeof(int) && sizeof(AVColorRange) == sizeof(int),
              "colour fields read as int");

int colour_space_of(const AVFrame* f) {
    int v = 0;
    std::memcpy(&v, &f->colorspace, sizeof v);
    return v >= 0 && v < AVCOL_SPC_NB ? v : AVCOL_SPC_UNSPECIFIED;
}

int colour_range_of(const AVFrame* f) {
    int v = 0;
    std::memcpy(&v, &f->color_range, sizeof v);
    return v >= 0 && v < AVCOL_RANGE_NB ? v : AVCOL_RANGE_UNSPECIFIED;
}

}  // namespace

bool VideoDecoder::to_i420(VideoFrame* out) {
    const int w = frame_->width, h = frame_->height;
    if (w <= 0 || h <= 0 || w > kMaxPictureSide || h > kMaxPictureSide) return false;
    // Full-range pictures (MJPEG, some cameras' H.264) go through swscale, which maps them to
    // video range: every frame's data is video range, in the decoder's colour space.
    const bool full_range = colour_range_of(frame_) == AVCOL_RANGE_JPEG;
    // Video-range I420 is the decoder's own picture, shared, not copied: those who need it
    // contiguous (the host's callbacks) copy it then.
    const bool as_decoded = frame_->format == AV_PIX_FMT_YUV420P && !full_range;
    // A share fails only for lack of memory (or a decoder's unusual buffers): a copy then.
    const bool shared = as_decoded && out->data.share(frame_, i420_size(w, h), is_contiguous_i420(frame_));
    out->width = w;
    out->height = h;
    if (!shared && !convert_copy(out, as_decoded, full_range)) return false;
    out->colorspace = colour_space_of(frame_);
    out->range = AVCOL_RANGE_MPEG;
    return true;
}

// Into storage of out's own: a copy of video-range I420 (as_decoded), else converted.
bool VideoDecoder::convert_copy(VideoFrame* out, bool as_decoded, bool full_range) {
    const int w = out->width, h = out->height;
    try {
        out->data.resize(i420_size(w, h));
    } catch (const std::bad_alloc&) {
        out->data.release();
        picture_alloc_failed_ = true;
        return false;
    }
    uint8_t* dst[4] = {};
    int dst_stride[4] = {};
    av_image_fill_arrays(dst, dst_stride, out->data.data(), AV_PIX_FMT_YUV420P, w, h, 1);
    if (as_decoded) {
        av_image_copy(dst, dst_stride, const_cast<const uint8_t**>(frame_->data), frame_->linesize,
                      AV_PIX_FMT_YUV420P, w, h);
        return true;
    }
    const auto fmt = static_cast<AVPixelFormat>(frame_->format);
    sws_ = sws_getCachedContext(sws_, w, h, fmt, w, h, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws_) return false;
    // The cached context does not compare the frame's range field.
    const bool src_full = full_range || is_full_range_format(fmt);
    int* inv = nullptr;
    int* table = nullptr;
    int src_range = 0, dst_range = 0, brightness = 0, contrast = 0, saturation = 0;
    if (sws_getColorspaceDetails(sws_, &inv, &src_range, &table, &dst_range, &brightness, &contrast,
                                 &saturation) >= 0 &&
        (src_range != static_cast<int>(src_full) || dst_range != 0))
        sws_setColorspaceDetails(sws_, inv, src_full, table, 0, brightness, contrast, saturation);
    sws_scale(sws_, frame_->data, frame_->linesize, 0, h, dst, dst_stride);
    return true;
}

}  // namespace playsdk
