// The demuxer: opening files and pushed streams, reading packets, a stream's history.
#include "source/demuxer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "../../playsdk.h"
#include "ffmpeg/ffmpeg.h"

namespace playsdk {

namespace {

// Every video codec the FFmpeg the engine runs on decodes.
bool is_supported_video(AVCodecID id) {
    const AVCodec* codec = avcodec_find_decoder(id);
    return codec && codec->type == AVMEDIA_TYPE_VIDEO;
}

}  // namespace

int find_video_stream(AVFormatContext* fmt) {
    const int best = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (best < 0 || !(fmt->streams[best]->disposition & AV_DISPOSITION_ATTACHED_PIC)) return best;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVStream* st = fmt->streams[i];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return static_cast<int>(i);
    }
    return AVERROR_STREAM_NOT_FOUND;
}

namespace {

bool is_one_of(const char* name, std::initializer_list<const char*> names) {
    return std::any_of(names.begin(), names.end(), [name](const char* n) { return !std::strcmp(name, n); });
}

// Formats whose packet positions are exact seek points.
bool is_byte_seekable_format(const char* name) { return is_one_of(name, {"mpegts", "mpeg", "h264", "hevc"}); }

}  // namespace

void discard_before_probe(AVFormatContext* fmt, bool video_only) {
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        AVStream* st = fmt->streams[i];
        const AVMediaType type = st->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_DATA || (video_only && type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_UNKNOWN))
            st->discard = AVDISCARD_ALL;
    }
}

bool is_stream_format(const char* name) {
    // Each demuxes front to back without seeking: FLV, Matroska and WebM, MP4 and MOV with
    // their index first or fragmented, AVI without its closing index, MJPEG.
    return is_byte_seekable_format(name) ||
           is_one_of(name, {"flv", "matroska,webm", "mov,mp4,m4a,3gp,3g2,mj2", "avi", "mjpeg", "jpeg_pipe"});
}

namespace {

constexpr int kStreamIoBuffer = 4096;
// A demuxer that keeps failing without reaching the end is treated as ended.
constexpr int kMaxReadErrorsInRow = 1000;

// An index read after the samples it lists (an MP4's moov at its end): a stream has read
// past them and cannot go back.
bool samples_behind(AVFormatContext* fmt) {
    const int64_t at = avio_tell(fmt->pb);
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVIndexEntry* first = avformat_index_get_entry(fmt->streams[i], 0);
        if (first && first->pos < at) return true;
    }
    return false;
}

int interrupt_cb(void* opaque) {
    auto* abort = static_cast<const std::atomic<bool>*>(opaque);
    return abort && abort->load(std::memory_order_relaxed) ? 1 : 0;
}

}  // namespace

Demuxer::~Demuxer() {
    avformat_close_input(&fmt_);
    if (avio_) {
        av_freep(&avio_->buffer);
        avio_context_free(&avio_);
    }
}

int Demuxer::open_file(const std::string& path, const std::atomic<bool>* abort, std::unique_ptr<Demuxer>* out) {
    std::unique_ptr<Demuxer> d(new Demuxer());
    d->abort_ = abort;
    d->fmt_ = avformat_alloc_context();
    if (!d->fmt_) return PLAYSDK_ERR_MEMORY;
    d->fmt_->interrupt_callback.callback = interrupt_cb;
    d->fmt_->interrupt_callback.opaque = const_cast<std::atomic<bool>*>(abort);
    // The path is a file's, whatever it looks like, and nothing the container refers to is
    // fetched from elsewhere (playlists, references to other files or URLs).
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int opened = avformat_open_input(&d->fmt_, ("file:" + path).c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) return PLAYSDK_ERR_OPEN;
    discard_before_probe(d->fmt_, false);
    if (find_stream_info(d->fmt_) < 0) return PLAYSDK_ERR_OPEN;
    *out = std::move(d);
    return 0;
}

