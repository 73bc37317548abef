// The jitter buffer of a live stream's sound: measuring arrivals, sizing the delay, and what to
// do with the next slice.
#include "port/live_sound.h"

#include <algorithm>
#include <cstdlib>

namespace playsdk {

void LiveSound::reset() { *this = LiveSound(); }

LiveSound::Bucket& LiveSound::bucket_at(int64_t now_ms) {
    const int64_t index = now_ms / kBucketMs;
    last_index_ = std::max(last_index_, index);
    if (first_index_ < 0) first_index_ = index;
    Bucket& b = buckets_[static_cast<size_t>(index % kBuckets)];
    if (b.index != index) b = Bucket{index, INT64_MAX, 0};
    return b;
}

int64_t LiveSound::on_time_transit() const {
    int64_t lowest = INT64_MAX;
    for (const Bucket& b : buckets_)
        if (b.index > last_index_ - kBuckets) lowest = std::min(lowest, b.min_transit);
    return lowest;
}

void LiveSound::update_delay() {
    int64_t peak = 0;
    for (const Bucket& b : buckets_)
        if (b.index > last_index_ - kBuckets) peak = std::max(peak, b.max_jitter);
    measured_ = std::min(peak, kMaxDelayMs);
}

int64_t LiveSound::start_delay() const {
    // The window is whole once its oldest bucket is the first one measured in.
    const bool whole = first_index_ >= 0 && last_index_ - first_index_ >= kBuckets - 1;
    return whole ? measured_ : kMaxDelayMs;
}

void LiveSound::arrived(int64_t pts_ms, int64_t duration_ms, int64_t now_ms) {
    const int64_t transit = now_ms - pts_ms;
    int64_t on_time = on_time_transit();
    // Stamps that jumped (recordings joined, a camera's clock set) start the measuring again.
    if (on_time != INT64_MAX && std::llabs(transit - on_time) > kJumpMs) {
        reset();
        on_time = INT64_MAX;
    }
    // Measured against the arrivals before it: in a backlog read at once each block is on
    // time against those before it, which arrived earlier for earlier stamps.
    const int64_t jitter = on_time != INT64_MAX ? std::max<int64_t>(0, transit - on_time) : 0;
    Bucket& b = bucket_at(now_ms);
    b.min_transit = std::min(b.min_transit, transit);
    b.max_jitter = std::max(b.max_jitter, jitter);
    newest_end_ = std::max(newest_end_, pts_ms + duration_ms);
    update_delay();
}

LiveSound::Action LiveSound::next(int64_t pts_ms, int64_t ring_ms) {
    const int64_t held = held_ms(pts_ms);
    // Out of line with what arrived (stamps that jumped back): no measure applies, hand it on.
    if (held <= 0 || held > kJumpMs) {
        if (!playing_) delay_ = start_delay();
        playing_ = true;
        return Action::kHand;
    }
    // The ring ran dry: a hole, after which play starts again with the delay held.
    if (playing_ && ring_ms <= 0) playing_ = false;
    if (!playing_) {
        delay_ = start_delay();
        if (held < delay_ + kRingLeadMs) return Action::kWait;
        // Started with no more than that: a burst that brought far more is trimmed now,
        // while nothing plays.
        if (held > delay_ + kRingLeadMs + kTrimSlackMs) return Action::kDrop;
        playing_ = true;
    }
    if (held + ring_ms > delay_ + kRingLeadMs + kBacklogMs) return Action::kDrop;
    return Action::kHand;
}

}  // namespace playsdk
