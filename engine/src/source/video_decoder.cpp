// The video decoder: its threads, sending and receiving, the key-frame wait, a pushed
// stream's change of codec, and decoding in place into contiguous I420.
#include "source/video_decoder.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <thread>

#include "../../playsdk.h"
#include "source/load.h"
#include "ffmpeg/ffmpeg.h"
#include "picture/frame_pool.h"

namespace playsdk {

namespace {

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Up to 4 threads while the cores go round; one each once there are more ports than cores,
// where threads of its own only cost a port their switches and the frames they hold back.
int decoder_threads() {
    // Asked once: the answer is a system call, and fast play asks for every picture.
    static const int hw = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return std::clamp(hw / std::max(1, ports_in_use()), 1, 4);
}

}  // namespace

VideoDecoder::VideoDecoder(const AVStream* st, bool stream, FrameNumbering numbering)
    : st_(st), stream_(stream), numbering_(std::move(numbering)) {}

VideoDecoder::~VideoDecoder() {
    sws_freeContext(sws_);
    av_frame_free(&frame_);
    // The decoder's threads end here; buffers still shared free themselves when let go.
    avcodec_free_context(&ctx_);
    direct_.reset();
}

int VideoDecoder::open(const AVStream* st, bool stream, FrameNumbering numbering, std::unique_ptr<VideoDecoder>* out) {
    std::unique_ptr<VideoDecoder> d(new VideoDecoder(st, stream, std::move(numbering)));
    const AVCodecParameters* par = st->codecpar;
    if (const AVCodec* codec = avcodec_find_decoder(par->codec_id))
        d->frame_threads_possible_ = !stream && (codec->capabilities & AV_CODEC_CAP_FRAME_THREADS);
    // Pictures larger than 1080p start on frame threads: one core decodes few of them in time.
    d->large_ = static_cast<int64_t>(par->width) * par->height > 1920 * 1088;
    d->want_frame_threads(d->large_);
    if (const int rc = d->open_codec(d->want_frame_threads_)) return rc;
    d->frame_ = av_frame_alloc();
    if (!d->frame_) return PLAYSDK_ERR_DECODER;
    d->width_ = par->width;
    d->height_ = par->height;
    *out = std::move(d);
    return 0;
}

int VideoDecoder::open_codec(bool frame_threads) {
    const AVCodec* codec = avcodec_find_decoder(st_->codecpar->codec_id);
    if (!codec) return PLAYSDK_ERR_DECODER;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    if (!c || avcodec_parameters_to_context(c, st_->codecpar) < 0) {
        avcodec_free_context(&c);
        return PLAYSDK_ERR_DECODER;
    }
    // One thread costs the least per picture (slice threads cost up to half as much again
    // where a codec splits rows among them); a stream has only slices to spread over.
    c->thread_count = frame_threads || stream_ ? decoder_threads() : 1;
    c->thread_type = frame_threads ? (FF_THREAD_FRAME | FF_THREAD_SLICE) : FF_THREAD_SLICE;
    c->pkt_timebase = st_->time_base;
    c->log_level_offset = ffmpeg_log_offset();
    // The decoder refuses the largest pictures itself, before it allocates them.
    c->max_pixels = static_cast<int64_t>(kMaxPictureSide) * kMaxPictureSide;
    // The decoder's pictures come from the pool's mappings (frame_pool.h): contiguous I420
    // where they can be decoded in place, else laid out as FFmpeg's own buffers.
    if (codec->capabilities & AV_CODEC_CAP_DR1) {
        if (!direct_) direct_.reset(new (std::nothrow) DecoderBufferPool());
        if (direct_) {
            c->opaque = direct_.get();
            c->get_buffer2 = get_video_buffer;
        }
    }
    if (avcodec_open2(c, codec, nullptr) < 0) {
        avcodec_free_context(&c);
        return PLAYSDK_ERR_DECODER;
    }
    // The old decoder's threads end here; pictures it made free themselves when let go.
    avcodec_free_context(&ctx_);
    ctx_ = c;
    frame_threads_ = c->active_thread_type == FF_THREAD_FRAME;
    decode_ns_ = 0;
    return 0;
}

void VideoDecoder::want_frame_threads(bool on) {
    want_frame_threads_ = on && frame_threads_possible_ && decoder_threads() > 1;
}

VideoDecoder::Got VideoDecoder::receive(VideoFrame* out) {
    for (;;) {
        // Time in the decoder per picture, while it decodes on this thread.
        const bool timed = !frame_threads_;
        const int64_t t0 = timed ? now_ns() : 0;
        const int rc = avcodec_receive_frame(ctx_, frame_);
        if (timed) decode_ns_ += now_ns() - t0;
        if (rc == 0) {
            if (timed) {
                const double ms = static_cast<double>(decode_ns_) / 1e6;
                picture_ms_ = picture_ms_ > 0 ? 0.9 * picture_ms_ + 0.1 * ms : ms;
            }
            decode_ns_ = 0;
            if (take_picture(out)) return Got::kPicture;
            continue;
        }
        if (rc == AVERROR_EOF) return Got::kEnd;
        if (rc == AVERROR(EAGAIN)) return Got::kAgain;
        // A packet that failed (the last one of a file cut short, say) is reported once: the
        // pictures held back behind it, drained at the end, still come.
        ++errors_;
    }
}

bool VideoDecoder::take_picture(VideoFrame* out) {
    if (await_key_) {
        if (!frame_->key_frame) {
            av_frame_unref(frame_);
            return false;
        }
        await_key_ = false;
        numbering_.restart_at(key_number_, key_fields_);
    }
    const bool ok = to_i420(out);
    if (ok) {
        numbering_.number(frame_, out);
        width_ = out->width;
        height_ = out->height;
    }
    av_frame_unref(frame_);
    // Decoded again after a change of decoder: an open GOP's pictures before its key.
    if (ok && out->number < shown_before_) return false;
    shown_before_ = 0;
    if (!ok) {
        ++errors_;
        return false;
    }
    ++pictures_;
    return true;
}

void VideoDecoder::send(const AVPacket* pkt) {
    pos_sent_ = std::max(pos_sent_, pkt->pos);
    const int64_t sent_at = frame_threads_ ? 0 : now_ns();
    if (avcodec_send_packet(ctx_, pkt) < 0) ++errors_;
    if (!frame_threads_) decode_ns_ += now_ns() - sent_at;
}

void VideoDecoder::send_end() {
    avcodec_send_packet(ctx_, nullptr);
    flushed_ = true;
}

bool VideoDecoder::codec_changes_at(const AVPacket* pkt) const {
    if (!stream_ || !pkt->data || pkt->pos < 0) return false;
    const AVCodecID current = ctx_->codec_id;
    if (current != AV_CODEC_ID_H264 && current != AV_CODEC_ID_HEVC) return false;
    // Each header is checked past what the current codec could mean by it: an H.265 VPS
    // header is an unused NAL type in H.264, and an H.264 SPS must name a known profile.
    const uint8_t* d = pkt->data;
    for (int i = 0; i + 5 < pkt->size; ++i) {
        if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1) continue;
        const uint8_t b = d[i + 3], b1 = d[i + 4];
        if (current == AV_CODEC_ID_H264 && b == 0x40 && b1 == 0x01) return true;
        if (current == AV_CODEC_ID_HEVC && (b & 0x80) == 0 && (b & 0x60) != 0 && (b & 0x1f) == 7) {
            switch (b1) {
            case 44: case 66: case 77: case 88: case 100: case 110: case 118: case 122: case 244:
                return true;
            default:
                break;
            }
        }
    }
    return false;
}

