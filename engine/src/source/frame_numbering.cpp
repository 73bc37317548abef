#include "source/frame_numbering.h"

#include <algorithm>
#include <cmath>

#include "ffmpeg/ffmpeg.h"

namespace playsdk {

FrameNumbering::FrameNumbering(const AVStream* st, double fps, bool container_linear, int64_t start_pts)
    : st_(st), fps_(fps), container_linear_(container_linear), start_pts_(start_pts) {}

void FrameNumbering::number(const AVFrame* f, VideoFrame* out) {
    // Timestamps in decode order: the picture's own packet's (FFmpeg's best effort takes
    // decode times for such a stream once it finds them out of order).
    const bool own = index_ && !index_->shown_order.empty() && f->pts != AV_NOPTS_VALUE;
    int64_t ts = !own && f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
    // A file indexed as segments: the frame's place on the index's time line. Frames whose
    // packet position is unknown belong to the segment of the frame before.
    if (index_ && !index_->segments.empty() && ts != AV_NOPTS_VALUE) {
        if (f->pkt_pos >= 0) segment_ = index_->segment_at(f->pkt_pos);
        ts += index_->shift_of(segment_);
    }
    if (linear()) {
        // The rate counts frames of two fields; a picture the decoder repeats a field or the
        // frame of (soft telecine) stays on for that much longer.
        out->number = next_linear_++;
        out->pts_ms = std::llround(static_cast<double>(linear_fields_) * 500.0 / fps_);
        linear_fields_ += 2 + std::clamp(f->repeat_pict, 0, 4);
    } else if (ts == AV_NOPTS_VALUE) {
        // A frame without a timestamp follows the previous one by one frame duration.
        out->number = any_frame_ ? last_number_ + 1 : 0;
        out->pts_ms = any_frame_ ? last_pts_ms_ + std::llround(1000.0 / fps_) : 0;
    } else {
        number_by_time(ts, out);
    }
    out->size_changed = any_frame_ && (out->width != last_width_ || out->height != last_height_);
    out->codec_changed = codec_changed_;
    codec_changed_ = false;
    any_frame_ = true;
    last_number_ = out->number;
    last_pts_ms_ = out->pts_ms;
    last_width_ = out->width;
    last_height_ = out->height;
}

void FrameNumbering::number_by_time(int64_t ts, VideoFrame* out) {
    if (index_ && !index_->pts.empty()) {
        start_pts_ = index_->pts.front();
    } else if (start_pts_ == INT64_MIN) {
        const int64_t before_ms = any_frame_ ? last_pts_ms_ + std::llround(1000.0 / fps_) : 0;
        start_pts_ = ts - av_rescale_q(before_ms, {1, 1000}, st_->time_base);
    }
    if (index_ && !index_->pts.empty()) {
        out->number = index_->number_of_picture(ts);
        // Shown in order: the n-th picture at the n-th timestamp.
        if (!index_->shown_order.empty()) ts = index_->pts[std::min<size_t>(out->number, index_->pts.size() - 1)];
    }
    const double seconds = (ts - start_pts_) * av_q2d(st_->time_base);
    out->pts_ms = std::llround(seconds * 1000.0);
    if (!index_ || index_->pts.empty())
        out->number = static_cast<uint32_t>(std::max<long long>(0, std::llround(seconds * fps_)));
}

void FrameNumbering::set_index(std::shared_ptr<const FrameIndex> index) {
    const bool was_linear = linear();
    index_ = std::move(index);
    // An index that numbers in decode order, arriving during play, goes on from the number
    // the timestamps gave the last frame rather than start again at 0.
    if (!was_linear && index_ && index_->linear && any_frame_) {
        next_linear_ = last_number_ + 1;
        linear_fields_ = std::llround(static_cast<double>(last_pts_ms_) * fps_ / 500.0) + 2;
    }
}

void FrameNumbering::restart_at(uint32_t next, int64_t fields) {
    next_linear_ = next;
    linear_fields_ = fields;
}

void FrameNumbering::continue_from(const FrameNumbering& before) {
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