int Demuxer::open_stream(StreamBuffer* buffer, const std::atomic<bool>* abort, uint64_t resets,
                         const AVInputFormat* format, std::vector<uint8_t> prefix, std::unique_ptr<Demuxer>* out,
                         uint64_t open_limit) {
    std::unique_ptr<Demuxer> d(new Demuxer());
    d->open_limit_ = open_limit;
    d->buffer_ = buffer;
    d->resets_ = resets;
    d->abort_ = abort;
    d->is_stream_ = true;
    d->prefix_ = std::move(prefix);
    d->recording_ = true;
    d->fmt_ = avformat_alloc_context();
    unsigned char* io_buf = static_cast<unsigned char*>(av_malloc(kStreamIoBuffer));
    if (d->fmt_ && io_buf) d->avio_ = avio_alloc_context(io_buf, kStreamIoBuffer, 0, d.get(), read_stream, nullptr, nullptr);
    if (!d->avio_) {
        av_free(io_buf);
        return PLAYSDK_ERR_MEMORY;
    }
    d->avio_->seekable = 0;
    AVFormatContext* f = d->fmt_;
    f->pb = d->avio_;
    f->flags |= AVFMT_FLAG_CUSTOM_IO;
    f->interrupt_callback.callback = interrupt_cb;
    f->interrupt_callback.opaque = const_cast<std::atomic<bool>*>(abort);
    f->probesize = 512 * 1024;
    f->max_analyze_duration = 2 * AV_TIME_BASE;
    // Done once every stream's codec parameters are known, without waiting (live, in real
    // time) for 20 frames to measure the frame rate: the decoder's frames carry their durations.
    f->fps_probe_size = 0;
    bool opened = avformat_open_input(&d->fmt_, nullptr, format, nullptr) == 0;
    if (opened && StreamProbe::is_mov(format) && samples_behind(d->fmt_)) d->unplayable_ = true;
    opened = opened && !d->unplayable_ && find_stream_info(d->fmt_) >= 0;
    *out = std::move(d);
    return opened ? 0 : PLAYSDK_ERR_OPEN;
}

void Demuxer::stop_recording() {
    recording_ = false;
    std::vector<uint8_t>().swap(recorded_);
}

int Demuxer::read_stream(void* opaque, uint8_t* buf, int size) {
    auto* self = static_cast<Demuxer*>(opaque);
    if (self->recording_ && self->open_limit_ && self->bytes_read_ >= self->open_limit_) {
        self->unplayable_ = true;
        return AVERROR_EOF;
    }
    size_t n;
    if (self->prefix_used_ < self->prefix_.size()) {
        n = std::min(static_cast<size_t>(size), self->prefix_.size() - self->prefix_used_);
        std::memcpy(buf, self->prefix_.data() + self->prefix_used_, n);
        self->prefix_used_ += n;
    } else {
        n = self->buffer_->read(buf, static_cast<size_t>(size), self->resets_);
    }
    if (self->recording_) self->recorded_.insert(self->recorded_.end(), buf, buf + n);
    // Trimmed in large steps, so that keeping the history stays cheap.
    if (self->history_.size() + n > 2 * kHistoryBytes)
        self->history_.erase(self->history_.begin(), self->history_.end() - static_cast<long>(kHistoryBytes));
    self->history_.insert(self->history_.end(), buf, buf + n);
    self->bytes_read_ += n;
    return n ? static_cast<int>(n) : AVERROR_EOF;
}

int Demuxer::find_streams() {
    vs_ = find_video_stream(fmt_);
    if (vs_ < 0 || !is_supported_video(fmt_->streams[vs_]->codecpar->codec_id)) return PLAYSDK_ERR_NO_VIDEO;
    as_ = av_find_best_stream(fmt_, AVMEDIA_TYPE_AUDIO, -1, vs_, nullptr, 0);
    if (as_ < 0) as_ = -1;
    read_container_values();
    return 0;
}

void Demuxer::keep_streams(bool without_audio) {
    if (without_audio) as_ = -1;
    for (unsigned i = 0; i < fmt_->nb_streams; ++i)
        if (static_cast<int>(i) != vs_ && static_cast<int>(i) != as_) fmt_->streams[i]->discard = AVDISCARD_ALL;
}

