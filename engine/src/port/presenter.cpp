// The presentation thread of a run: paces the decoded frames on the play clock, shows each on
// the port's video outputs with the display, draw and region draw callbacks, reports the end,
// and hands sound blocks to the port's audio output when they are due.
#include <algorithm>
#include <chrono>
#include <new>
#include <vector>

#include "picture/frame_pool.h"
#include "picture/picture_io.h"
#include "port/port.h"
#include "port/sound_feed.h"

namespace playsdk {
namespace {

using Steady = PlayClock::Steady;

// A live stream's long block (G.711 in AVI comes in blocks of 128 ms, as long as the whole
// ring) goes in slices of at most this.
constexpr int64_t kAudioSliceMs = 40;
// A frame this late anchors the clock again (its sound starts again from it).
constexpr std::chrono::milliseconds kFrameLate{100};
// How long a picture that anchors the clock waits for its sound to be decoded, at most: where
// a container holds the sound further on than the pictures, a late start of the sound beats
// a held picture.
constexpr std::chrono::milliseconds kSoundWait{100};

struct HookState {
    const Callbacks* cb;
    int32_t port;
    bool region_on;  // the region's own draw callback runs too
};

// Region 0, on the play window: the draw callback, then region 0's.
void play_window_hook(void* user, PlaysdkDrawContext* context) {
    const HookState& h = *static_cast<const HookState*>(user);
    if (h.cb->draw) h.cb->draw(h.port, context, h.cb->draw_user);
    if (h.region_on && h.cb->region_draw[0]) h.cb->region_draw[0](h.port, 0, context, h.cb->region_user[0]);
}

void region1_hook(void* user, PlaysdkDrawContext* context) {
    const HookState& h = *static_cast<const HookState*>(user);
    if (h.region_on && h.cb->region_draw[1]) h.cb->region_draw[1](h.port, 1, context, h.cb->region_user[1]);
}

OutputSettings settings_for(const Region& region, const int colour[4], const VideoFrame& frame) {
    OutputSettings s;
    std::copy(colour, colour + 4, s.colour);
    if (region.has_rect) {
        // Set before the picture's size was known, the rectangle may reach past it.
        PlaysdkRect r = region.rect;
        r.right = std::min(r.right, frame.width);
        r.bottom = std::min(r.bottom, frame.height);
        if (r.left < r.right && r.top < r.bottom) {
            s.has_rect = true;
            s.rect = r;
        }
    }
    return s;
}

}  // namespace

class Presenter {
public:
    explicit Presenter(const PresenterLink& port) : p_(port), lk_(port.mu), run_(port.counters.run) {}
    void run();

private:
    // Stopped, or a later run began while this thread was inside a callback.
    bool stopped() const { return p_.workers.stop || p_.counters.run != run_; }
    // Opens and closes outputs to follow the play window and region 1; may let go of the lock.
    void sync_outputs();
    // Shows frame as the frame on display and counts it as presented.
    void show(const std::shared_ptr<const VideoFrame>& frame, uint64_t gen);
    // Lets go of the lock while the callbacks and outputs run. on[r]: present on output r.
    void draw(const VideoFrame& frame, bool display, const bool on[2]);
    void present_on(int r, const Picture& pic, const OutputSettings& settings, const DrawHook& hook);
    // The end of the run's frames, once per generation; true when it was reported now.
    bool report_end();
    // Hands at most one slice of sound to the audio output when its schedule wants it (see
    // sound_feed.h). Returns when to come back; *again: look at everything again.
    Steady::time_point feed_audio(bool* again);
    // Live streams (mode 0): the next block's slices as the jitter buffer lets them go.
    Steady::time_point feed_live(AudioOutput* audio, bool* again);
    // Live streams: when the slice stamped pts is due by the jitter buffer, or min() for now
    // (*late: dropped, more than the buffer's delay is held).
    Steady::time_point live_due(const AudioOutput* audio, int64_t pts, bool* late);
    // Draws what an output asked to be drawn again, else sleeps until then (or a wake).
    void wait(Steady::time_point until);
    // A refresh; true when it showed the frame on display.
    bool show_again();
    // A redraw an output asked for (a window exposed or resized); true when it drew.
    bool redraw();
    // Whether the next frame (of the generation on display) waits: paused, no step left, or
    // not yet due; true when it waited. May re-anchor the clock or drop frames behind it.
    bool hold(Steady::time_point audio_due);
    // Whether the next frame, which anchors the clock, waits for its sound: anchored when the
    // sound queued now is heard, the ring is filled from the frame's stamp on meanwhile. true
    // when it waited.
    bool wait_for_sound(uint64_t gen, Steady::time_point audio_due);
    // Takes the next frame off the queue, paces the clock on it and shows it.
    void present_next(bool forced);

