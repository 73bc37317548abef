// Seeking in a file to a frame number, with or without the frame index.
#include "source/media.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "../../playsdk.h"
#include "ffmpeg/ffmpeg.h"

namespace playsdk {

namespace {

// Decoding from a way's key frame did not reach the target: the next way goes further back.
constexpr int kTryFurther = -1;

}  // namespace

void Media::set_index(std::shared_ptr<const FrameIndex> index) {
    const bool was_linear = demux_->linear() || (index_ && index_->linear);
    index_ = std::move(index);
    // An index that numbers in decode order, arriving during play, goes on from the number
    // the timestamps gave the last frame rather than start again at 0.
    if (!was_linear && index_ && index_->linear && any_frame_) {
        next_linear_ = last_number_ + 1;
        linear_fields_ = std::llround(static_cast<double>(last_pts_ms_) * demux_->fps() / 500.0) + 2;
    }
}

void Media::restart_decoding() {
    // Nothing to drain now: the decoder asked for starts here (the old one stays without
    // the memory for it).
    if (want_frame_threads_ == frame_threads_ || open_video_decoder(want_frame_threads_) != 0)
        avcodec_flush_buffers(vdec_);
    if (audio_) audio_->restart();
    await_key_ = false;
    segment_ = 0;
    flushed_ = false;
    demux_->reset_read_errors();
    video_pos_sent_ = -1;
    shown_before_ = 0;
}

int Media::change_decoder_at(uint32_t number) {
    const FrameIndex::Key* key = index_ ? index_->key_at_or_before(number) : nullptr;
    if (demux_->is_stream() || !key || key->number != number) return 0;
    // Not read yet (nothing numbered after it was decoded either): the new decoder starts
    // with its packet, the old one has nothing left to give.
    const bool read_again = key->pos < 0 || video_pos_sent_ >= key->pos;
    if (read_again) {
        const bool linear = demux_->linear() || (index_ && index_->linear);
        const bool by_bytes = demux_->byte_seekable() && key->pos >= 0;
        // Timestamps repeat or leap between segments: only bytes find a key frame there.
        if (!by_bytes && (linear || !index_->segments.empty())) return 0;
        int rc;
        if (by_bytes) {
            // Every packet before the key frame's was read: the sound resumes among those after.
            rc = demux_->seek_bytes(key->pos);
        } else {
            // A demuxer that seeks each stream by time puts the sound at the key frame's time,
            // which may be past the last sound decoded: then from a key frame before that.
            int64_t target = key->pts;
            if (audio_ && audio_->last_sent_pts() != INT64_MIN)
                target = std::min(target, av_rescale_q(audio_->last_sent_pts(), demux_->audio_stream()->time_base,
                                                       demux_->video_stream()->time_base));
            rc = demux_->seek_video_time(target);
        }
        if (rc < 0) return PLAYSDK_ERR_SEEK;
        flushed_ = false;
        demux_->reset_read_errors();
        video_pos_sent_ = -1;
        if (audio_) audio_->resume_after_sent();
        if (linear) {
            await_key_ = true;
            key_number_ = key->number;
            key_fields_ = key->fields;
        } else {
            shown_before_ = number;
        }
    }
    // The old decoder stays without the memory for a new one: what it holds is read again.
    if (open_video_decoder(want_frame_threads_) != 0 && read_again) avcodec_flush_buffers(vdec_);
    return 0;
}

// Decodes up to frame number after a seek: 0 there (or at the frame after it, when none
// carries that number), kTryFurther when this way landed past it or ended short, else a
// PLAYSDK_ERR_ code.
int Media::decode_to(uint32_t number, VideoFrame* out, bool last_way) {
    AudioBlock ignored;
    bool first = true;
    for (;;) {
        picture_alloc_failed_ = false;
        const Next got = next(out, &ignored, false);
        if (picture_alloc_failed_) return PLAYSDK_ERR_MEMORY;
        if (got == Next::kEnd) return last_way ? PLAYSDK_ERR_SEEK : kTryFurther;  // ended short
        if (got != Next::kVideo) continue;
        if (out->number == number) return 0;
        if (out->number > number) return first && !last_way ? kTryFurther : 0;  // landed past it, or no such number
        first = false;
    }
}

int Media::seek(uint32_t number, VideoFrame* out) {
    if (demux_->is_stream()) return PLAYSDK_ERR_NOT_FILE;
    const bool linear = demux_->linear() || (index_ && index_->linear);
    if (index_ && number >= index_->total) return PLAYSDK_ERR_SEEK;
    const std::vector<Demuxer::SeekWay> ways = demux_->seek_ways(number, index_.get(), linear);
    for (size_t attempt = 0; attempt < ways.size(); ++attempt) {
        const Demuxer::SeekWay& way = ways[attempt];
        if (way.kind == Demuxer::SeekWay::kBytes) {
            next_linear_ = way.key->number;
            linear_fields_ = linear ? way.key->fields : 2 * static_cast<int64_t>(way.key->number);
        } else if (way.kind == Demuxer::SeekWay::kStart) {
            next_linear_ = 0;
            linear_fields_ = 0;
        }
        if (demux_->seek(way, number, start_pts_, demux_->fps(), linear) < 0) continue;
        restart_decoding();
        if (way.kind == Demuxer::SeekWay::kBytes && linear) {
            await_key_ = true;
            key_number_ = way.key->number;
            key_fields_ = linear_fields_;
        }
        const int rc = decode_to(number, out, attempt + 1 == ways.size());
        if (rc != kTryFurther) return rc;
    }
    return PLAYSDK_ERR_SEEK;
}

}  // namespace playsdk
