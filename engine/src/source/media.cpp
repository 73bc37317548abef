// A source's parts together: opening the demuxer and the decoders, and the decode loop
// (read a packet, hand it to its decoder, take what the decoders give).
#include "source/media.h"

#include <algorithm>
#include <new>
#include <utility>

#include "../../playsdk.h"
#include "ffmpeg/ffmpeg.h"

namespace playsdk {

int Media::time_base_num() const { return demux_->video_stream()->time_base.num; }
int Media::time_base_den() const { return demux_->video_stream()->time_base.den; }

Media::~Media() {
    av_packet_free(&pkt_);
    for (AVPacket*& kept : kept_) av_packet_free(&kept);
    // The decoders before the demuxer, whose streams they refer to.
    video_.reset();
    audio_.reset();
}

int Media::open_file(const std::string& path, const std::atomic<bool>* abort, std::unique_ptr<Media>* out) {
    std::unique_ptr<Media> m(new Media());
    if (const int rc = Demuxer::open_file(path, abort, &m->demux_)) return rc;
    if (const int rc = m->open_decoders()) return rc;
    *out = std::move(m);
    return 0;
}

int Media::open_stream(StreamBuffer* buffer, const std::atomic<bool>* abort, std::unique_ptr<Media>* out,
                       uint64_t resets, std::vector<uint8_t> replay) {
    StreamProbe probe(buffer, abort, resets, std::move(replay));
    std::vector<uint8_t> prefix;
    while (const AVInputFormat* format = probe.next(&prefix)) {
        // An MP4 whose index the probe did not see reads no further than a stream may go
        // without a picture: its index may lie at the end, behind all its samples.
        const bool unsure = StreamProbe::is_mov(format) && probe.found_mov_order() == StreamProbe::MovOrder::kUnknown;
        std::unique_ptr<Media> m(new Media());
        const int rc = Demuxer::open_stream(buffer, abort, resets, format, std::move(prefix), &m->demux_,
                                            unsure ? kLostAfterBytes : 0);
        if (rc == PLAYSDK_ERR_MEMORY) return PLAYSDK_ERR_OPEN;
        if (rc == 0 && m->open_decoders() == 0) {
            m->demux_->stop_recording();
            *out = std::move(m);
            return 0;
        }
        if (m->demux_->unplayable()) return PLAYSDK_ERR_STREAM_FORMAT;
        probe.retry(m->demux_->take_recorded());
    }
    if (probe.unplayable()) return PLAYSDK_ERR_STREAM_FORMAT;
    return buffer->refused() ? buffer->refused() : PLAYSDK_ERR_OPEN;
}

int Media::open_decoders() {
    if (const int rc = demux_->find_streams()) return rc;
    const AVStream* st = demux_->video_stream();
    const bool stream = demux_->is_stream();
    const int64_t start_pts = !stream && st->start_time != AV_NOPTS_VALUE ? st->start_time : INT64_MIN;
    FrameNumbering numbering(st, demux_->fps(), demux_->linear(), start_pts);
    if (const int rc = VideoDecoder::open(st, stream, std::move(numbering), &video_)) return rc;
    const AVStream* ast = demux_->audio_stream();
    const int audio_rc = ast ? AudioDecoder::open(ast, &audio_) : 0;
    sound_undecodable_ = ast && !audio_;
    // A file's sound on its pictures' time line: a container whose sound starts before or
    // after its first picture (MPEG-TS: by 10 ms and more) keeps that offset.
    if (audio_ && start_pts != INT64_MIN) audio_->set_origin(av_rescale_q(start_pts, st->time_base, ast->time_base));
    demux_->keep_streams(!audio_);
    pkt_ = av_packet_alloc();
    return audio_rc == 0 && pkt_ ? 0 : PLAYSDK_ERR_DECODER;
}

Media::Next Media::next(VideoFrame* video, AudioBlock* audio, bool want_audio) {
    if (audio_ && audio_->holds_frame()) {
        if (!want_audio) audio_->drop_held();
        else if (audio_->collect(audio)) return Next::kAudio;
    }
    if (kept_at_ < kept_count_ && !keeping_sound_) {
        if (!want_audio) drop_kept_sound();
        else if (decode_kept_sound(audio)) return Next::kAudio;
    }
    for (;;) {
        const VideoDecoder::Got got = video_->receive(video);
        if (got == VideoDecoder::Got::kPicture) return Next::kVideo;
        if (got == VideoDecoder::Got::kEnd) return change_pos_ >= 0 ? Next::kChanged : Next::kEnd;
        if (video_->ended_input() || lost()) return Next::kEnd;
        if (read_packet(audio, want_audio)) return Next::kAudio;
    }
}

bool Media::read_packet(AudioBlock* audio, bool want_audio) {
    const Demuxer::Read read = demux_->read(pkt_);
    if (read == Demuxer::Read::kEnd) video_->send_end();
    if (read != Demuxer::Read::kPacket) return false;
    bool got_audio = false;
    if (pkt_->stream_index == demux_->video_index()) {
        if (video_->codec_changes_at(pkt_)) {
            // Drained, the old decoder gives up the pictures it holds back, then ends.
            change_pos_ = pkt_->pos;
            video_->send_end();
        } else {
            video_->send(pkt_);
        }
    } else if (pkt_->stream_index == demux_->audio_index() && audio_) {
        if (want_audio) got_audio = audio_->decode(pkt_, audio);
        else if (keeping_sound_) keep_sound(pkt_);
    }
    av_packet_unref(pkt_);
    return got_audio;
}

void Media::keep_sound(const AVPacket* pkt) {
    if (kept_.empty()) {
        try {
            kept_.assign(kKeptSound, nullptr);
        } catch (const std::bad_alloc&) {
            return;
        }
    }
    if (kept_count_ == kept_.size()) {
        // The oldest goes: it is furthest before the target.
        std::rotate(kept_.begin(), kept_.begin() + 1, kept_.end());
        --kept_count_;
        av_packet_unref(kept_[kept_count_]);  // av_packet_ref overwrites without letting go
    }
    AVPacket*& slot = kept_[kept_count_];
    if (!slot) slot = av_packet_alloc();
    if (!slot || av_packet_ref(slot, pkt) < 0) return;
    ++kept_count_;
}

bool Media::decode_kept_sound(AudioBlock* audio) {
    while (kept_at_ < kept_count_) {
        AVPacket* kept = kept_[kept_at_++];
        const bool got = audio_->decode(kept, audio);
        av_packet_unref(kept);
        if (got) return true;
    }
    drop_kept_sound();
    return false;
}

void Media::drop_kept_sound() {
    for (size_t i = kept_at_; i < kept_count_; ++i) av_packet_unref(kept_[i]);
    kept_count_ = kept_at_ = 0;
}

std::vector<uint8_t> Media::take_replay() { return demux_->take_replay(change_pos_); }

void Media::continue_from(const Media& before) { video_->numbering().continue_from(before.video_->numbering()); }

}  // namespace playsdk