    const PresenterLink p_;
    std::unique_lock<std::mutex> lk_;
    const uint64_t run_;
    std::unique_ptr<VideoOutput> out_[2];
    void* out_window_[2] = {};
    bool synced_ = false;
    uint64_t synced_serial_ = 0;
    SoundFeed sound_;
    AudioBlock block_;      // a live stream's block being handed
    int block_frames_ = 0;  // block_'s sample frames
    int block_at_ = 0;      // the first one not handed yet
    uint64_t anchored_gen_ = UINT64_MAX;  // a forced frame of it anchored the clock ahead
    uint64_t sound_wait_gen_ = UINT64_MAX;  // ... after waiting for its sound until:
    Steady::time_point sound_wait_until_{};
    uint64_t flushes_seen_ = 0;
    bool was_live_ = false;
};

void Presenter::sync_outputs() {
    if (synced_ && synced_serial_ == p_.counters.outputs_serial) return;
    if (!synced_) {
        for (int r = 0; r < 2; ++r) {
            out_[r] = std::move(p_.playback.handed_output[r]);
            out_window_[r] = p_.playback.handed_window[r];
        }
    }
    synced_ = true;
    synced_serial_ = p_.counters.outputs_serial;
    const bool want[2] = {true, p_.settings.regions[1].enabled};
    void* const windows[2] = {p_.settings.window, p_.settings.regions[1].window};
    bool change[2];
    for (int r = 0; r < 2; ++r)
        change[r] = want[r] ? !out_[r] || out_window_[r] != windows[r] : out_[r] != nullptr;
    if (!change[0] && !change[1]) return;
    lk_.unlock();
    for (int r = 0; r < 2; ++r) {
        if (!change[r]) continue;
        out_[r].reset();
        out_window_[r] = nullptr;
        if (!want[r]) continue;
        // A window that cannot be shown on here still gets its callbacks.
        if (open_video_output(windows[r], p_.wake, &out_[r]) != 0) open_video_output(nullptr, p_.wake, &out_[r]);
        out_window_[r] = windows[r];
    }
    lk_.lock();
}

void Presenter::present_on(int r, const Picture& pic, const OutputSettings& settings, const DrawHook& hook) {
    if (out_[r]) out_[r]->present(pic, settings, hook);
    else hook(nullptr);  // no output (out of memory): the callbacks still run
}

void Presenter::draw(const VideoFrame& frame, bool display, const bool on[2]) {
    const Callbacks cb = p_.settings.callbacks;
    int colour[2][4];
    std::copy(&p_.settings.colour[0][0], &p_.settings.colour[0][0] + 8, &colour[0][0]);
    const Region regions[2] = {p_.settings.regions[0], p_.settings.regions[1]};
    lk_.unlock();

    if (display && cb.display) {
        // The host's buffer is contiguous I420, with the play window's colours.
        const bool adjust = !colour_is_neutral(colour[0]);
        const ContiguousCopy copy(frame, adjust ? colour[0] : nullptr);
        if (const uint8_t* data = copy.data()) {
            // A host that converts this very buffer from inside the callback gets its colours.
            const ShownPicture shown(p_.port, data, PictureColour{frame.colorspace, frame.range});
            cb.display(p_.port, reinterpret_cast<char*>(const_cast<uint8_t*>(data)),
                       static_cast<int32_t>(frame.data.size()), frame.width, frame.height,
                       static_cast<int32_t>(frame.pts_ms), PLAYSDK_TYPE_I420, cb.display_user);
        }
    }
    Picture pic;
    pic.planes = frame.planes();
    pic.width = frame.width;
    pic.height = frame.height;
    pic.colorspace = frame.colorspace;
    pic.range = frame.range;
    if (on[0]) {
        HookState h{&cb, p_.port, regions[0].enabled};
        present_on(0, pic, settings_for(regions[0], colour[0], frame), DrawHook{play_window_hook, &h});
    }
    if (on[1] && regions[1].enabled) {
        HookState h{&cb, p_.port, true};
        present_on(1, pic, settings_for(regions[1], colour[1], frame), DrawHook{region1_hook, &h});
    }
    lk_.lock();
}

void Presenter::show(const std::shared_ptr<const VideoFrame>& frame, uint64_t gen) {
    p_.playback.shown = frame;
    p_.counters.shown_gen = gen;
    p_.playback.at_end = false;
    const bool all[2] = {true, true};
    // This picture goes to the windows at their size now: what they asked for so far is done.
    for (const auto& out : out_)
        if (out) out->take_redraw();
    p_.playback.showing = true;
    draw(*frame, true, all);
    p_.playback.showing = false;
    if (p_.counters.run != run_) return;
    p_.counters.presented_gen = gen;
    ++p_.counters.presented_serial;
    p_.cv.notify_all();
}

bool Presenter::report_end() {
    const uint64_t gen = p_.counters.seek_gen;
    const Counters& c = p_.counters;
    if (c.end_gen != gen || c.end_reported_gen == gen || c.seek_failed_gen == gen) return false;
    p_.counters.end_reported_gen = gen;
    p_.playback.at_end = true;
    p_.playback.step_budget = 0;
    p_.cv.notify_all();
    const playsdk_notify_cb cb = p_.settings.callbacks.file_end;
    void* const user = p_.settings.callbacks.file_end_user;
    if (cb) {
        lk_.unlock();
        cb(p_.port, user);
        lk_.lock();
    }
    return true;
}

Steady::time_point Presenter::feed_audio(bool* again) {
    *again = false;
    AudioOutput* const audio = p_.audio.get();
    AudioQueue& queue = p_.playback.audio;
    const PlayClock& clock = p_.playback.clock;
    queue.drop_stale(p_.counters.seek_gen);
    // Sound plays at normal speed only.
    const bool live = p_.state == State::kPlaying && clock.speed_level() == 0;
    const bool real_time = p_.opened.is_stream && p_.settings.stream_mode == 0;
    if (real_time && !live) {
        queue.clear();
        block_at_ = block_frames_ = 0;
    }
    const bool flush = p_.counters.audio_flushes != flushes_seen_ || (was_live_ && !live);
    flushes_seen_ = p_.counters.audio_flushes;
    was_live_ = live;
    if (flush) {
        sound_.lose();
        block_at_ = block_frames_ = 0;
    }
    if (!audio) return Steady::time_point::max();
    if (flush) {
        lk_.unlock();
        audio->flush();
        lk_.lock();
        *again = true;
        return Steady::time_point::max();
    }
    if (real_time) return feed_live(audio, again);
    // What is kept while paused (the clock runs on meanwhile) is what play resumes with.
    if (live) sound_.prune(queue, clock, Steady::now());
    if (!audio->heard()) sound_.lose();  // the mixer drops what it is not heard with
    // Held until a presented frame anchors the clock.
    if (!live || !audio->heard() || !clock.valid()) return Steady::time_point::max();
    return sound_.feed(queue, p_.counters.seek_gen, clock, *audio, lk_, again);
}

Steady::time_point Presenter::feed_live(AudioOutput* audio, bool* again) {
    if (!audio->heard()) {
        block_at_ = block_frames_ = 0;
        p_.playback.audio.clear();
        return Steady::time_point::max();
    }
    if (block_at_ >= block_frames_) {
        if (p_.playback.audio.empty()) return Steady::time_point::max();
        p_.playback.audio.pop_into(block_);
        block_at_ = 0;
        block_frames_ = block_.channels > 0 && block_.rate > 0
                            ? static_cast<int>(block_.data.size() / (2 * static_cast<size_t>(block_.channels)))
                            : 0;
        if (block_frames_ == 0) {
            *again = true;
            return Steady::time_point::max();
        }
    }
    const int rate = block_.rate;
    const int slice = std::min<int>(block_frames_ - block_at_,
                                    std::max<int>(1, static_cast<int>(rate * kAudioSliceMs / 1000)));
    bool late = false;
    const int64_t pts = block_.pts_ms + static_cast<int64_t>(block_at_) * 1000 / rate;
    // Held back by the jitter buffer, not by the clock of the pictures.
    const Steady::time_point due = live_due(audio, pts, &late);
    if (due != Steady::time_point::min()) return due;
    const int16_t* const samples =
        reinterpret_cast<const int16_t*>(block_.data.data()) + static_cast<size_t>(block_at_) * block_.channels;
    const int channels = block_.channels;
    block_at_ += slice;
    // block_ is this thread's own: the source does not touch it while the lock is let go of.
    lk_.unlock();
    if (!late) audio->queue(samples, slice, channels, rate);
    lk_.lock();
    *again = true;
    return Steady::time_point::max();
}

Steady::time_point Presenter::live_due(const AudioOutput* audio, int64_t pts, bool* late) {
    const int64_t ring_ms = audio->queued_ms();
    // At the stream's end what is held plays out, however little.
    const bool ended = p_.counters.end_gen == p_.counters.seek_gen;
    switch (ended ? LiveSound::Action::kHand : p_.playback.live_sound.next(pts, ring_ms)) {
    case LiveSound::Action::kWait:
        return Steady::time_point::max();  // the source wakes this thread with the next block
    case LiveSound::Action::kDrop:
        *late = true;
        return Steady::time_point::min();
    case LiveSound::Action::kHand:
        break;
    }
    // Once the ring is down to its lead.
    if (ring_ms > LiveSound::kRingLeadMs)
        return Steady::now() + std::chrono::milliseconds(ring_ms - LiveSound::kRingLeadMs);
    return Steady::time_point::min();
}

void Presenter::wait(Steady::time_point until) {
    // Redraws come only when nothing is due: a window resized without pause asks for them
    // faster than they are drawn, and would hold up play and steps for as long as it lasts.
    if (redraw()) return;
    if (until == Steady::time_point::max()) p_.cv.wait(lk_);
    else p_.cv.wait_until(lk_, until);
}

bool Presenter::show_again() {
    if (p_.playback.refresh_pending) {
        p_.playback.refresh_pending = false;
        if (p_.playback.shown) {
            const std::shared_ptr<const VideoFrame> again = p_.playback.shown;
            show(again, p_.counters.shown_gen);
        }
        return true;
    }
    return false;
}

bool Presenter::redraw() {
    // An exposed or resized window shows the frame on display again, without the display
    // callback and without counting as a presentation.
    bool redraw[2];
    for (int r = 0; r < 2; ++r) redraw[r] = out_[r] && out_[r]->take_redraw();
    if ((redraw[0] || redraw[1]) && p_.playback.shown) {
        const std::shared_ptr<const VideoFrame> again = p_.playback.shown;
        draw(*again, false, redraw);
        return true;
    }
    return false;
}

bool Presenter::hold(Steady::time_point audio_due) {
    if (p_.state == State::kPaused || (p_.state == State::kStepping && p_.playback.step_budget == 0)) {
        wait(audio_due);
        return true;
    }
    if (p_.state != State::kPlaying) return false;
    if (p_.opened.is_stream && p_.settings.stream_mode == 0) {
        // Real time: show the newest, drop what queued up behind the display.
        while (p_.playback.video.size() > 1) p_.playback.video.pop();
        p_.cv.notify_all();
        return false;
    }
    PlayClock& clock = p_.playback.clock;
    const uint64_t gen = p_.playback.video.front_gen();
    if (!clock.valid() || anchored_gen_ == gen) return wait_for_sound(gen, audio_due);
    const int64_t pts = p_.playback.video.front()->pts_ms;
    if (clock.is_jump(pts, PlayClock::jump_limit_ms(p_.values->fps()))) {
        // A timestamp jump (recordings joined, a damaged stream): keeping the clock would
        // freeze for the gap or rush through what follows.
        clock.invalidate();
        return false;
    }
    const Steady::time_point due = clock.due(pts);
    const Steady::time_point now = Steady::now();
    if (now < due) {
        wait(std::min(due, audio_due));
        return true;
    }
    // Far behind (a stall, a loaded machine): play goes on from this frame at its pace.
    // Rushing through the frames in between to catch up would drop their sound as late.
    if (now - due > kFrameLate) clock.invalidate();
    return false;
}

bool Presenter::wait_for_sound(uint64_t gen, Steady::time_point audio_due) {
    PlayClock& clock = p_.playback.clock;
    AudioOutput* const audio = p_.audio.get();
    if (anchored_gen_ == gen && clock.valid()) {
        const int64_t front = p_.playback.video.front()->pts_ms;
        Steady::time_point due = clock.due(front);
        const double late = audio ? sound_.late_ms(*audio, clock) : 0;
        if (late > 2 && due < sound_wait_until_) {
            // The device pulled before the first slice was in: the picture waits the same,
            // as long as the wait for its sound lasts at most.
            due = std::min(sound_wait_until_,
                           due + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double, std::milli>(late)));
            clock.anchor(front, due);
        }
        if (Steady::now() >= due) return false;
        wait(std::min(due, audio_due));
        return true;
    }
    const bool sound = p_.state == State::kPlaying && clock.speed_level() == 0 && p_.playback.has_sound &&
                       audio && audio->heard() && !(p_.opened.is_stream && p_.settings.stream_mode == 0);
    const Steady::time_point now = Steady::now();
    Steady::time_point heard;
    if (!sound || !audio->heard_at(now, &heard)) return false;
    const int64_t pts = p_.playback.video.front()->pts_ms;
    if (sound_wait_gen_ != gen) {
        sound_wait_gen_ = gen;
        sound_wait_until_ = now + kSoundWait;
    }
    if (!SoundFeed::has_sound(p_.playback.audio, gen, static_cast<double>(pts)) && p_.counters.end_gen != gen &&
        now < sound_wait_until_) {
        // The ring starts with the picture's own sound: the decode thread is a block behind.
        wait(std::min(sound_wait_until_, audio_due));
        return true;
    }
    // A wait of a device buffer or two: the picture and its first sound start together. Not
    // past the wait's end: then the sound starts where the picture is by the time it is heard.
    clock.anchor(pts, std::min(heard, std::max(now, sound_wait_until_)));
    anchored_gen_ = gen;
    sound_wait_gen_ = UINT64_MAX;
    sound_.start_at(clock.media_exact(heard));
    return true;
}

