// The jitter buffer of a live stream's sound (stream mode 0, where pictures are shown as soon as
// they are decoded): sound is held back by a delay sized from how irregularly its blocks
// arrive, so that a stretch without data (bursty pushes, a network's hiccups) is played out of
// what is held instead of leaving a hole.
//
// Arrival is measured as each block's transit, its arrival time less its stamp. The lowest
// transit of the last few seconds is the on-time arrival; a block's jitter is how much later
// than that it came. The measured delay is the highest jitter of the last few seconds, at most
// kMaxDelayMs.
//
// Play (re)starts once the delay plus the ring's lead is held: after a reset and after the
// ring ran dry. The delay is chosen then and kept while play goes on: held sound can grow only
// by a hole, and shrink only by dropping sound (a click), so neither happens mid-play. Until
// a whole window of arrivals has been measured the choice is kMaxDelayMs: the first second
// seldom shows the longest pause of a pattern (a start on it ran dry seconds later, when a
// longer one came). More than that is held at the start, or far more during play (a
// backlog, such as the blocks read while the stream was probed), is dropped from the oldest.
//
// Not thread-safe: the port's lock guards it (the decode thread measures, the presentation
// thread asks).
#ifndef PLAYSDK_LIVE_SOUND_H
#define PLAYSDK_LIVE_SOUND_H

#include <cstdint>

namespace playsdk {

class LiveSound {
public:
    static constexpr int64_t kMaxDelayMs = 200;
    // The presentation thread keeps the device ring this far ahead, on top of the delay: it
    // covers one device period (21 ms), the presentation thread's wake-ups on a loaded
    // machine, and lateness beyond kMaxDelayMs: pushes 200 ms apart were measured up to
    // 240 ms late (sound muxed apart from the pictures it is sent with, a sleep's overshoot);
    // at 50 ms they ran dry now and then. The lag heard is the delay and this. With a 40 ms
    // slice on top it stays within the ring's 128 ms.
    static constexpr int64_t kRingLeadMs = 80;
    // Held beyond the delay and lead by more than this at the start, the oldest sound is
    // dropped: a slice (40 ms at most) is the unit of a drop.
    static constexpr int64_t kTrimSlackMs = 40;
    // The same during play, where what is held swings with each burst by how fresh its newest
    // block is (a muxer may send sound well ahead of or behind the pictures beside it).
    static constexpr int64_t kBacklogMs = 150;

    // Forgets what was measured and held (a new run, seek, flush or reset of the stream).
    void reset();
    // A block of duration_ms with stamp pts_ms was decoded at now_ms (a steady clock).
    void arrived(int64_t pts_ms, int64_t duration_ms, int64_t now_ms);

    // What to do with the slice stamped pts_ms that is next to go to the ring, which holds
    // ring_ms: wait (for more sound to be held), drop it (more than the delay is held), or hand
    // it on (once the ring is down to its lead).
    enum class Action { kWait, kDrop, kHand };
    Action next(int64_t pts_ms, int64_t ring_ms);

    // The delay sound is held back by now (while not playing: the one play starts with), in
    // ms.
    int64_t delay_ms() const { return playing_ ? delay_ : start_delay(); }
    // The highest jitter of the last few seconds, at most kMaxDelayMs: what a delay chosen
    // now on a whole window would be.
    int64_t measured_ms() const { return measured_; }
    // Sound held (decoded, not yet handed) from pts_ms on, in ms.
    int64_t held_ms(int64_t pts_ms) const { return newest_end_ - pts_ms; }

private:
    // Arrivals in buckets of kBucketMs by arrival time: the lowest transit and the highest
    // jitter in each, over the last kBuckets.
    static constexpr int kBuckets = 8;
    static constexpr int64_t kBucketMs = 1000;
    // A transit this far off the on-time one is a jump in the stamps, not jitter.
    static constexpr int64_t kJumpMs = 3000;
    struct Bucket {
        int64_t index = -1;  // none; its values change nothing
        int64_t min_transit = INT64_MAX;
        int64_t max_jitter = 0;
    };
    Bucket& bucket_at(int64_t now_ms);
    // INT64_MAX when nothing arrived within the buckets kept.
    int64_t on_time_transit() const;
    void update_delay();
    // The delay play (re)starts with.
    int64_t start_delay() const;

    Bucket buckets_[kBuckets];
    bool playing_ = false;
    int64_t first_index_ = -1;  // the first bucket since the reset's
    int64_t last_index_ = 0;    // the latest bucket's
    int64_t measured_ = 0;
    int64_t delay_ = 0;  // chosen when play started
    int64_t newest_end_ = 0;  // the stamp where the last block arrived ends
};

}  // namespace playsdk

#endif
