// Seeking in a file to a frame number, with or without the frame index, and changing the
// video decoder at a key frame.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "../../playsdk.h"
#include "ffmpeg/ffmpeg.h"
#include "source/media.h"

namespace playsdk {

namespace {

// Decoding from a way's key frame did not reach the target: the next way goes further back.
constexpr int kTryFurther = -1;

}  // namespace

void Media::set_index(std::shared_ptr<const FrameIndex> index) { video_->numbering().set_index(std::move(index)); }

void Media::restart_decoding() {
    video_->restart();
    if (audio_) audio_->restart();
    drop_kept_sound();
    demux_->reset_read_errors();
}

int Media::change_decoder_at(uint32_t number) {
    const FrameIndex* index = video_->numbering().index().get();
    const FrameIndex::Key* key = index ? index->key_at_or_before(number) : nullptr;
    if (demux_->is_stream() || !key || key->number != number) return 0;
    // Not read yet (nothing numbered after it was decoded either): the new decoder starts
    // with its packet, the old one has nothing left to give.
    const bool read_again = key->pos < 0 || video_->pos_sent() >= key->pos;
    if (read_again) {
        const bool linear = video_->numbering().linear();
        const bool by_bytes = demux_->byte_seekable() && key->pos >= 0;
        // Timestamps repeat or leap between segments: only bytes find a key frame there.
        if (!by_bytes && (linear || !index->segments.empty())) return 0;
        if (seek_key_again(*key, by_bytes) < 0) return PLAYSDK_ERR_SEEK;
        demux_->reset_read_errors();
        video_->read_again(*key, number, linear);
        if (audio_) audio_->resume_after_sent();
    }
    // The old decoder stays without the memory for a new one: what it holds is read again.
    video_->take_wanted(read_again);
    return 0;
}

int Media::seek_key_again(const FrameIndex::Key& key, bool by_bytes) {
    // Every packet before the key frame's was read: the sound resumes among those after.
    if (by_bytes) return demux_->seek_bytes(key.pos);
    // A demuxer that seeks each stream by time puts the sound at the key frame's time, which
    // may be past the last sound decoded: then from a key frame before that.
    int64_t target = key.pts;
    if (audio_ && audio_->last_sent_pts() != INT64_MIN)
        target = std::min(target, av_rescale_q(audio_->last_sent_pts(), demux_->audio_stream()->time_base,
                                               demux_->video_stream()->time_base));
    return demux_->seek_video_time(target);
}

// 0 at frame number (or at the frame after it, when none carries that number), kTryFurther
// when this way landed past it or ended short, else a PLAYSDK_ERR_ code.
int Media::decode_to(uint32_t number, VideoFrame* out, bool last_way) {
    keeping_sound_ = true;
    const int rc = decode_to_target(number, out, last_way);
    keeping_sound_ = false;
    return rc;
}

int Media::decode_to_target(uint32_t number, VideoFrame* out, bool last_way) {
    AudioBlock ignored;
    bool first = true;
    for (;;) {
        video_->clear_alloc_failed();
        const Next got = next(out, &ignored, false);
        if (video_->picture_alloc_failed()) return PLAYSDK_ERR_MEMORY;
        if (got == Next::kEnd) return last_way ? PLAYSDK_ERR_SEEK : kTryFurther;  // ended short
        if (got != Next::kVideo) continue;
        if (out->number == number) return 0;
        if (out->number > number) return first && !last_way ? kTryFurther : 0;  // landed past it, or no such number
        first = false;
    }
}

int Media::seek(uint32_t number, VideoFrame* out) {
    if (demux_->is_stream()) return PLAYSDK_ERR_NOT_FILE;
    FrameNumbering& numbering = video_->numbering();
    const FrameIndex* index = numbering.index().get();
    const bool linear = numbering.linear();
    if (index && number >= index->total) return PLAYSDK_ERR_SEEK;
    const std::vector<Demuxer::SeekWay> ways = demux_->seek_ways(number, index, linear);
    for (size_t attempt = 0; attempt < ways.size(); ++attempt) {
        const Demuxer::SeekWay& way = ways[attempt];
        const FrameIndex::Key* k = way.key;
        int64_t fields = 0;
        if (way.kind == Demuxer::SeekWay::kBytes) {
            fields = linear ? k->fields : 2 * static_cast<int64_t>(k->number);
            numbering.restart_at(k->number, fields);
        } else if (way.kind == Demuxer::SeekWay::kStart) {
            numbering.restart_at(0, 0);
        }
        if (demux_->seek(way, number, numbering.start_pts(), demux_->fps(), linear) < 0) continue;
        restart_decoding();
        if (way.kind == Demuxer::SeekWay::kBytes && linear) video_->await_key(k->number, fields);
        const int rc = decode_to(number, out, attempt + 1 == ways.size());
        if (rc != kTryFurther) return rc;
    }
    return PLAYSDK_ERR_SEEK;
}

}  // namespace playsdk
