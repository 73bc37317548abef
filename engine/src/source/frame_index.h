// The frame index of a file: every video frame's timestamp and the key frames to seek to.
#ifndef PLAYSDK_FRAME_INDEX_H
#define PLAYSDK_FRAME_INDEX_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "picture/mapped.h"

namespace playsdk {

struct FrameIndex {
    struct Key {
        int64_t pts;      // stream time base (pts mode)
        int64_t pos;      // byte position of the key frame's packet, -1 when unknown
        uint32_t number;  // the key frame's own frame number
        int64_t fields;   // linear: the fields shown before it, two a frame unless repeated
    };
    // Linear: the container carries no timestamps (raw elementary streams), frames are
    // numbered in the order the decoder outputs them; keys carry their display numbers from
    // the stream's picture order counts (decode positions where it has none).
    bool linear = false;
    // A file's timestamps can start again or leap (recordings joined byte by byte, a camera
    // restart): such a file is indexed as segments laid end to end. A segment's frames are
    // on the index's time line at their own timestamp plus its shift.
    struct Segment {
        int64_t pos;    // byte position of the segment's first packet
        int64_t shift;  // stream time base
    };
    // pts mode: every frame's timestamp on the index's time line, in display order. Frames
    // whose packets carry only a decode timestamp have the timestamp the decoder gives them.
    MappedVector<int64_t> pts;
    // Timestamps in decode order (B-frames muxed with pts = dts): frames are numbered in the
    // order they are shown, from their picture order counts. shown_order[i]: the display
    // number of the frame whose packet has the i-th timestamp; frame n is shown at pts[n].
    // Empty otherwise.
    MappedVector<uint32_t> shown_order;
    MappedVector<Key> keys;         // ascending number; pts is the packet's own timestamp
    std::vector<Segment> segments;  // file order; empty or the first one's shift is 0
    // Segmented files: how long the segments last laid end to end (the container's duration
    // spans the gaps between them); -1 otherwise.
    int64_t joined_ms = -1;
    uint32_t total = 0;

    // Frame number of the frame with this timestamp (the nearest one at or after it).
    uint32_t number_of(int64_t timestamp) const;
    // Frame number of the picture whose own packet has this timestamp (its display number).
    uint32_t number_of_picture(int64_t packet_timestamp) const;
    // The last key frame at or before frame number; null when there is none.
    const Key* key_at_or_before(uint32_t number) const;
    // The segment of the packet at byte position pos.
    size_t segment_at(int64_t pos) const;
    int64_t shift_of(size_t segment) const { return segment < segments.size() ? segments[segment].shift : 0; }
};

// Reads the whole file's video packets (no decoding). Returns null when the file cannot be
// read or abort was raised.
std::shared_ptr<const FrameIndex> build_frame_index(const std::string& path,
                                                    const std::atomic<bool>& abort);

}  // namespace playsdk

#endif
