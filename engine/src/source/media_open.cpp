// Opening a source: files, and pushed streams probed out of the stream buffer; the decoders.
#include "source/media.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <thread>

#include "../../playsdk.h"
#include "ffmpeg/ffmpeg.h"
#include "picture/frame_pool.h"
#include "api/load.h"

namespace playsdk {

bool is_supported_video(AVCodecID id) {
    const AVCodec* codec = avcodec_find_decoder(id);
    return codec && codec->type == AVMEDIA_TYPE_VIDEO;
}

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

constexpr int kStreamIoBuffer = 4096;

int interrupt_cb(void* opaque) {
    auto* abort = static_cast<const std::atomic<bool>*>(opaque);
    return abort && abort->load(std::memory_order_relaxed) ? 1 : 0;
}


// Up to 4 threads while the cores go round; one each once there are more ports than cores,
// where threads of its own only cost a port their switches and the frames they hold back.
int decoder_threads() {
    // Asked once: the answer is a system call, and fast play asks for every picture.
    static const int hw = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return std::clamp(hw / std::max(1, ports_in_use()), 1, 4);
}

bool is_stream_format(const char* name) {
    return !std::strcmp(name, "mpegts") || !std::strcmp(name, "mpeg") ||
           !std::strcmp(name, "h264") || !std::strcmp(name, "hevc");
}

// Offset of the next start code at or after from that can begin a stream (H.264 SPS,
// H.265 VPS, program stream pack), or SIZE_MAX.
size_t next_start_code(const std::vector<uint8_t>& window, size_t from) {
    for (size_t i = from; i + 3 < window.size(); ++i) {
        if (window[i] != 0 || window[i + 1] != 0 || window[i + 2] != 1) continue;
        const uint8_t b = window[i + 3];
        if ((b & 0x1f) == 7 || ((b >> 1) & 0x3f) == 32 || b == 0xBA) return i;
    }
    return SIZE_MAX;
}

// Offset of the first of kTsRun transport packets in a row, or SIZE_MAX.
size_t find_ts_sync(const std::vector<uint8_t>& window) {
    constexpr size_t kPacket = 188, kTsRun = 8;
    if (window.size() < kPacket * kTsRun) return SIZE_MAX;
    for (size_t i = 0; i + kPacket * (kTsRun - 1) < window.size(); ++i) {
        size_t k = 0;
        while (k < kTsRun && window[i + k * kPacket] == 0x47) ++k;
        if (k == kTsRun) return i;
    }
    return SIZE_MAX;
}

}  // namespace

int Media::read_stream(void* opaque, uint8_t* buf, int size) {
    auto* self = static_cast<Media*>(opaque);
    size_t n;
    if (self->prefix_used_ < self->prefix_.size()) {
        n = std::min(static_cast<size_t>(size), self->prefix_.size() - self->prefix_used_);
        std::memcpy(buf, self->prefix_.data() + self->prefix_used_, n);
        self->prefix_used_ += n;
    } else {
        n = self->buffer_->read(buf, static_cast<size_t>(size), self->resets_);
    }
    if (self->recording_) self->recorded_.insert(self->recorded_.end(), buf, buf + n);
    if (self->is_stream_) {
        // Trimmed in large steps, so that keeping the history stays cheap.
        if (self->history_.size() + n > 2 * kHistoryBytes)
            self->history_.erase(self->history_.begin(), self->history_.end() - static_cast<long>(kHistoryBytes));
        self->history_.insert(self->history_.end(), buf, buf + n);
    }
    self->bytes_read_ += n;
    return n ? static_cast<int>(n) : AVERROR_EOF;
}

int Media::time_base_num() const { return fmt_->streams[vs_]->time_base.num; }
int Media::time_base_den() const { return fmt_->streams[vs_]->time_base.den; }