void VideoDecoder::restart() {
    // Nothing to drain now: the decoder asked for starts here (the old one stays without
    // the memory for it).
    if (!change_wanted() || open_codec(want_frame_threads_) != 0) avcodec_flush_buffers(ctx_);
    await_key_ = false;
    numbering_.restart();
    flushed_ = false;
    pos_sent_ = -1;
    shown_before_ = 0;
}

void VideoDecoder::await_key(uint32_t number, int64_t fields) {
    await_key_ = true;
    key_number_ = number;
    key_fields_ = fields;
}

void VideoDecoder::read_again(const FrameIndex::Key& key, uint32_t shown_before, bool linear) {
    flushed_ = false;
    pos_sent_ = -1;
    if (linear) await_key(key.number, key.fields);
    else shown_before_ = shown_before;
}

void VideoDecoder::take_wanted(bool flush) {
    if (open_codec(want_frame_threads_) != 0 && flush) avcodec_flush_buffers(ctx_);
}

// Pictures whose rows FFmpeg lets be exactly the picture's width (the decoder's alignment of
// the width and of each plane's rows is the width itself) are decoded straight into one
// contiguous I420 buffer, which the host's callbacks take as it is, without the copy other
// shared pictures need for them. Only decoders known to write nothing below the height they
// ask for: the rows the alignment adds below are for reading past the edge, which here reads
// the next plane or the padding after.
bool VideoDecoder::decodes_in_place(AVCodecContext* c, int format, int w, int h) {
    if (format != AV_PIX_FMT_YUV420P || w <= 0 || h <= 0 || w > kMaxPictureSide || h > kMaxPictureSide ||
        (c->codec_id != AV_CODEC_ID_H264 && c->codec_id != AV_CODEC_ID_HEVC))
        return false;
    int aligned_w = w, aligned_h = h;
    int align[AV_NUM_DATA_POINTERS] = {};
    avcodec_align_dimensions2(c, &aligned_w, &aligned_h, align);
    const int cw = (w + 1) / 2;
    return aligned_w == w && align[0] > 0 && align[1] > 0 && align[2] > 0 && w % align[0] == 0 &&
           cw % align[1] == 0 && cw % align[2] == 0 && aligned_h >= h;
}

