// The presentation thread's sound schedule: which samples go into the port's ring when, so that
// each is heard when the play clock shows its picture.
//
// The ring's end stands for one media time: the sample queued next is heard at the wall time
// AudioOutput::heard_at says, which the clock maps to a media time. A run of sound starts
// (after a flush, an anchor of the clock, sound turned on, a ring that ran dry) at that media
// time: the whole samples before it are skipped; a block that starts later goes in when it is
// due, never after silence (the mixer fades a run in on its first samples). From there samples
// follow one another, with no jump: how far the ring's end and the clock drift apart is handed
// to the output (set_lag_ms), whose converter pays it back. Only a run that lost its place
// altogether (a stall) is faded out and started again.
//
// Blocks stay in the audio queue until they are heard or passed, not until they are queued: a
// ring dropped at a pause or a change of speed is filled again from them, from the picture the
// play resumes with. Not thread-safe: used under the port's lock, which feed() lets go of
// around the output's queue().
#ifndef PLAYSDK_SOUND_FEED_H
#define PLAYSDK_SOUND_FEED_H

#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "audio_out/audio_output.h"
#include "port/clock.h"
#include "port/frame_queue.h"
#include "source/media.h"

namespace playsdk {

class SoundFeed {
public:
    using Steady = std::chrono::steady_clock;
    using Queue = FrameQueue<AudioBlock>;

    SoundFeed();
    // Nothing of this port's is in the ring any more (it was flushed).
    void lose() { scheduled_ = false; }
    // A run of sound starts at media time ms (a picture that waits for its sound), not where
    // the clock is heard when the first slice is queued: late_ms() then says by how much the
    // device's pulls moved it, and the picture waits that much more.
    void start_at(double ms);
    // Drops the blocks heard or passed by now on the clock, keeping a little to start again from.
    void prune(Queue& queue, const PlayClock& clock, Steady::time_point now);
    // Queues at most one slice that the schedule wants now (or silence for a gap within a
    // run), letting go of lk around the output. Returns when to come back; *again: lk was let go of.
    Steady::time_point feed(Queue& queue, uint64_t gen, const PlayClock& clock, AudioOutput& out,
                            std::unique_lock<std::mutex>& lk, bool* again);
    // How much later than the clock the sound queued so far is heard (ms; 0 when no run of
    // sound is scheduled): a pull of the device came between the schedule and its first slice.
    double late_ms(const AudioOutput& out, const PlayClock& clock) const;
    // Whether a block of gen holds sound at or after media time ms.
    static bool has_sound(const Queue& queue, uint64_t gen, double ms);

private:
    static int frames_of(const AudioBlock& b);
    // Hands the slice at the cursor of block b (frames long), skips what is due already, or
    // waits for a later start: as feed().
    Steady::time_point place(const Queue& queue, const AudioBlock& b, int frames, const PlayClock& clock,
                             Steady::time_point now, AudioOutput& out, std::unique_lock<std::mutex>& lk, bool* again);
    // The block and sample the media time ms falls at or after; false when none is queued yet.
    bool locate(const Queue& queue, uint64_t gen, double ms);
    bool cursor_valid(const Queue& queue, uint64_t gen) const;
    // Copies n frames at the cursor (or silence in its format) and queues them without lk.
    void hand(const Queue& queue, int n, bool silence, AudioOutput& out, std::unique_lock<std::mutex>& lk);

    bool scheduled_ = false;
    bool fresh_ = false;      // a run started, nothing of it queued yet
    double ring_end_ms_ = 0;  // the media time of the next sample queued
    Steady::time_point heard_{};         // when it is heard, as feed() found
    Steady::time_point ring_end_due_{};  // when what was handed last is heard to its end
    // The cursor: the block at index block_ of the queue (its stamp, to tell it again after the
    // queue moved), and its next sample.
    size_t block_ = 0;
    int64_t block_pts_ = 0;
    int at_ = 0;
    std::vector<int16_t> slice_;  // grows to the largest slice, then stays
};

}  // namespace playsdk

#endif
