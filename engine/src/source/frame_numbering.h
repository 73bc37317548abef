// The numbers and stamps of a video stream's pictures: from the index when the file has
// one, else from the timestamps, else (no timestamps) in the order they come, and what goes
// on from one decoder or one stream to the next.
//
// Not thread-safe: the thread of the source that owns it.
#ifndef PLAYSDK_FRAME_NUMBERING_H
#define PLAYSDK_FRAME_NUMBERING_H

#include <cstdint>
#include <memory>

#include "picture/picture.h"
#include "source/frame_index.h"

struct AVFrame;
struct AVStream;

namespace playsdk {

class FrameNumbering {
public:
    // container_linear: the container has no timestamps. start_pts: the stream's first
    // timestamp, INT64_MIN when unknown.
    FrameNumbering(const AVStream* st, double fps, bool container_linear, int64_t start_pts);

    // Numbers the decoded picture f (of out's size) and stamps it.
    void number(const AVFrame* f, VideoFrame* out);
    // Numbered in decode order (no timestamps in the container or the index).
    bool linear() const { return container_linear_ || (index_ && index_->linear); }
    void set_index(std::shared_ptr<const FrameIndex> index);
    const std::shared_ptr<const FrameIndex>& index() const { return index_; }
    // After a seek: the next picture numbered in decode order is next, fields fields after
    // the first.
    void restart_at(uint32_t next, int64_t fields);
    void restart() { segment_ = 0; }
    int64_t start_pts() const { return start_pts_; }
    // Numbers, stamps and sizes go on from where before left off; the first picture reports
    // the change of codec.
    void continue_from(const FrameNumbering& before);

private:
    // The timestamp's number and stamp (not linear).
    void number_by_time(int64_t ts, VideoFrame* out);

    const AVStream* st_;
    const double fps_;
    const bool container_linear_;
    std::shared_ptr<const FrameIndex> index_;
    int64_t start_pts_;           // stream time base; INT64_MIN until known
    uint32_t next_linear_ = 0;    // linear numbering
    int64_t linear_fields_ = 0;   // ... and the fields shown before frame next_linear_
    uint32_t last_number_ = 0;
    int64_t last_pts_ms_ = 0;
    bool any_frame_ = false;
    size_t segment_ = 0;  // the index's segment of the last frame
    int last_width_ = 0;
    int last_height_ = 0;
    bool codec_changed_ = false;  // the next picture is the first of a new codec
};

}  // namespace playsdk

#endif