Media::~Media() {
    sws_freeContext(sws_);
    av_packet_free(&pkt_);
    av_frame_free(&frame_);
    // The decoder's threads end here; buffers still shared free themselves when let go.
    avcodec_free_context(&vdec_);
    direct_.reset();
    audio_.reset();
    avformat_close_input(&fmt_);
    if (avio_) {
        av_freep(&avio_->buffer);
        avio_context_free(&avio_);
    }
}

int Media::open_file(const std::string& path, const std::atomic<bool>* abort, std::unique_ptr<Media>* out) {
    std::unique_ptr<Media> m(new Media());
    m->fmt_ = avformat_alloc_context();
    if (!m->fmt_) return PLAYSDK_ERR_MEMORY;
    m->fmt_->interrupt_callback.callback = interrupt_cb;
    m->fmt_->interrupt_callback.opaque = const_cast<std::atomic<bool>*>(abort);
    // The path is a file's, whatever it looks like, and nothing the container refers to is
    // fetched from elsewhere (playlists, references to other files or URLs).
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int opened = avformat_open_input(&m->fmt_, ("file:" + path).c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) return PLAYSDK_ERR_OPEN;
    if (find_stream_info(m->fmt_) < 0) return PLAYSDK_ERR_OPEN;
    if (const int rc = m->open_decoders(false)) return rc;
    *out = std::move(m);
    return 0;
}

int Media::open_stream(StreamBuffer* buffer, const std::atomic<bool>* abort, bool low_latency,
                       std::unique_ptr<Media>* out, uint64_t resets, std::vector<uint8_t> replay) {
    // The probe window is taken out of the ring, so the host can keep pushing whatever its
    // block sizes; the demuxer then reads the window first and the ring after it.
    const size_t probe_size = std::min<size_t>(buffer->capacity(), 64 * 1024);
    std::vector<uint8_t> window;
    window.reserve(probe_size);
    std::vector<uint8_t> chunk(probe_size);
    // Bytes a failed open attempt read, probed again before the ring: a wrong guess must
    // not swallow the good stream that follows the junk.
    size_t replay_used = 0;
    while (!abort->load(std::memory_order_relaxed)) {
        bool ended = false;
        while (window.size() < probe_size) {
            size_t n;
            if (replay_used < replay.size()) {
                n = std::min(probe_size - window.size(), replay.size() - replay_used);
                std::memcpy(chunk.data(), replay.data() + replay_used, n);
                replay_used += n;
            } else {
                n = buffer->read(chunk.data(), probe_size - window.size(), resets);
            }
            if (n == 0) {
                ended = true;
                break;
            }
            window.insert(window.end(), chunk.begin(), chunk.begin() + static_cast<long>(n));
            // A run of transport packets is all the probe needs: live, the rest of the window
            // would be a quarter of a second of waiting at a few Mbit/s.
            if (find_ts_sync(window) != SIZE_MAX) break;
        }
        if (abort->load(std::memory_order_relaxed) || window.empty()) return PLAYSDK_ERR_OPEN;
        std::vector<uint8_t> padded(window);
        padded.resize(window.size() + AVPROBE_PADDING_SIZE, 0);
        AVProbeData pd{};
        pd.filename = "";
        pd.buf = padded.data();
        pd.buf_size = static_cast<int>(window.size());
        int score = 0;
        const AVInputFormat* format = nullptr;
        // A run of transport packets wins outright: in a window that mixes junk with the start
        // of a transport stream, its PES start codes can make it score as a program stream.
        const size_t ts_sync = find_ts_sync(window);
        if (ts_sync != SIZE_MAX) {
            window.erase(window.begin(), window.begin() + static_cast<long>(ts_sync));
            format = av_find_input_format("mpegts");
            score = AVPROBE_SCORE_MAX;
        } else {
            format = av_probe_input_format3(&pd, 1, &score);
        }
        if (format && is_stream_format(format->name) && score >= AVPROBE_SCORE_MAX / 4) {
            std::unique_ptr<Media> m(new Media());
            m->buffer_ = buffer;
            m->resets_ = resets;
            m->abort_ = abort;
            m->is_stream_ = true;
            // The demuxer reads the window, then what is left to replay, then the ring.
            m->prefix_ = std::move(window);
            m->prefix_.insert(m->prefix_.end(), replay.begin() + static_cast<long>(replay_used), replay.end());
            window.clear();
            m->recording_ = true;
            m->fmt_ = avformat_alloc_context();
            unsigned char* io_buf = static_cast<unsigned char*>(av_malloc(kStreamIoBuffer));
            if (!m->fmt_ || !io_buf) {
                av_free(io_buf);
                return PLAYSDK_ERR_OPEN;
            }
            m->avio_ = avio_alloc_context(io_buf, kStreamIoBuffer, 0, m.get(), read_stream, nullptr,
                                          nullptr);
            if (!m->avio_) {
                av_free(io_buf);
                return PLAYSDK_ERR_OPEN;
            }
            m->avio_->seekable = 0;
            m->fmt_->pb = m->avio_;
            m->fmt_->flags |= AVFMT_FLAG_CUSTOM_IO;
            m->fmt_->interrupt_callback.callback = interrupt_cb;
            m->fmt_->interrupt_callback.opaque = const_cast<std::atomic<bool>*>(abort);
            m->fmt_->probesize = 512 * 1024;
            m->fmt_->max_analyze_duration = 2 * AV_TIME_BASE;
            // Done once every stream's codec parameters are known, without waiting (live,
            // in real time) for 20 frames to measure the frame rate: the decoder's frames
            // carry their durations.
            m->fmt_->fps_probe_size = 0;
            if (avformat_open_input(&m->fmt_, nullptr, format, nullptr) == 0 &&
                find_stream_info(m->fmt_) >= 0 && m->open_decoders(low_latency) == 0) {
                m->recording_ = false;
                m->recorded_.clear();
                m->recorded_.shrink_to_fit();
                *out = std::move(m);
                return 0;
            }
            // Probe again from a little after where this attempt started.
            replay = std::move(m->recorded_);
            replay_used = std::min<size_t>(replay.size(), std::max<size_t>(probe_size / 2, 1));
            window.clear();
            continue;
        }
        // Nothing recognisable: go on from the next start code, so a stream can start anywhere
        // (junk in front of an elementary stream makes the whole window fail to probe).
        const size_t next = next_start_code(window, 1);
        if (next == SIZE_MAX) {
            if (ended && replay_used >= replay.size()) return PLAYSDK_ERR_OPEN;
            window.erase(window.begin(), window.end() - std::min<long>(3, static_cast<long>(window.size())));
        } else {
            window.erase(window.begin(), window.begin() + static_cast<long>(next));
        }
    }
    return PLAYSDK_ERR_OPEN;
}

