// The decode thread of a run: demuxes and decodes the port's file or stream, follows seeks,
// resets and codec changes, calls the decode and encode change callbacks, and fills the
// port's video and audio queues for the presenter.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>
#include <vector>

#include "picture/frame_pool.h"
#include "port/port.h"

namespace playsdk {
namespace {

// What the video queue holds at most in pictures' bytes, as long as that is two frames:
// four D1 frames, two of 720p or more (160 ms and 80 ms of lookahead at 25 fps).
constexpr size_t kQueueBytes = 5u << 19;

}  // namespace

class Source {
public:
    explicit Source(const SourceLink& port);
    void run();

private:
    // Stopped, or a later run began while this thread was inside a callback.
    bool stopped() const { return p_.workers.stop || p_.counters.run != run_; }
    // What a round of the loop found before decoding.
    enum class Next { kDecode, kAgain, kStop };
    // Streams are probed here, and probed again when what was found turns out to be garbage.
    // After a change of codec the stream is opened again where the change began, going on
    // from the old one's numbers and stamps. false: the run ends.
    bool open_stream(bool changed);
    // Under the lock: follows a reset of the buffer, a new index and a seek; waits at the end.
    Next follow_port();
    // Decodes (or seeks) without the lock, then deals with what came out. false: the run ends.
    bool decode_once();
    // One round's decode: what it found before, and what came out.
    struct Round {
        bool heard = false;   // the port is heard: the presenter is woken for its sound
        bool queued = false;  // its sound goes into the audio queue
        bool seeking = false;
        std::shared_ptr<VideoFrame> frame;
        Media::Next got = Media::Next::kVideo;
        int seek_rc = 0;
        bool out_of_memory = false;
    };
    // Without the lock: seeks, changes the decoder or decodes the next frame or block.
    void decode(bool want_audio, Round* round);
    // Under the lock: deals with what decode found. false: the run ends.
    bool take(Round& round);
    // Without the lock on entry and on return.
    // queued: into the audio queue; heard: the presenter is woken for it.
    void deliver_audio(bool queued, bool heard);
    // Live (stream mode 0): audio_'s arrival, for the jitter buffer.
    void measure_arrival();
    // false: the run ends.
    bool deliver_video(std::shared_ptr<VideoFrame> frame);
    // Frame threads for a seek (a run of decoding up to its frame) and while one thread
    // cannot keep up with the speed, a quarter to spare; one thread again only while playing,
    // so that stepping back and forth keeps the faster decoder.
    void choose_decoder(int speed_level, bool playing);
    // Under the lock: the video queue has room for a picture of the size last decoded.
    bool has_room() const { return !p_.playback.video.full() && p_.playback.video.size() < room_; }
    // Whether the next picture is a key frame, where another decoder starts at no cost.
    bool next_is_key() const;