void Presenter::present_next(bool forced) {
    const uint64_t gen = p_.playback.video.front_gen();
    std::shared_ptr<const VideoFrame> frame;
    p_.playback.video.pop_into(frame);
    p_.cv.notify_all();
    if (p_.state == State::kStepping && !forced && p_.playback.step_budget > 0) --p_.playback.step_budget;
    PlayClock& clock = p_.playback.clock;
    if (p_.state == State::kPlaying) {
        if (!clock.valid() || (forced && anchored_gen_ != gen)) clock.anchor(frame->pts_ms, Steady::now());
        anchored_gen_ = UINT64_MAX;
        clock.presented(frame->pts_ms);
    } else {
        clock.invalidate();
    }
    show(frame, gen);
}

void Presenter::run() {
    while (!stopped()) {
        sync_outputs();
        if (stopped()) break;
        if (show_again()) continue;
        bool again = false;
        const Steady::time_point audio_due = feed_audio(&again);
        if (again) continue;

        if (p_.playback.video.drop_stale(p_.counters.seek_gen)) p_.cv.notify_all();
        if (p_.playback.video.empty()) {
            if (!report_end()) wait(audio_due);
            continue;
        }
        // The first frame of a generation is shown at once, whatever the state.
        const bool forced = p_.counters.shown_gen != p_.playback.video.front_gen();
        if (forced && wait_for_sound(p_.playback.video.front_gen(), audio_due)) continue;
        if (!forced && hold(audio_due)) continue;
        present_next(forced);
    }
    lk_.unlock();
    out_[0].reset();
    out_[1].reset();
}

// Not thread_local state: a thread-local destructor in a library loaded with dlopen runs after
// ThreadSanitizer has let go of the exiting detached thread, and is reported as a race with
// the reuse of its TLS block.
void Port::present_main() {
    Presenter({id_, mu_, cv_, workers_, state_, counters_, opened_, settings_, playback_, audio_, values_,
               [this] { wake_presenter(); }})
        .run();
}

}  // namespace playsdk