int Media::open_decoders(bool low_latency) {
    vs_ = find_video_stream(fmt_);
    if (vs_ < 0 || !is_supported_video(fmt_->streams[vs_]->codecpar->codec_id))
        return PLAYSDK_ERR_NO_VIDEO;
    low_latency_ = low_latency;
    if (const AVCodec* codec = avcodec_find_decoder(fmt_->streams[vs_]->codecpar->codec_id))
        frame_threads_possible_ = !is_stream_ && (codec->capabilities & AV_CODEC_CAP_FRAME_THREADS);
    // Pictures larger than 1080p start on frame threads: one core decodes few of them in time.
    const AVCodecParameters* par = fmt_->streams[vs_]->codecpar;
    large_ = static_cast<int64_t>(par->width) * par->height > 1920 * 1088;
    want_frame_threads(large_);
    if (const int rc = open_video_decoder(want_frame_threads_)) return rc;
    AVStream* st = fmt_->streams[vs_];

    as_ = av_find_best_stream(fmt_, AVMEDIA_TYPE_AUDIO, -1, vs_, nullptr, 0);
    if (as_ >= 0) audio_ = AudioDecoder::open(fmt_->streams[as_]);
    if (!audio_) as_ = -1;
    for (unsigned i = 0; i < fmt_->nb_streams; ++i)
        if (static_cast<int>(i) != vs_ && static_cast<int>(i) != as_)
            fmt_->streams[i]->discard = AVDISCARD_ALL;

    frame_ = av_frame_alloc();
    pkt_ = av_packet_alloc();
    if (!frame_ || !pkt_) return PLAYSDK_ERR_DECODER;

    const AVRational rate = av_guess_frame_rate(fmt_, st, nullptr);
    if (rate.num > 0 && rate.den > 0) fps_ = av_q2d(rate);
    width_ = st->codecpar->width;
    height_ = st->codecpar->height;
    linear_ = (fmt_->iformat->flags & AVFMT_NOTIMESTAMPS) != 0;
    byte_seekable_ = is_stream_format(fmt_->iformat->name);
    if (fmt_->duration > 0) duration_ms_ = fmt_->duration / 1000;
    else if (st->duration > 0) duration_ms_ = av_rescale_q(st->duration, st->time_base, {1, 1000});
    if (st->nb_frames > 0) estimated_total_ = static_cast<uint32_t>(st->nb_frames);
    else estimated_total_ = static_cast<uint32_t>(std::lround(duration_ms_ * fps_ / 1000.0));
    if (!is_stream_ && st->start_time != AV_NOPTS_VALUE) start_pts_ = st->start_time;
    if (const AVDictionaryEntry* e = av_dict_get(fmt_->metadata, "creation_time", nullptr, 0)) {
        int64_t us = 0;
        if (av_parse_time(&us, e->value, 0) == 0 && us > 0) creation_time_ = us / 1000000;
    }
    return 0;
}