    const SourceLink p_;
    std::unique_lock<std::mutex> lk_;
    const uint64_t run_;
    Media* media_ = nullptr;
    std::unique_ptr<Media> own_;  // a stream's Media
    const std::shared_ptr<StreamBuffer> stream_;
    uint64_t gen_;
    bool pending_seek_;
    uint32_t target_;
    std::shared_ptr<const FrameIndex> applied_index_;
    // Pictures the queue holds for the size last decoded.
    size_t room_ = Port::kQueueDepth;
    // The number after the last picture decoded, once there is one.
    bool delivered_any_ = false;
    uint32_t next_number_ = 0;
    AudioBlock audio_;
    // A run's pictures: the queue's, the one on display and the one being decoded.
    const std::shared_ptr<FramePool> pool_ = FramePool::create(Port::kQueueDepth + 2);
};

Source::Source(const SourceLink& port)
    : p_(port),
      lk_(port.mu),
      run_(port.counters.run),
      media_(port.opened.media.get()),
      stream_(port.opened.stream),
      gen_(port.counters.run_gen),
      pending_seek_(port.opened.restart_from.has_value()),
      target_(port.opened.restart_from.value_or(0)) {
    p_.opened.restart_from.reset();
    p_.playback.has_sound = media_ && media_->has_audio();
}

bool Source::open_stream(bool changed) {
    std::unique_ptr<Media> before = std::move(own_);
    lk_.unlock();
    int rc;
    try {
        std::vector<uint8_t> replay;
        uint64_t resets = stream_->resets();
        if (changed) {
            replay = before->take_replay();
            resets = before->buffer_resets();
        }
        rc = Media::open_stream(stream_.get(), &p_.abort, &own_, resets, std::move(replay));
        for (;;) {
            // A container a stream cannot be: the host's pushes fail until it resets the
            // buffer for another stream, or marks the end.
            if (rc == PLAYSDK_ERR_STREAM_FORMAT) {
                stream_->refuse(rc);
                stream_->wait_reset(resets);
            }
            // A reset while probing: probe what is pushed after it.
            if (rc == 0 || p_.abort.load(std::memory_order_relaxed) || stream_->resets() == resets) break;
            resets = stream_->resets();
            changed = false;
            rc = Media::open_stream(stream_.get(), &p_.abort, &own_, resets);
        }
        if (rc == 0 && changed) own_->continue_from(*before);
    } catch (const std::bad_alloc&) {
        rc = PLAYSDK_ERR_MEMORY;
    }
    before.reset();
    lk_.lock();
    if (rc != 0 || stopped()) {
        own_.reset();
        if (stopped()) return false;
        p_.counters.end_gen = gen_;
        p_.cv.notify_all();
        return false;
    }
    media_ = own_.get();
    p_.playback.has_sound = media_->has_audio();
    p_.facts.stream_fps = media_->fps();
    p_.facts.width = media_->width();
    p_.facts.height = media_->height();
    return true;
}

void Source::run() {
    if (stream_ && !open_stream(false)) {
        lk_.unlock();
        return;
    }
    while (!stopped()) {
        const Next next = follow_port();
        if (next == Next::kStop) break;
        if (next == Next::kAgain) continue;
        if (!decode_once()) break;
    }
    // The stream's demuxer reads the buffer: end it before the buffer can go.
    lk_.unlock();
    own_.reset();
}

Source::Next Source::follow_port() {
    if (stream_ && media_->buffer_resets() != stream_->resets()) {
        // The buffer was reset: what the demuxer and decoders hold is from before.
        gen_ = p_.counters.seek_gen;
        return open_stream(false) ? Next::kAgain : Next::kStop;
    }
    if (p_.opened.index != applied_index_) {
        applied_index_ = p_.opened.index;
        media_->set_index(applied_index_);
    }
    if (p_.counters.seek_gen != gen_) {
        gen_ = p_.counters.seek_gen;
        target_ = p_.playback.seek_target;
        pending_seek_ = !stream_;
    }
    if (!pending_seek_ && p_.counters.end_gen == gen_) {
        p_.cv.wait(lk_);
        return Next::kAgain;
    }
    return Next::kDecode;
}

bool Source::decode_once() {
    // The next picture is decoded once the queue has room for it: one decoded early would
    // wait as one more picture in memory.
    if (!pending_seek_) {
        p_.cv.wait(lk_, [&] { return stopped() || p_.counters.seek_gen != gen_ || has_room(); });
        if (stopped()) return false;
        if (p_.counters.seek_gen != gen_) return true;  // followed on the next round
    }
    Round round;
    round.heard = p_.audio && p_.audio->heard();
    // Once a sound device plays, every port's sound is decoded and queued, heard or not: a
    // port turned on during play is heard from the picture on display on, not from where its
    // decoder has got to, a few hundred ms later.
    round.queued = p_.audio && (round.heard || audio_device_ready());
    const bool want_audio = round.queued || p_.settings.callbacks.decode != nullptr;
    const int speed_level = p_.playback.clock.speed_level();
    const bool playing = p_.state == State::kPlaying;
    lk_.unlock();
    choose_decoder(speed_level, playing);
    decode(want_audio, &round);
    lk_.lock();
    return take(round);
}

void Source::decode(bool want_audio, Round* round) {
    round->seeking = pending_seek_;
    pending_seek_ = false;
    // Another decoder starts at the next picture when that is a key frame, found through the
    // index, which knows where every frame is.
    const bool switching = !round->seeking && !stream_ && delivered_any_ && applied_index_ &&
                           next_number_ < applied_index_->total && media_->decoder_change_wanted() &&
                           next_is_key();
    try {
        round->frame = pool_->make();
        if (round->seeking) round->seek_rc = media_->seek(target_, round->frame.get());
        else if (switching && media_->change_decoder_at(next_number_) != 0) round->got = Media::Next::kEnd;
        else round->got = media_->next(round->frame.get(), &audio_, want_audio);
    } catch (const std::bad_alloc&) {
        // Counted like a frame that cannot be decoded; a seek fails.
        round->out_of_memory = true;
        if (round->seeking) round->seek_rc = PLAYSDK_ERR_MEMORY;
    }
}

bool Source::take(Round& round) {
    if (stopped()) return false;
    // Decoded from what was pushed before a reset of the buffer.
    if (stream_ && p_.counters.seek_gen != gen_) return true;
    if (round.out_of_memory && !round.seeking) {
        // Give the memory a moment to come back rather than spin.
        p_.cv.wait_for(lk_, std::chrono::milliseconds(10));
        return true;
    }
    if (round.seek_rc != 0) {
        p_.counters.seek_failed_gen = gen_;
        p_.playback.seek_error = round.seek_rc;
        p_.counters.end_gen = gen_;
        p_.cv.notify_all();
        return true;
    }
    switch (round.got) {
    case Media::Next::kChanged:
        return open_stream(true);
    case Media::Next::kEnd:
        if (stream_ && media_->lost()) return open_stream(false);
        p_.counters.end_gen = gen_;
        p_.cv.notify_all();
        return true;
    case Media::Next::kAudio:
        deliver_audio(round.queued, round.heard);
        return true;
    case Media::Next::kVideo:
        break;
    }
    return deliver_video(std::move(round.frame));
}

void Source::choose_decoder(int speed_level, bool playing) {
    const double interval_ms = 1000.0 / std::max(1.0, media_->fps()) / std::ldexp(1.0, speed_level);
    const bool slow = media_->picture_ms() > 0.75 * interval_ms;
    if (pending_seek_ || slow) media_->want_frame_threads(true);
    // A large picture's time on one thread is not known until it has been measured there.
    else if (playing && (media_->picture_ms() > 0 || !media_->large())) media_->want_frame_threads(false);
}

bool Source::next_is_key() const {
    const FrameIndex::Key* key = applied_index_->key_at_or_before(next_number_);
    return key && key->number == next_number_;
}

void Source::deliver_audio(bool queued, bool heard) {
    const playsdk_decode_cb cb = p_.settings.callbacks.decode;
    void* const user = p_.settings.callbacks.decode_user;
    lk_.unlock();
    if (cb) {
        PlaysdkFrameInfo info{audio_.channels, audio_.rate, static_cast<int32_t>(audio_.pts_ms), PLAYSDK_TYPE_PCM16,
                              0};
        cb(p_.port, reinterpret_cast<char*>(audio_.data.data()), static_cast<int32_t>(audio_.data.size()), &info,
           user);
    }
    lk_.lock();
    if (!queued || stopped() || p_.counters.seek_gen != gen_) return;
    if (p_.opened.is_stream && p_.settings.stream_mode == 0) measure_arrival();
    // Sound never holds up the pictures: when the presenter is behind, the oldest block goes.
    if (p_.playback.audio.full()) p_.playback.audio.pop();
    p_.playback.audio.push(audio_, gen_);
    // A block nobody hears needs no presenter: it drops what came due on its next round.
    if (heard) p_.cv.notify_all();
}

void Source::measure_arrival() {
    if (audio_.channels <= 0 || audio_.rate <= 0) return;
    const size_t frames = audio_.data.size() / (2 * static_cast<size_t>(audio_.channels));
    const int64_t now_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    p_.playback.live_sound.arrived(audio_.pts_ms, static_cast<int64_t>(frames) * 1000 / audio_.rate, now_ms);
}

bool Source::deliver_video(std::shared_ptr<VideoFrame> frame) {
    delivered_any_ = true;
    next_number_ = frame->number + 1;
    ++p_.facts.frames_decoded;
    p_.facts.width = frame->width;
    p_.facts.height = frame->height;
    const playsdk_notify_cb change_cb = p_.settings.callbacks.encode_change;
    void* const change_user = p_.settings.callbacks.encode_change_user;
    const playsdk_decode_cb decode_cb = p_.settings.callbacks.decode;
    void* const decode_user = p_.settings.callbacks.decode_user;
    lk_.unlock();
    if ((frame->size_changed || frame->codec_changed) && change_cb) change_cb(p_.port, change_user);
    if (decode_cb) {
        // Not handed over when a copy is needed and there is no memory for it.
        const ContiguousCopy copy(*frame);
        PlaysdkFrameInfo info{frame->width, frame->height, static_cast<int32_t>(frame->pts_ms),
                              PLAYSDK_TYPE_I420, frame->number};
        if (copy.data())
            decode_cb(p_.port, reinterpret_cast<char*>(const_cast<uint8_t*>(copy.data())),
                      static_cast<int32_t>(frame->data.size()), &info, decode_user);
    }
    lk_.lock();
    // Large pictures queue fewer: a few frames ahead are as smooth, and each is megabytes.
    const size_t bytes = std::max<size_t>(frame->data.size(), 1);
    room_ = std::clamp<size_t>(kQueueBytes / bytes, 2, Port::kQueueDepth);
    p_.cv.wait(lk_, [&] { return stopped() || p_.counters.seek_gen != gen_ || has_room(); });
    if (stopped()) return false;
    if (p_.counters.seek_gen != gen_) return true;
    std::shared_ptr<const VideoFrame> entry = std::move(frame);
    // A presenter with a picture ahead sleeps until its time: only one that has none to
    // show (or only stale ones, which it drops on waking) waits for this one.
    const bool wanted = p_.playback.video.empty() || p_.playback.video.front_gen() != gen_;
    p_.playback.video.push(entry, gen_);
    if (wanted) p_.cv.notify_all();
    return true;
}

void Port::decode_main() {
    Source({id_, mu_, cv_, workers_, state_, counters_, opened_, facts_, settings_, playback_, audio_, abort_}).run();
}

}  // namespace playsdk
