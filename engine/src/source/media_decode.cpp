// Decoding: pictures to I420 with their numbers and stamps, audio to s16 blocks, a stream's
// change of codec.
#include "source/media.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "../../playsdk.h"
#include "ffmpeg/ffmpeg.h"
#include "picture/frame_pool.h"
#include "picture/picture_io.h"

namespace playsdk {

namespace {

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Whether f's picture lies in one buffer as contiguous I420 of its own size, as
// Media::get_video_buffer lays it out (the decoder's cropping can move it off that layout).
bool is_contiguous_i420(const AVFrame* f) {
    const int w = f->width, h = f->height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    const AVBufferRef* buf = f->buf[0];
    return f->format == AV_PIX_FMT_YUV420P && buf && !f->buf[1] && f->data[0] == buf->data &&
           f->linesize[0] == w && f->linesize[1] == cw && f->linesize[2] == cw &&
           f->data[1] == f->data[0] + static_cast<size_t>(w) * h &&
           f->data[2] == f->data[1] + static_cast<size_t>(cw) * ch && buf->size >= i420_size(w, h);
}

}  // namespace

// Pictures whose rows FFmpeg lets be exactly the picture's width (the decoder's alignment of
// the width and of each plane's rows is the width itself) are decoded straight into one
// contiguous I420 buffer, which the host's callbacks take as it is, without the copy other
// shared pictures need for them. Only decoders known to write nothing below the height they
// ask for: the rows the alignment adds below are for reading past the edge, which here reads
// the next plane or the padding after.
bool Media::decodes_in_place(AVCodecContext* c, int format, int w, int h) {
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

int Media::get_video_buffer(AVCodecContext* c, AVFrame* f, int flags) {
    auto* pool = static_cast<DecoderBufferPool*>(c->opaque);
    const int w = f->width, h = f->height;
    if (!pool || !decodes_in_place(c, f->format, w, h)) return avcodec_default_get_buffer2(c, f, flags);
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

bool Media::convert_video(VideoFrame* out) {
    const int w = frame_->width, h = frame_->height;
    if (w <= 0 || h <= 0 || w > kMaxPictureSide || h > kMaxPictureSide) return false;
    const auto fmt = static_cast<AVPixelFormat>(frame_->format);
    // Full-range pictures (MJPEG, some cameras' H.264) go through swscale, which maps them to
    // video range: every frame's data is video range, in the decoder's colour space.
    const bool full_range = frame_->color_range == AVCOL_RANGE_JPEG;
    // Video-range I420 is the decoder's own picture, shared, not copied: those who need it
    // contiguous (the host's callbacks) copy it then.
    const bool as_decoded = fmt == AV_PIX_FMT_YUV420P && !full_range;
    // A share fails only for lack of memory (or a decoder's unusual buffers): a copy then.
    const bool shared = as_decoded && out->data.share(frame_, i420_size(w, h), is_contiguous_i420(frame_));
    out->width = w;
    out->height = h;
    if (!shared) {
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
        } else {
            sws_ = sws_getCachedContext(sws_, w, h, fmt, w, h, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                                        nullptr, nullptr);
            if (!sws_) return false;
            // A yuvj format says its range itself; a plain one only through the frame's field,
            // which the cached context does not compare.
            const bool src_full = full_range || fmt == AV_PIX_FMT_YUVJ420P || fmt == AV_PIX_FMT_YUVJ422P ||
                                  fmt == AV_PIX_FMT_YUVJ444P || fmt == AV_PIX_FMT_YUVJ440P ||
                                  fmt == AV_PIX_FMT_YUVJ411P;
            int* inv = nullptr;
            int* table = nullptr;
            int src_range = 0, dst_range = 0, brightness = 0, contrast = 0, saturation = 0;
            if (sws_getColorspaceDetails(sws_, &inv, &src_range, &table, &dst_range, &brightness, &contrast,
                                         &saturation) >= 0 &&
                (src_range != static_cast<int>(src_full) || dst_range != 0))
                sws_setColorspaceDetails(sws_, inv, src_full, table, 0, brightness, contrast, saturation);
            sws_scale(sws_, frame_->data, frame_->linesize, 0, h, dst, dst_stride);
        }
    }
    out->colorspace = frame_->colorspace;
    out->range = AVCOL_RANGE_MPEG;

    const AVStream* st = demux_->video_stream();
    const double fps = demux_->fps();
    int64_t ts = frame_->best_effort_timestamp != AV_NOPTS_VALUE ? frame_->best_effort_timestamp : frame_->pts;
    // A file indexed as segments: the frame's place on the index's time line. Frames whose
    // packet position is unknown belong to the segment of the frame before.
    if (index_ && !index_->segments.empty() && ts != AV_NOPTS_VALUE) {
        if (frame_->pkt_pos >= 0) segment_ = index_->segment_at(frame_->pkt_pos);
        ts += index_->shift_of(segment_);
    }
    if (demux_->linear() || (index_ && index_->linear)) {
        // The rate counts frames of two fields; a picture the decoder repeats a field or the
        // frame of (soft telecine) stays on for that much longer.
        out->number = next_linear_++;
        out->pts_ms = std::llround(static_cast<double>(linear_fields_) * 500.0 / fps);
        linear_fields_ += 2 + std::clamp(frame_->repeat_pict, 0, 4);
    } else if (ts == AV_NOPTS_VALUE) {
        // A frame without a timestamp follows the previous one by one frame duration.
        out->number = any_frame_ ? last_number_ + 1 : 0;
        out->pts_ms = any_frame_ ? last_pts_ms_ + std::llround(1000.0 / fps) : 0;
    } else {
        if (index_ && !index_->pts.empty()) {
            start_pts_ = index_->pts.front();
        } else if (start_pts_ == INT64_MIN) {
            const int64_t before_ms = any_frame_ ? last_pts_ms_ + std::llround(1000.0 / fps) : 0;
            start_pts_ = ts - av_rescale_q(before_ms, {1, 1000}, st->time_base);
        }
        const double seconds = (ts - start_pts_) * av_q2d(st->time_base);
        out->pts_ms = std::llround(seconds * 1000.0);
        if (index_ && !index_->pts.empty()) out->number = index_->number_of(ts);
        else out->number = static_cast<uint32_t>(std::max<long long>(0, std::llround(seconds * fps)));
    }
    out->size_changed = any_frame_ && (w != last_width_ || h != last_height_);
    out->codec_changed = codec_changed_;
    codec_changed_ = false;
    any_frame_ = true;
    last_number_ = out->number;
    last_pts_ms_ = out->pts_ms;
    last_width_ = width_ = w;
    last_height_ = height_ = h;
    return true;
}

Media::Next Media::next(VideoFrame* video, AudioBlock* audio, bool want_audio) {
    if (audio_ && audio_->holds_frame()) {
        if (!want_audio) audio_->drop_held();
        else if (audio_->collect(audio)) return Next::kAudio;
    }
    for (;;) {
        // Time in the decoder per picture, while it decodes on this thread.
        const bool timed = !frame_threads_;
        const int64_t t0 = timed ? now_ns() : 0;
        const int rc = avcodec_receive_frame(vdec_, frame_);
        if (timed) decode_ns_ += now_ns() - t0;
        if (rc == 0) {
            if (timed) {
                const double ms = static_cast<double>(decode_ns_) / 1e6;
                picture_ms_ = picture_ms_ > 0 ? 0.9 * picture_ms_ + 0.1 * ms : ms;
            }
            decode_ns_ = 0;
            if (await_key_) {
                if (!frame_->key_frame) {
                    av_frame_unref(frame_);
                    continue;
                }
                await_key_ = false;
                next_linear_ = key_number_;
                linear_fields_ = key_fields_;
            }
            const bool ok = convert_video(video);
            av_frame_unref(frame_);
            // Decoded again after a change of decoder: an open GOP's pictures before its key.
            if (ok && video->number < shown_before_) continue;
            shown_before_ = 0;
            if (ok) {
                ++video_frames_;
                return Next::kVideo;
            }
            ++decode_errors_;
            continue;
        }
        if (rc == AVERROR_EOF) return change_pos_ >= 0 ? Next::kChanged : Next::kEnd;
        if (rc != AVERROR(EAGAIN)) ++decode_errors_;
        if (flushed_ || lost()) return Next::kEnd;

        const Demuxer::Read read = demux_->read(pkt_);
        if (read == Demuxer::Read::kEnd) {
            avcodec_send_packet(vdec_, nullptr);
            flushed_ = true;
        }
        if (read != Demuxer::Read::kPacket) continue;
        if (pkt_->stream_index == demux_->video_index()) {
            if (codec_changes_at(pkt_)) {
                // Drained, the old decoder gives up the pictures it holds back, then ends.
                change_pos_ = pkt_->pos;
                av_packet_unref(pkt_);
                avcodec_send_packet(vdec_, nullptr);
                flushed_ = true;
                continue;
            }
            video_pos_sent_ = std::max(video_pos_sent_, pkt_->pos);
            const int64_t sent_at = frame_threads_ ? 0 : now_ns();
            if (avcodec_send_packet(vdec_, pkt_) < 0) ++decode_errors_;
            if (!frame_threads_) decode_ns_ += now_ns() - sent_at;
            av_packet_unref(pkt_);
            continue;
        }
        if (pkt_->stream_index == demux_->audio_index() && want_audio && audio_) {
            const bool got = audio_->decode(pkt_, audio);
            av_packet_unref(pkt_);
            if (got) return Next::kAudio;
            continue;
        }
        av_packet_unref(pkt_);
    }
}

bool Media::codec_changes_at(const AVPacket* pkt) const {
    if (!demux_->is_stream() || !pkt->data || pkt->pos < 0) return false;
    const AVCodecID current = vdec_->codec_id;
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

std::vector<uint8_t> Media::take_replay() { return demux_->take_replay(change_pos_); }

void Media::continue_from(const Media& before) {
    any_frame_ = before.any_frame_;
    last_number_ = before.last_number_;
    last_pts_ms_ = before.last_pts_ms_;
    next_linear_ = before.next_linear_;
    linear_fields_ = before.linear_fields_;
    last_width_ = before.last_width_;
    last_height_ = before.last_height_;
    codec_changed_ = true;
}

}  // namespace playsdk
