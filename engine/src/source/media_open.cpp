// Opening a source: its demuxer (a file, or a pushed stream probed out of the stream
// buffer) and its decoders.
#include "source/media.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <thread>

#include "../../playsdk.h"
#include "ffmpeg/ffmpeg.h"
#include "picture/frame_pool.h"
#include "api/load.h"

namespace playsdk {

namespace {

// Up to 4 threads while the cores go round; one each once there are more ports than cores,
// where threads of its own only cost a port their switches and the frames they hold back.
int decoder_threads() {
    // Asked once: the answer is a system call, and fast play asks for every picture.
    static const int hw = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return std::clamp(hw / std::max(1, ports_in_use()), 1, 4);
}

}  // namespace

int Media::time_base_num() const { return demux_->video_stream()->time_base.num; }
int Media::time_base_den() const { return demux_->video_stream()->time_base.den; }

Media::~Media() {
    sws_freeContext(sws_);
    av_packet_free(&pkt_);
    av_frame_free(&frame_);
    // The decoder's threads end here; buffers still shared free themselves when let go.
    avcodec_free_context(&vdec_);
    direct_.reset();
    audio_.reset();
    demux_.reset();
}

int Media::open_file(const std::string& path, const std::atomic<bool>* abort, std::unique_ptr<Media>* out) {
    std::unique_ptr<Media> m(new Media());
    if (const int rc = Demuxer::open_file(path, abort, &m->demux_)) return rc;
    if (const int rc = m->open_decoders()) return rc;
    *out = std::move(m);
    return 0;
}

int Media::open_stream(StreamBuffer* buffer, const std::atomic<bool>* abort, bool /*low_latency*/,
                       std::unique_ptr<Media>* out, uint64_t resets, std::vector<uint8_t> replay) {
    StreamProbe probe(buffer, abort, resets, std::move(replay));
    std::vector<uint8_t> prefix;
    while (const AVInputFormat* format = probe.next(&prefix)) {
        std::unique_ptr<Media> m(new Media());
        const int rc = Demuxer::open_stream(buffer, abort, resets, format, std::move(prefix), &m->demux_);
        if (rc == PLAYSDK_ERR_MEMORY) return PLAYSDK_ERR_OPEN;
        if (rc == 0 && m->open_decoders() == 0) {
            m->demux_->stop_recording();
            *out = std::move(m);
            return 0;
        }
        probe.retry(m->demux_->take_recorded());
    }
    return PLAYSDK_ERR_OPEN;
}

int Media::open_decoders() {
    if (const int rc = demux_->find_streams()) return rc;
    const AVStream* st = demux_->video_stream();
    if (const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id))
        frame_threads_possible_ = !demux_->is_stream() && (codec->capabilities & AV_CODEC_CAP_FRAME_THREADS);
    // Pictures larger than 1080p start on frame threads: one core decodes few of them in time.
    large_ = static_cast<int64_t>(st->codecpar->width) * st->codecpar->height > 1920 * 1088;
    want_frame_threads(large_);
    if (const int rc = open_video_decoder(want_frame_threads_)) return rc;
    if (const AVStream* ast = demux_->audio_stream()) audio_ = AudioDecoder::open(ast);
    demux_->keep_streams(!audio_);
    frame_ = av_frame_alloc();
    pkt_ = av_packet_alloc();
    if (!frame_ || !pkt_) return PLAYSDK_ERR_DECODER;
    width_ = st->codecpar->width;
    height_ = st->codecpar->height;
    if (!demux_->is_stream() && st->start_time != AV_NOPTS_VALUE) start_pts_ = st->start_time;
    return 0;
}

int Media::open_video_decoder(bool frame_threads) {
    const AVStream* st = demux_->video_stream();
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) return PLAYSDK_ERR_DECODER;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    if (!c || avcodec_parameters_to_context(c, st->codecpar) < 0) {
        avcodec_free_context(&c);
        return PLAYSDK_ERR_DECODER;
    }
    // One thread costs the least per picture (slice threads cost up to half as much again
    // where a codec splits rows among them); a stream has only slices to spread over.
    c->thread_count = frame_threads || demux_->is_stream() ? decoder_threads() : 1;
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