int Media::open_video_decoder(bool frame_threads) {
    AVStream* st = fmt_->streams[vs_];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) return PLAYSDK_ERR_DECODER;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    if (!c || avcodec_parameters_to_context(c, st->codecpar) < 0) {
        avcodec_free_context(&c);
        return PLAYSDK_ERR_DECODER;
    }
    // One thread costs the least per picture (slice threads cost up to half as much again
    // where a codec splits rows among them); a stream has only slices to spread over.
    c->thread_count = frame_threads || is_stream_ ? decoder_threads() : 1;
    c->thread_type = frame_threads ? (FF_THREAD_FRAME | FF_THREAD_SLICE) : FF_THREAD_SLICE;
    c->pkt_timebase = st->time_base;
    c->log_level_offset = ffmpeg_log_offset();
    // The decoder refuses the largest pictures itself, before it allocates them.
    c->max_pixels = static_cast<int64_t>(kMaxPictureSide) * kMaxPictureSide;
    // Only for pictures that can be decoded in place: a decoder given a buffer callback of
    // its own keeps the buffers its frame threads let go of for longer. A height off the
    // codec's block size is cropped from a taller picture, which is not contiguous then.
    const int block = codec->id == AV_CODEC_ID_H264 ? 16 : 8;
    if ((codec->capabilities & AV_CODEC_CAP_DR1) && st->codecpar->height % block == 0 &&
        decodes_in_place(c, st->codecpar->format, st->codecpar->width, st->codecpar->height)) {
        if (!direct_) direct_.reset(new (std::nothrow) DecoderBufferPool());
        if (direct_) {
            c->opaque = direct_.get();
            c->get_buffer2 = get_video_buffer;
        }
    }
    if (avcodec_open2(c, codec, nullptr) < 0) {
        avcodec_free_context(&c);
        return PLAYSDK_ERR_DECODER;
    }
    // The old decoder's threads end here; pictures it made free themselves when let go.
    avcodec_free_context(&vdec_);
    vdec_ = c;
    frame_threads_ = c->active_thread_type == FF_THREAD_FRAME;
    decode_ns_ = 0;
    return 0;
}

void Media::want_frame_threads(bool on) {
    want_frame_threads_ = on && frame_threads_possible_ && decoder_threads() > 1;
}

}  // namespace playsdk