int VideoDecoder::get_video_buffer(AVCodecContext* c, AVFrame* f, int flags) {
    auto* pool = static_cast<DecoderBufferPool*>(c->opaque);
    const int w = f->width, h = f->height;
    // A height off the codec's block size is cropped from a taller picture, which is not
    // contiguous then.
    const int block = c->codec_id == AV_CODEC_ID_H264 ? 16 : 8;
    if (!pool) return avcodec_default_get_buffer2(c, f, flags);
    if (h % block != 0 || !decodes_in_place(c, f->format, w, h)) return get_laid_out_buffer(c, f, flags, pool);
    int aligned_w = w, aligned_h = h;
    int align[AV_NUM_DATA_POINTERS] = {};
    avcodec_align_dimensions2(c, &aligned_w, &aligned_h, align);
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    // As much as FFmpeg's own buffers of the aligned size hold, and the input padding.
    const size_t size = static_cast<size_t>(w) * aligned_h +
                        2 * static_cast<size_t>(cw) * ((aligned_h + 1) / 2) + 16 + AV_INPUT_BUFFER_PADDING_SIZE;
    AVBufferRef* buf = pool->get(size);
    if (!buf) return avcodec_default_get_buffer2(c, f, flags);
    f->buf[0] = buf;
    f->data[0] = buf->data;
    f->data[1] = f->data[0] + static_cast<size_t>(w) * h;
    f->data[2] = f->data[1] + static_cast<size_t>(cw) * ch;
    f->linesize[0] = w;
    f->linesize[1] = cw;
    f->linesize[2] = cw;
    f->extended_data = f->data;
    return 0;
}

int VideoDecoder::get_laid_out_buffer(AVCodecContext* c, AVFrame* f, int flags, DecoderBufferPool* pool) {
    constexpr int kAlign = 64;  // every plane's start, and rows where the codec asks for none
    const auto format = static_cast<AVPixelFormat>(f->format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    int w = f->width, h = f->height;
    int align[AV_NUM_DATA_POINTERS] = {};
    avcodec_align_dimensions2(c, &w, &h, align);
    int linesize[4] = {};
    if (!desc || (desc->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL)) ||
        av_image_fill_linesizes(linesize, format, w) < 0)
        return avcodec_default_get_buffer2(c, f, flags);
    ptrdiff_t strides[4] = {};
    for (int i = 0; i < 4; ++i) {
        if (align[i] > kAlign || (align[i] > 0 && kAlign % align[i] != 0)) return avcodec_default_get_buffer2(c, f, flags);
        strides[i] = linesize[i] = FFALIGN(linesize[i], align[i] > 0 ? align[i] : kAlign);
    }
    size_t sizes[4] = {};
    if (av_image_fill_plane_sizes(sizes, format, h, strides) < 0) return avcodec_default_get_buffer2(c, f, flags);
    // Each plane as FFmpeg pads its own: a row and some more past its end.
    size_t room[4] = {}, total = 0;
    for (int i = 0; i < 4; ++i) total += room[i] = sizes[i] ? FFALIGN(sizes[i] + 16 + kAlign - 1 + AV_INPUT_BUFFER_PADDING_SIZE, kAlign) : 0;
    AVBufferRef* buf = pool->get(total);
    if (!buf) return avcodec_default_get_buffer2(c, f, flags);
    f->buf[0] = buf;
    uint8_t* at = buf->data;
    for (int i = 0; i < 4; ++i) {
        f->data[i] = sizes[i] ? at : nullptr;
        f->linesize[i] = sizes[i] ? linesize[i] : 0;
        at += room[i];
    }
    f->extended_data = f->data;
    return 0;
}

}  // namespace playsdk
