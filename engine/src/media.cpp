#include "media.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <thread>

#include "../playsdk.h"
#include "ffmpeg.h"
#include "picture_io.h"

namespace playsdk {

bool is_supported_video(AVCodecID id) {
    return id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_HEVC || id == AV_CODEC_ID_MPEG4 ||
           id == AV_CODEC_ID_MJPEG;
}

bool is_supported_audio(AVCodecID id) {
    switch (id) {
    case AV_CODEC_ID_PCM_ALAW:
    case AV_CODEC_ID_PCM_MULAW:
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_S16BE:
    case AV_CODEC_ID_PCM_U8:
    case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S32LE:
    case AV_CODEC_ID_PCM_F32LE:
        return true;
    default:
        return false;
    }
}

namespace {

constexpr int kStreamIoBuffer = 4096;
// A demuxer that keeps failing without reaching the end is treated as ended.
constexpr int kMaxReadErrorsInRow = 1000;

int interrupt_cb(void* opaque) {
    auto* abort = static_cast<const std::atomic<bool>*>(opaque);
    return abort && abort->load(std::memory_order_relaxed) ? 1 : 0;
}


int decoder_threads() {
    const unsigned hw = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(hw, 1u, 4u));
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
    swr_free(&swr_);
    if (swr_in_layout_) av_channel_layout_uninit(swr_in_layout_);
    delete swr_in_layout_;
    av_packet_free(&pkt_);
    av_frame_free(&frame_);
    av_frame_free(&aframe_);
    avcodec_free_context(&vdec_);
    avcodec_free_context(&adec_);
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
    if (avformat_find_stream_info(m->fmt_, nullptr) < 0) return PLAYSDK_ERR_OPEN;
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
            if (avformat_open_input(&m->fmt_, nullptr, format, nullptr) == 0 &&
                avformat_find_stream_info(m->fmt_, nullptr) >= 0 && m->open_decoders(low_latency) == 0) {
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
    vs_ = av_find_best_stream(fmt_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (vs_ < 0 || !is_supported_video(fmt_->streams[vs_]->codecpar->codec_id))
        return PLAYSDK_ERR_NO_VIDEO;
    AVStream* st = fmt_->streams[vs_];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) return PLAYSDK_ERR_DECODER;
    vdec_ = avcodec_alloc_context3(codec);
    if (!vdec_ || avcodec_parameters_to_context(vdec_, st->codecpar) < 0) return PLAYSDK_ERR_DECODER;
    vdec_->thread_count = decoder_threads();
    // Frame threading holds back one frame per thread: real time wants slices only.
    vdec_->thread_type = low_latency ? FF_THREAD_SLICE : (FF_THREAD_FRAME | FF_THREAD_SLICE);
    vdec_->pkt_timebase = st->time_base;
    // The decoder refuses the largest pictures itself, before it allocates them.
    vdec_->max_pixels = static_cast<int64_t>(kMaxPictureSide) * kMaxPictureSide;
    if (avcodec_open2(vdec_, codec, nullptr) < 0) return PLAYSDK_ERR_DECODER;

    as_ = av_find_best_stream(fmt_, AVMEDIA_TYPE_AUDIO, -1, vs_, nullptr, 0);
    if (as_ >= 0 && is_supported_audio(fmt_->streams[as_]->codecpar->codec_id)) {
        const AVCodec* acodec = avcodec_find_decoder(fmt_->streams[as_]->codecpar->codec_id);
        adec_ = acodec ? avcodec_alloc_context3(acodec) : nullptr;
        if (adec_ && (avcodec_parameters_to_context(adec_, fmt_->streams[as_]->codecpar) < 0 ||
                      avcodec_open2(adec_, acodec, nullptr) < 0))
            avcodec_free_context(&adec_);
    }
    if (!adec_) as_ = -1;
    for (unsigned i = 0; i < fmt_->nb_streams; ++i)
        if (static_cast<int>(i) != vs_ && static_cast<int>(i) != as_)
            fmt_->streams[i]->discard = AVDISCARD_ALL;

    frame_ = av_frame_alloc();
    aframe_ = av_frame_alloc();
    pkt_ = av_packet_alloc();
    if (!frame_ || !aframe_ || !pkt_) return PLAYSDK_ERR_DECODER;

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

bool Media::convert_video(VideoFrame* out) {
    const int w = frame_->width, h = frame_->height;
    if (w <= 0 || h <= 0 || w > kMaxPictureSide || h > kMaxPictureSide) return false;
    try {
        out->data.resize(i420_size(w, h));
    } catch (const std::bad_alloc&) {
        std::vector<uint8_t>().swap(out->data);
        picture_alloc_failed_ = true;
        return false;
    }
    out->width = w;
    out->height = h;
    uint8_t* dst[4] = {};
    int dst_stride[4] = {};
    av_image_fill_arrays(dst, dst_stride, out->data.data(), AV_PIX_FMT_YUV420P, w, h, 1);
    const auto fmt = static_cast<AVPixelFormat>(frame_->format);
    // Full-range pictures (MJPEG) go through swscale, which maps them to video range.
    if (fmt == AV_PIX_FMT_YUV420P && frame_->color_range != AVCOL_RANGE_JPEG) {
        av_image_copy(dst, dst_stride, const_cast<const uint8_t**>(frame_->data), frame_->linesize,
                      AV_PIX_FMT_YUV420P, w, h);
    } else {
        sws_ = sws_getCachedContext(sws_, w, h, fmt, w, h, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                                    nullptr, nullptr);
        if (!sws_) return false;
        sws_scale(sws_, frame_->data, frame_->linesize, 0, h, dst, dst_stride);
    }

    const AVStream* st = fmt_->streams[vs_];
    const int64_t ts = frame_->best_effort_timestamp != AV_NOPTS_VALUE ? frame_->best_effort_timestamp
                                                                       : frame_->pts;
    if (linear_ || (index_ && index_->linear)) {
        out->number = next_linear_++;
        out->pts_ms = std::llround(out->number * 1000.0 / fps_);
    } else if (ts == AV_NOPTS_VALUE) {
        // A frame without a timestamp follows the previous one by one frame duration.
        out->number = any_frame_ ? last_number_ + 1 : 0;
        out->pts_ms = any_frame_ ? last_pts_ms_ + std::llround(1000.0 / fps_) : 0;
    } else {
        if (index_ && !index_->pts.empty()) {
            start_pts_ = index_->pts.front();
        } else if (start_pts_ == INT64_MIN) {
            const int64_t before_ms = any_frame_ ? last_pts_ms_ + std::llround(1000.0 / fps_) : 0;
            start_pts_ = ts - av_rescale_q(before_ms, {1, 1000}, st->time_base);
        }
        const double seconds = (ts - start_pts_) * av_q2d(st->time_base);
        out->pts_ms = std::llround(seconds * 1000.0);
        if (index_ && !index_->pts.empty()) out->number = index_->number_of(ts);
        else out->number = static_cast<uint32_t>(std::max<long long>(0, std::llround(seconds * fps_)));
    }
    out->size_changed = any_frame_ && (w != last_width_ || h != last_height_);
    out->codec_changed = codec_changed_;
    codec_changed_ = false;
    any_frame_ = true;
    last_number_ = out->number;
    last_pts_ms_ = out->pts_ms;
    last_width_ = width_ = w;
    last_height_ = height_ = h;
    return true;
}

// Appends aframe_ to *out as interleaved s16 with the frame's own channels and rate. The
// resampler is set up again whenever the input's layout, rate or sample format changes: one
// set up for another format would read planes the frame does not have.
bool Media::convert_audio(AudioBlock* out) {
    AVFrame* f = aframe_;
    const int channels = f->ch_layout.nb_channels;
    if (channels <= 0 || f->nb_samples <= 0 || f->sample_rate <= 0) return false;
    const size_t old = out->data.size();
    try {
        if (!swr_ || f->format != swr_in_format_ || f->sample_rate != swr_in_rate_ ||
            av_channel_layout_compare(&f->ch_layout, swr_in_layout_) != 0) {
            swr_free(&swr_);
            if (!swr_in_layout_) swr_in_layout_ = new AVChannelLayout();
            av_channel_layout_uninit(swr_in_layout_);
            AVChannelLayout out_layout{};
            const bool ok = swr_alloc_set_opts2(&swr_, &f->ch_layout, AV_SAMPLE_FMT_S16, f->sample_rate,
                                                &f->ch_layout, static_cast<AVSampleFormat>(f->format),
                                                f->sample_rate, 0, nullptr) >= 0 &&
                            swr_init(swr_) >= 0 &&
                            av_opt_get_chlayout(swr_, "out_chlayout", 0, &out_layout) >= 0 &&
                            av_channel_layout_copy(swr_in_layout_, &f->ch_layout) >= 0;
            int64_t out_rate = 0;
            swr_out_channels_ = out_layout.nb_channels;
            av_channel_layout_uninit(&out_layout);
            if (!ok || av_opt_get_int(swr_, "out_sample_rate", 0, &out_rate) < 0 || swr_out_channels_ <= 0 ||
                out_rate <= 0 || out_rate > INT32_MAX) {
                swr_free(&swr_);
                return false;
            }
            swr_out_rate_ = static_cast<int>(out_rate);
            swr_in_format_ = f->format;
            swr_in_rate_ = f->sample_rate;
        }
        if (old != 0 && (swr_out_channels_ != out->channels || swr_out_rate_ != out->rate)) return false;
        const int capacity = swr_get_out_samples(swr_, f->nb_samples);
        if (capacity <= 0) return false;
        const size_t frame_bytes = static_cast<size_t>(swr_out_channels_) * 2;
        out->data.resize(old + static_cast<size_t>(capacity) * frame_bytes);
        uint8_t* dst = out->data.data() + old;
        const int got = swr_convert(swr_, &dst, capacity, const_cast<const uint8_t**>(f->extended_data),
                                    f->nb_samples);
        if (got < 0) {
            out->data.resize(old);
            return false;
        }
        out->data.resize(old + static_cast<size_t>(got) * frame_bytes);
    } catch (const std::bad_alloc&) {
        out->data.resize(std::min(old, out->data.size()));
        return false;
    }
    if (old == 0) {
        out->channels = swr_out_channels_;
        out->rate = swr_out_rate_;
        const int64_t ts = f->best_effort_timestamp;
        const AVStream* st = fmt_->streams[as_];
        const int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
        out->pts_ms = ts == AV_NOPTS_VALUE ? 0 : av_rescale_q(ts - start, st->time_base, {1, 1000});
    }
    return true;
}

// Fills *out with the audio decoder's frames, starting with a held one. A frame of another
// channel count or rate than the block's is held back for the next block. True when *out
// has samples.
bool Media::collect_audio(AudioBlock* out) {
    out->data.clear();
    for (;;) {
        if (!aframe_held_ && avcodec_receive_frame(adec_, aframe_) != 0) break;
        aframe_held_ = false;
        if (!out->data.empty() &&
            (aframe_->ch_layout.nb_channels != out->channels || aframe_->sample_rate != out->rate)) {
            aframe_held_ = true;
            break;
        }
        if (!convert_audio(out)) ++decode_errors_;
        av_frame_unref(aframe_);
    }
    return !out->data.empty();
}

Media::Next Media::next(VideoFrame* video, AudioBlock* audio, bool want_audio) {
    if (aframe_held_ && !want_audio) {
        av_frame_unref(aframe_);
        aframe_held_ = false;
    }
    if (aframe_held_ && collect_audio(audio)) return Next::kAudio;
    for (;;) {
        const int rc = avcodec_receive_frame(vdec_, frame_);
        if (rc == 0) {
            if (await_key_) {
                if (!frame_->key_frame) {
                    av_frame_unref(frame_);
                    continue;
                }
                await_key_ = false;
                next_linear_ = key_number_;
            }
            const bool ok = convert_video(video);
            av_frame_unref(frame_);
            if (ok) {
                ++video_frames_;
                return Next::kVideo;
            }
            ++decode_errors_;
            continue;
        }
        if (rc == AVERROR_EOF) return change_pos_ >= 0 ? Next::kChanged : Next::kEnd;
        if (rc != AVERROR(EAGAIN)) ++decode_errors_;
        if (flushed_ || lost()) return Next::kEnd;

        const int read = av_read_frame(fmt_, pkt_);
        if (read < 0) {
            const bool aborted = abort_ && abort_->load(std::memory_order_relaxed);
            if (read == AVERROR_EOF || aborted || avio_feof(fmt_->pb) ||
                ++read_errors_in_row_ > kMaxReadErrorsInRow) {
                avcodec_send_packet(vdec_, nullptr);
                flushed_ = true;
            } else {
                ++decode_errors_;
            }
            continue;
        }
        read_errors_in_row_ = 0;
        if (pkt_->stream_index == vs_) {
            if (codec_changes_at(pkt_)) {
                // Drained, the old decoder gives up the pictures it holds back, then ends.
                change_pos_ = pkt_->pos;
                av_packet_unref(pkt_);
                avcodec_send_packet(vdec_, nullptr);
                flushed_ = true;
                continue;
            }
            if (avcodec_send_packet(vdec_, pkt_) < 0) ++decode_errors_;
            av_packet_unref(pkt_);
            continue;
        }
        if (pkt_->stream_index == as_ && want_audio && adec_) {
            if (avcodec_send_packet(adec_, pkt_) < 0) ++decode_errors_;
            av_packet_unref(pkt_);
            if (collect_audio(audio)) return Next::kAudio;
            continue;
        }
        av_packet_unref(pkt_);
    }
}

bool Media::codec_changes_at(const AVPacket* pkt) const {
    if (!is_stream_ || !pkt->data || pkt->pos < 0) return false;
    const AVCodecID current = vdec_->codec_id;
    if (current != AV_CODEC_ID_H264 && current != AV_CODEC_ID_HEVC) return false;
    // Each header is checked past what the current codec could mean by it: an H.265 VPS
    // header is an unused NAL type in H.264, and an H.264 SPS must name a known profile.
    const uint8_t* d = pkt->data;
    for (int i = 0; i + 5 < pkt->size; ++i) {
        if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1) continue;
        const uint8_t b = d[i + 3], b1 = d[i + 4];
        if (current == AV_CODEC_ID_H264 && b == 0x40 && b1 == 0x01) return true;
        if (current == AV_CODEC_ID_HEVC && (b & 0x80) == 0 && (b & 0x60) != 0 && (b & 0x1f) == 7) {
            switch (b1) {
            case 44: case 66: case 77: case 88: case 100: case 110: case 118: case 122: case 244:
                return true;
            default:
                break;
            }
        }
    }
    return false;
}

std::vector<uint8_t> Media::take_replay() {
    const int64_t base = static_cast<int64_t>(bytes_read_) - static_cast<int64_t>(history_.size());
    int64_t from = std::clamp<int64_t>(change_pos_, base, static_cast<int64_t>(bytes_read_));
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

void Media::continue_from(const Media& before) {
    any_frame_ = before.any_frame_;
    last_number_ = before.last_number_;
    last_pts_ms_ = before.last_pts_ms_;
    next_linear_ = before.next_linear_;
    last_width_ = before.last_width_;
    last_height_ = before.last_height_;
    codec_changed_ = true;
}

void Media::set_index(std::shared_ptr<const FrameIndex> index) {
    const bool was_linear = linear_ || (index_ && index_->linear);
    index_ = std::move(index);
    // An index that numbers in decode order, arriving during play, goes on from the number
    // the timestamps gave the last frame rather than start again at 0.
    if (!was_linear && index_ && index_->linear && any_frame_) next_linear_ = last_number_ + 1;
}

void Media::restart_decoding() {
    avcodec_flush_buffers(vdec_);
    if (adec_) avcodec_flush_buffers(adec_);
    av_frame_unref(aframe_);
    aframe_held_ = false;
    await_key_ = false;
    flushed_ = false;
    read_errors_in_row_ = 0;
}

int Media::seek(uint32_t number, VideoFrame* out) {
    if (is_stream_) return PLAYSDK_ERR_NOT_FILE;
    const AVStream* st = fmt_->streams[vs_];
    const bool linear = linear_ || (index_ && index_->linear);
    if (index_ && number >= index_->total) return PLAYSDK_ERR_SEEK;
    const FrameIndex::Key* key = index_ ? index_->key_at_or_before(number) : nullptr;
    // Ways to reach a key frame before the target, best first. Byte positions are exact
    // where the container is a plain sequence of packets; timestamp seeks in those formats
    // are searches that can land a key frame late. Decoding from a key frame can also end
    // before the target (an open GOP's frames may need the key frame before it): the key
    // before that one comes next. The beginning always works.
    enum class Way { kBytes, kTimestamp, kStart };
    struct Attempt {
        Way way;
        const FrameIndex::Key* key;
    };
    std::vector<Attempt> ways;
    const FrameIndex::Key* earlier = key && key->number > 0 ? index_->key_at_or_before(key->number - 1) : nullptr;
    for (const FrameIndex::Key* k : {key, earlier}) {
        if (k && k->pos >= 0 && byte_seekable_) ways.push_back({Way::kBytes, k});
        if (!linear && (k || !key)) ways.push_back({Way::kTimestamp, k});
        if (!key) break;
    }
    ways.push_back({Way::kStart, nullptr});
    for (size_t attempt = 0; attempt < ways.size(); ++attempt) {
        const FrameIndex::Key* k = ways[attempt].key;
        int rc = -1;
        switch (ways[attempt].way) {
        case Way::kBytes:
            rc = av_seek_frame(fmt_, -1, k->pos, AVSEEK_FLAG_BYTE);
            next_linear_ = k->number;
            break;
        case Way::kTimestamp: {
            int64_t target;
            if (k) {
                target = k->pts;
            } else {
                const int64_t start = start_pts_ == INT64_MIN ? 0 : start_pts_;
                target = start + av_rescale_q(std::llround(number * 1000.0 / fps_), {1, 1000}, st->time_base);
            }
            rc = av_seek_frame(fmt_, vs_, target, AVSEEK_FLAG_BACKWARD);
            break;
        }
        case Way::kStart:
            rc = byte_seekable_ || linear ? av_seek_frame(fmt_, -1, 0, AVSEEK_FLAG_BYTE) : -1;
            if (rc < 0) rc = avformat_seek_file(fmt_, -1, INT64_MIN, INT64_MIN, INT64_MIN, 0);
            next_linear_ = 0;
            break;
        }
        if (rc < 0) continue;
        restart_decoding();
        if (ways[attempt].way == Way::kBytes && linear) {
            await_key_ = true;
            key_number_ = k->number;
        }
        const bool last_way = attempt + 1 == ways.size();
        AudioBlock ignored;
        bool first = true;
        for (;;) {
            picture_alloc_failed_ = false;
            const Next got = next(out, &ignored, false);
            if (picture_alloc_failed_) return PLAYSDK_ERR_MEMORY;
            if (got == Next::kEnd) {
                if (last_way) return PLAYSDK_ERR_SEEK;
                break;  // ended short of the target: start further back
            }
            if (got != Next::kVideo) continue;
            if (out->number == number) return 0;
            if (out->number > number) {
                if (first && !last_way) break;  // landed past it: try the next way
                return 0;  // no frame carries that number: show the one after it
            }
            first = false;
        }
    }
    return PLAYSDK_ERR_SEEK;
}

}  // namespace playsdk
