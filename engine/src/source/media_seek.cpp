// Seeking in a file to a frame number, with or without the frame index.
#include "source/media.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "../../playsdk.h"
#include "ffmpeg/ffmpeg.h"

namespace playsdk {

void Media::set_index(std::shared_ptr<const FrameIndex> index) {
    const bool was_linear = linear_ || (index_ && index_->linear);
    index_ = std::move(index);
    // An index that numbers in decode order, arriving during play, goes on from the number
    // the timestamps gave the last frame rather than start again at 0.
    if (!was_linear && index_ && index_->linear && any_frame_) {
        next_linear_ = last_number_ + 1;
        linear_fields_ = std::llround(static_cast<double>(last_pts_ms_) * fps_ / 500.0) + 2;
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
    read_errors_in_row_ = 0;
    video_pos_sent_ = -1;
    shown_before_ = 0;
}

int Media::change_decoder_at(uint32_t number) {
    const FrameIndex::Key* key = index_ ? index_->key_at_or_before(number) : nullptr;
    if (is_stream_ || !key || key->number != number) return 0;
    // Not read yet (nothing numbered after it was decoded either): the new decoder starts
    // with its packet, the old one has nothing left to give.
    const bool read_again = key->pos < 0 || video_pos_sent_ >= key->pos;
    if (read_again) {
        const bool linear = linear_ || (index_ && index_->linear);
        const bool by_bytes = byte_seekable_ && key->pos >= 0;
        // Timestamps repeat or leap between segments: only bytes find a key frame there.
        if (!by_bytes && (linear || !index_->segments.empty())) return 0;
        int rc;
        if (by_bytes) {
            // Every packet before the key frame's was read: the sound resumes among those after.
            rc = av_seek_frame(fmt_, -1, key->pos, AVSEEK_FLAG_BYTE);
        } else {
            // A demuxer that seeks each stream by time puts the sound at the key frame's time,
            // which may be past the last sound decoded: then from a key frame before that.
            int64_t target = key->pts;
            if (audio_ && audio_->last_sent_pts() != INT64_MIN)
                target = std::min(target, av_rescale_q(audio_->last_sent_pts(), fmt_->streams[as_]->time_base,
                                                       fmt_->streams[vs_]->time_base));
            rc = av_seek_frame(fmt_, vs_, target, AVSEEK_FLAG_BACKWARD);
        }
        if (rc < 0) return PLAYSDK_ERR_SEEK;
        flushed_ = false;
        read_errors_in_row_ = 0;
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

int Media::seek(uint32_t number, VideoFrame* out) {
    if (is_stream_) return PLAYSDK_ERR_NOT_FILE;
    const AVStream* st = fmt_->streams[vs_];
    const bool linear = linear_ || (index_ && index_->linear);
    if (index_ && number >= index_->total) return PLAYSDK_ERR_SEEK;
    const FrameIndex::Key* key = index_ ? index_->key_at_or_before(number) : nullptr;
    // Ways to reach a key frame before the target, best first. Byte positions are exact
    // where the container is a plain sequence of packets; timestamp seeks in those formats
    // are searches that can land a key frame late. Decoding from a key frame can also end
    // before the target (an open GOP's frames may need the key frame before it): the key
    // before that one comes next. Without an index a timestamp seek that lands past the
    // target is tried again further back (a quarter of a second, then twice as far each time),
    // then from the beginning, which always works.
    enum class Way { kBytes, kTimestamp, kStart };
    struct Attempt {
        Way way;
        const FrameIndex::Key* key;
        int64_t back_ms = 0;  // a timestamp seek without a key: this much before the target
    };
    std::vector<Attempt> ways;
    const bool segmented = index_ && !index_->segments.empty();
    const FrameIndex::Key* earlier = key && key->number > 0 ? index_->key_at_or_before(key->number - 1) : nullptr;
    for (const FrameIndex::Key* k : {key, earlier}) {
        if (k && k->pos >= 0 && byte_seekable_) ways.push_back({Way::kBytes, k});
        // Timestamps repeat or leap between segments: only bytes find a key frame there.
        if (!linear && k && !segmented) ways.push_back({Way::kTimestamp, k});
    }
    if (!key && !linear && !segmented) {
        // A search by timestamp in a plain sequence of packets lands on the key frame after
        // the packet it finds: starting a little before the target finds the one before it.
        if (!byte_seekable_) ways.push_back({Way::kTimestamp, nullptr, 0});
        for (int64_t back = 250; back <= 16000; back *= 2) ways.push_back({Way::kTimestamp, nullptr, back});
    }
    ways.push_back({Way::kStart, nullptr});
    for (size_t attempt = 0; attempt < ways.size(); ++attempt) {
        const FrameIndex::Key* k = ways[attempt].key;
        int rc = -1;
        switch (ways[attempt].way) {
        case Way::kBytes:
            rc = av_seek_frame(fmt_, -1, k->pos, AVSEEK_FLAG_BYTE);
            next_linear_ = k->number;
            linear_fields_ = linear ? k->fields : 2 * static_cast<int64_t>(k->number);
            break;
        case Way::kTimestamp: {
            int64_t target;
            if (k) {
                target = k->pts;
            } else {
                const int64_t start = start_pts_ == INT64_MIN ? 0 : start_pts_;
                const int64_t ms = std::llround(number * 1000.0 / fps_) - ways[attempt].back_ms;
                if (ms <= 0) continue;  // as far back as the beginning, which comes last
                target = start + av_rescale_q(ms, {1, 1000}, st->time_base);
            }
            rc = av_seek_frame(fmt_, vs_, target, AVSEEK_FLAG_BACKWARD);
            break;
        }
        case Way::kStart:
            rc = byte_seekable_ || linear ? av_seek_frame(fmt_, -1, 0, AVSEEK_FLAG_BYTE) : -1;
            if (rc < 0) rc = avformat_seek_file(fmt_, -1, INT64_MIN, INT64_MIN, INT64_MIN, 0);
            next_linear_ = 0;
            linear_fields_ = 0;
            break;
        }
        if (rc < 0) continue;
        restart_decoding();
        if (ways[attempt].way == Way::kBytes && linear) {
            await_key_ = true;
            key_number_ = k->number;
            key_fields_ = linear_fields_;
        }
        const bool last_way = attempt + 1 == ways.size();
        AudioBlock ignored;
        bool first = true;
        for (;;) {
            picture_alloc_failed_ = false;
            const Next got = next(out, &ignored, false);
            if (picture_alloc_failed_) return PLAYSDK_ERR_MEMORY;
            if (got == Next::kEnd) {
                if (last_way) return PLAYSDK_ERR_SEEK;
                break;  // ended short of the target: start further back
            }
            if (got != Next::kVideo) continue;
            if (out->number == number) return 0;
            if (out->number > number) {
                if (first && !last_way) break;  // landed past it: try the next way
                return 0;  // no frame carries that number: show the one after it
            }
            first = false;
        }
    }
    return PLAYSDK_ERR_SEEK;
}

}  // namespace playsdk
