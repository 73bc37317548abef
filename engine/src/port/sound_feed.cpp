#include "port/sound_feed.h"

#include <algorithm>
#include <cmath>

namespace playsdk {
namespace {

// The ring is filled while the sample queued next would be heard within this of now: enough
// to ride out a presenter busy in a window's present or a callback, within the ring's 128 ms.
constexpr std::chrono::milliseconds kAhead{80};
// A long block (G.711 in AVI comes in blocks of 128 ms, as long as the whole ring) goes in
// slices of at most this, each when the schedule wants it.
constexpr int64_t kSliceMs = 40;
// The ring's end and the clock further apart than this (the presenter or the device stalled):
// the run is faded out and started again.
constexpr double kLostMs = 80;
// Samples less than this off their place follow one another (stamps are whole ms).
constexpr double kJoinMs = 2;
// Behind the clock a little is kept, to fill the ring again from after a pause.
constexpr double kKeepMs = 100;
// A slice at 48 kHz takes up to 2 % more (the converter follows the device) and what the
// converter held back; without that room it waits this long for the mixer to read on.
constexpr int kConverterSlack = 64;
constexpr std::chrono::milliseconds kRoomWait{5};
// Before the device's first pull: its buffer twice (one being played, one being filled).
constexpr std::chrono::microseconds kFirstPull{42667};

SoundFeed::Steady::duration to_duration(double ms) {
    return std::chrono::duration_cast<SoundFeed::Steady::duration>(std::chrono::duration<double, std::milli>(ms));
}

}  // namespace

SoundFeed::SoundFeed() {
    // A slice of 8 channels at 48 kHz: no allocation for any usual format.
    slice_.reserve(static_cast<size_t>(48 * kSliceMs * 8));
}

void SoundFeed::start_at(double ms) {
    scheduled_ = true;
    fresh_ = true;
    ring_end_ms_ = ms;
    block_pts_ = INT64_MIN;  // located on the first slice
}

int SoundFeed::frames_of(const AudioBlock& b) {
    if (b.channels <= 0 || b.rate <= 0) return 0;
    return static_cast<int>(b.data.size() / (2 * static_cast<size_t>(b.channels)));
}

void SoundFeed::prune(Queue& queue, const PlayClock& clock, Steady::time_point now) {
    if (!clock.valid()) return;
    const double keep_from = clock.media_exact(now) - kKeepMs * clock.speed();
    while (!queue.empty()) {
        const AudioBlock& b = queue.front();
        const int frames = frames_of(b);
        if (frames > 0 && static_cast<double>(b.pts_ms) + frames * 1000.0 / b.rate >= keep_from) break;
        queue.pop();
        if (block_ > 0) --block_;
        else scheduled_ = false;  // the cursor's block went
    }
}

bool SoundFeed::cursor_valid(const Queue& queue, uint64_t gen) const {
    return block_ < queue.size() && queue.gen_at(block_) == gen && queue.at(block_).pts_ms == block_pts_;
}

double SoundFeed::late_ms(const AudioOutput& out, const PlayClock& clock) const {
    Steady::time_point heard;
    if (!scheduled_ || !clock.valid() || out.queued_frames() == 0 || !out.heard_at(Steady::now(), &heard)) return 0;
    return clock.media_exact(heard) - ring_end_ms_;
}

bool SoundFeed::has_sound(const Queue& queue, uint64_t gen, double ms) {
    for (size_t i = queue.size(); i-- > 0;) {
        const AudioBlock& b = queue.at(i);
        const int frames = frames_of(b);
        if (queue.gen_at(i) == gen && frames > 0 && static_cast<double>(b.pts_ms) + frames * 1000.0 / b.rate > ms)
            return true;
    }
    return false;
}

bool SoundFeed::locate(const Queue& queue, uint64_t gen, double ms) {
    for (size_t i = 0; i < queue.size(); ++i) {
        const AudioBlock& b = queue.at(i);
        const int frames = frames_of(b);
        if (queue.gen_at(i) != gen || frames == 0) continue;
        const double pts = static_cast<double>(b.pts_ms);
        if (pts + frames * 1000.0 / b.rate <= ms) continue;
        block_ = i;
        block_pts_ = b.pts_ms;
        at_ = ms > pts ? std::min(frames, static_cast<int>((ms - pts) * b.rate / 1000)) : 0;
        return true;
    }
    return false;
}

void SoundFeed::hand(const Queue& queue, int n, bool silence, AudioOutput& out, std::unique_lock<std::mutex>& lk) {
    const AudioBlock& b = queue.at(block_);
    const int channels = b.channels;
    const int rate = b.rate;
    const size_t samples = static_cast<size_t>(n) * static_cast<size_t>(channels);
    // Copied: the decode thread may reuse the queue's slot while the lock is let go of.
    slice_.resize(samples);
    if (silence) std::fill(slice_.begin(), slice_.end(), int16_t{0});
    else
        std::copy_n(reinterpret_cast<const int16_t*>(b.data.data()) + static_cast<size_t>(at_) * channels, samples,
                    slice_.begin());
    lk.unlock();
    out.queue(slice_.data(), n, channels, rate);
    lk.lock();
}

SoundFeed::Steady::time_point SoundFeed::feed(Queue& queue, uint64_t gen, const PlayClock& clock, AudioOutput& out,
                                              std::unique_lock<std::mutex>& lk, bool* again) {
    *again = false;
    const Steady::time_point now = Steady::now();
    Steady::time_point heard;
    if (!out.heard_at(now, &heard)) heard = now + kFirstPull;
    const double media = clock.media_exact(heard);
    // A ring that ran dry (a block decoded late, a presenter held up) starts again at once:
    // the hole is there already, and the sound after it is then on time.
    // Dry only once what was handed is due: the converter may still hold a short first slice.
    if (!scheduled_ || (!fresh_ && out.queued_frames() == 0 && now >= ring_end_due_)) {
        // Out of silence (sound turned on, a ring that ran dry): the converter's history is
        // the sound before it, which would be heard again inside the new run's fade-in.
        if (out.queued_frames() == 0) out.flush();
        start_at(media);
    }
    if (!fresh_) {
        const double late = media - ring_end_ms_;
        if (std::abs(late) > kLostMs) {
            // Far off (a stall): faded out and started again, not skipped through.
            scheduled_ = false;
            lk.unlock();
            out.flush();
            lk.lock();
            *again = true;
            return Steady::time_point::max();
        }
        // Drift within a run is paid back by the mixer's converter, never by a jump.
        out.set_lag_ms(late);
    }
    if (heard - now > kAhead) return heard - kAhead;
    if (!cursor_valid(queue, gen) && !locate(queue, gen, ring_end_ms_)) return Steady::time_point::max();
    const AudioBlock& b = queue.at(block_);
    const int frames = frames_of(b);
    if (at_ >= frames) {
        // On to the next block, which is where the sound goes on.
        if (block_ + 1 >= queue.size() || queue.gen_at(block_ + 1) != gen) return Steady::time_point::max();
        ++block_;
        block_pts_ = queue.at(block_).pts_ms;
        at_ = 0;
        *again = true;
        return Steady::time_point::max();
    }
    heard_ = heard;
    return place(queue, b, frames, clock, now, out, lk, again);
}

SoundFeed::Steady::time_point SoundFeed::place(const Queue& queue, const AudioBlock& b, int frames,
                                               const PlayClock& clock, Steady::time_point now, AudioOutput& out,
                                               std::unique_lock<std::mutex>& lk, bool* again) {
    const double rate_ms = b.rate / 1000.0;
    const double sample_ms = static_cast<double>(b.pts_ms) + at_ / rate_ms;
    const int slice = std::max(1, static_cast<int>(b.rate * kSliceMs / 1000));
    *again = true;
    if (sample_ms < ring_end_ms_ - kJoinMs) {
        // Already due when it would be heard: whole samples skipped, where a run starts (or
        // where the stamps step back).
        at_ = std::min(frames, at_ + static_cast<int>(std::lround((ring_end_ms_ - sample_ms) * rate_ms)));
        return Steady::time_point::max();
    }
    if (fresh_ && sample_ms > ring_end_ms_ + kJoinMs) {
        // Nothing of this run is queued: its first sample goes in when it is due, so that the
        // mixer's fade-in is on the sound, not on silence before it.
        *again = false;
        scheduled_ = false;
        return now + to_duration((sample_ms - ring_end_ms_) / clock.speed());
    }
    // What does not fit would be dropped, a jump within the run: it waits for the mixer.
    if (out.room_frames() < slice * 49000 / b.rate + kConverterSlack) {
        *again = false;
        return now + kRoomWait;
    }
    if (sample_ms > ring_end_ms_ + kJoinMs) {
        // A gap in the sound itself: silence until then.
        const int n = std::min(slice, static_cast<int>(std::lround((sample_ms - ring_end_ms_) * rate_ms)));
        ring_end_ms_ += n / rate_ms;
        ring_end_due_ = heard_ + to_duration(n / rate_ms);
        hand(queue, n, true, out, lk);
        return Steady::time_point::max();
    }
    const int n = std::min(slice, frames - at_);
    // Within the join: the stamps' rounding, not a gap.
    ring_end_ms_ = sample_ms + n / rate_ms;
    ring_end_due_ = heard_ + to_duration(n / rate_ms);
    fresh_ = false;
    hand(queue, n, false, out, lk);
    // The decode thread may have moved the queue meanwhile: the cursor is told again next time.
    at_ += n;
    return Steady::time_point::max();
}

}  // namespace playsdk