void Demuxer::read_container_values() {
    const AVStream* st = fmt_->streams[vs_];
    const AVRational rate = av_guess_frame_rate(fmt_, fmt_->streams[vs_], nullptr);
    if (rate.num > 0 && rate.den > 0) fps_ = av_q2d(rate);
    linear_ = (fmt_->iformat->flags & AVFMT_NOTIMESTAMPS) != 0;
    byte_seekable_ = is_byte_seekable_format(fmt_->iformat->name);
    if (fmt_->duration > 0) duration_ms_ = fmt_->duration / 1000;
    else if (st->duration > 0) duration_ms_ = av_rescale_q(st->duration, st->time_base, {1, 1000});
    if (st->nb_frames > 0) estimated_total_ = static_cast<uint32_t>(st->nb_frames);
    else estimated_total_ = static_cast<uint32_t>(std::lround(duration_ms_ * fps_ / 1000.0));
    if (const AVDictionaryEntry* e = av_dict_get(fmt_->metadata, "creation_time", nullptr, 0)) {
        int64_t us = 0;
        if (av_parse_time(&us, e->value, 0) == 0 && us > 0) creation_time_ = us / 1000000;
    }
}

AVStream* Demuxer::video_stream() const { return fmt_->streams[vs_]; }
AVStream* Demuxer::audio_stream() const { return as_ >= 0 ? fmt_->streams[as_] : nullptr; }

Demuxer::Read Demuxer::read(AVPacket* pkt) {
    const int rc = av_read_frame(fmt_, pkt);
    if (rc >= 0) {
        read_errors_in_row_ = 0;
        return Read::kPacket;
    }
    const bool aborted = abort_ && abort_->load(std::memory_order_relaxed);
    if (rc == AVERROR_EOF || aborted || avio_feof(fmt_->pb) || ++read_errors_in_row_ > kMaxReadErrorsInRow)
        return Read::kEnd;
    ++errors_;
    return Read::kError;
}

std::vector<uint8_t> Demuxer::take_replay(int64_t change_pos) {
    const int64_t base = static_cast<int64_t>(bytes_read_) - static_cast<int64_t>(history_.size());
    int64_t from = std::clamp<int64_t>(change_pos, base, static_cast<int64_t>(bytes_read_));
    size_t at = static_cast<size_t>(from - base);
    // A transport stream names its new codec in the tables in front of it: start at the
    // last table-of-programs packet there (within a few hundred packets).
    if (!std::strcmp(fmt_->iformat->name, "mpegts")) {
        constexpr size_t kPacket = 188;
        for (size_t back = 0; back <= 512 && at >= back * kPacket; ++back) {
            const size_t p = at - back * kPacket;
            if (p + 4 <= history_.size() && history_[p] == 0x47 && (history_[p + 1] & 0x40) &&
                (((history_[p + 1] & 0x1f) << 8) | history_[p + 2]) == 0) {
                at = p;
                break;
            }
        }
    } else if (!std::strcmp(fmt_->iformat->name, "mpeg")) {
        // A program stream starts at a pack header.
        for (size_t p = at; p + 4 <= history_.size() && p + 64 * 1024 >= at; --p) {
            if (history_[p] == 0 && history_[p + 1] == 0 && history_[p + 2] == 1 && history_[p + 3] == 0xBA) {
                at = p;
                break;
            }
            if (p == 0) break;
        }
    }
    // Then what is left of the probe window, which the ring no longer holds.
    std::vector<uint8_t> replay(history_.begin() + static_cast<long>(at), history_.end());
    replay.insert(replay.end(), prefix_.begin() + static_cast<long>(prefix_used_), prefix_.end());
    std::vector<uint8_t>().swap(history_);
    std::vector<uint8_t>().swap(prefix_);
    prefix_used_ = 0;
    return replay;
}

}  // namespace playsdk
