// A transport stream pushed in real time, each video packet's bytes at its own timestamp (as
// ffprobe lists them), in stream modes 0 and 1: the delay from a frame's push to its display,
// and the first frame after the first byte.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "host.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace hb {
namespace {

// What one run collects, from the plug-in's callback or from the FFmpeg thread. mu guards first
// and delays. t0 has no lock: it must be set before the first byte is pushed. first stays -1 until
// a frame arrives.
struct Live {
    Clock::time_point t0;
    std::mutex mu;
    std::vector<double> delays;  // ms, per displayed frame
    double first = -1;
};

void on_display(int64_t, DisplayFrameInfo* info, void* user) {
    auto* l = static_cast<Live*>(user);
    // The time is taken before the lock, so waiting for the mutex does not add to the delay.
    const double now = std::chrono::duration<double, std::milli>(Clock::now() - l->t0).count();
    std::lock_guard<std::mutex> lock(l->mu);
    if (l->first < 0) l->first = now;
    // A frame is pushed at its own timestamp, so the time since t0 minus the stamp is its delay:
    // stamp 1000 shown at 1180 ms gives 180 ms. This needs stamps that count from the start of the
    // clip.
    l->delays.push_back(now - info->stamp);
}

// The same bytes on the same schedule into FFmpeg in-process with the low-latency flags a
// player uses live (nobuffer, low_delay, a small probe, slice threads): per decoded frame, the
// delay from its push, and the first frame.
struct Pipe {
    // The pushing thread appends to bytes, and pipe_read moves read forward through them; nothing
    // is removed, so the whole clip stays in memory until the run ends.
    std::mutex mu;
    std::condition_variable cv;
    std::vector<char> bytes;
    size_t read = 0;
    bool ended = false;
};

// FFmpeg's read callback. It blocks until there are bytes or the feed has ended, and hands over
// what is there, up to size, without waiting to fill the buffer. Bytes left when ended is set are
// still delivered; only then does it return end of file.
int pipe_read(void* opaque, uint8_t* buf, int size) {
    auto* p = static_cast<Pipe*>(opaque);
    std::unique_lock<std::mutex> lock(p->mu);
    p->cv.wait(lock, [&] { return p->read < p->bytes.size() || p->ended; });
    const size_t n = std::min<size_t>(static_cast<size_t>(size), p->bytes.size() - p->read);
    if (n == 0) return AVERROR_EOF;
    std::memcpy(buf, p->bytes.data() + p->read, n);
    p->read += n;
    return static_cast<int>(n);
}

// Runs on a thread of its own, because opening, probing and reading all block in pipe_read while
// the caller feeds the pipe.
void ffmpeg_live(Pipe* pipe, Live* live) {
    AVFormatContext* fmt = avformat_alloc_context();
    const int kIo = 4096;
    auto* io_buf = static_cast<unsigned char*>(av_malloc(kIo));
    fmt->pb = avio_alloc_context(io_buf, kIo, 0, pipe, pipe_read, nullptr, nullptr);
    fmt->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_NOBUFFER;
    AVDictionary* opts = nullptr;
    // Probing is cut to the minimum, since the time it takes is part of the first-frame figure.
    av_dict_set(&opts, "probesize", "32", 0);
    av_dict_set(&opts, "analyzeduration", "0", 0);
    av_dict_set(&opts, "fpsprobesize", "0", 0);
    AVCodecContext* dec = nullptr;
    int vs = -1;
    int64_t first_pts = AV_NOPTS_VALUE;
    // A step runs only if the one before it succeeded. When the open fails, FFmpeg frees fmt and
    // sets it to null, which is why the clean-up tests it.
    if (avformat_open_input(&fmt, nullptr, av_find_input_format("mpegts"), &opts) == 0 &&
        avformat_find_stream_info(fmt, nullptr) >= 0 &&
        (vs = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)) >= 0) {
        const AVCodec* codec = avcodec_find_decoder(fmt->streams[vs]->codecpar->codec_id);
        dec = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(dec, fmt->streams[vs]->codecpar);
        dec->flags |= AV_CODEC_FLAG_LOW_DELAY;
        // Frame threads would hold pictures back, about one per extra thread; slice threads share
        // the work inside one picture.
        dec->thread_type = FF_THREAD_SLICE;
        avcodec_open2(dec, codec, nullptr);
        AVPacket* pkt = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        const AVRational tb = fmt->streams[vs]->time_base;
        while (av_read_frame(fmt, pkt) >= 0) {
            if (pkt->stream_index == vs && avcodec_send_packet(dec, pkt) == 0) {
                while (avcodec_receive_frame(dec, frame) == 0) {
                    // Without a timestamp there is no delay to compute, so the frame is left out
                    // of the figures.
                    if (frame->pts == AV_NOPTS_VALUE) continue;
                    // Stamps from the stream's start: packets read while probing are dropped
                    // (nobuffer), so the first picture out can be a later key frame.
                    if (first_pts == AV_NOPTS_VALUE)
                        first_pts = fmt->streams[vs]->start_time != AV_NOPTS_VALUE ? fmt->streams[vs]->start_time
                                                                                   : frame->pts;
                    // From the stream's time base to milliseconds: at the 1/90000 of a transport
                    // stream, 3600 ticks are 40 ms.
                    const double stamp = av_rescale_q(frame->pts - first_pts, tb, {1, 1000});
                    const double now = std::chrono::duration<double, std::milli>(Clock::now() - live->t0).count();
                    std::lock_guard<std::mutex> lock(live->mu);
                    if (live->first < 0) live->first = now;
                    live->delays.push_back(now - stamp);
                }
            }
            av_packet_unref(pkt);
        }
        av_frame_free(&frame);
        av_packet_free(&pkt);
    }
    av_dict_free(&opts);
    avcodec_free_context(&dec);
    if (fmt) {
        // With custom I/O, avformat_close_input leaves the I/O context to its owner, so it is
        // freed here. The buffer is reached through the context because FFmpeg may have replaced
        // the one allocated above.
        av_freep(&fmt->pb->buffer);
        avio_context_free(&fmt->pb);
        avformat_close_input(&fmt);
    }
}

struct LiveFigures {
    double first, p50, p90;
    std::vector<double> delays;
};

LiveFigures figures(Live& live) {
    std::lock_guard<std::mutex> lock(live.mu);
    // Steady state: the second half of the clip.
    const std::vector<double> steady(live.delays.begin() + static_cast<long>(live.delays.size() / 2), live.delays.end());
    return {live.first, percentile(steady, 0.5), percentile(steady, 0.9), live.delays};
}

LiveFigures run_reference(const std::vector<char>& bytes, const std::vector<PushPoint>& schedule) {
    Live live;
    Pipe pipe;
    // Set before the thread starts, which reads it without a lock.
    live.t0 = Clock::now();
    std::thread reader(ffmpeg_live, &pipe, &live);
    push_on_schedule(bytes, schedule, live.t0, [&](const char* data, size_t n) {
        std::lock_guard<std::mutex> lock(pipe.mu);
        pipe.bytes.insert(pipe.bytes.end(), data, data + n);
        pipe.cv.notify_all();
        // The pipe has no size limit, so the reference is never held up by a full receiver.
        return true;
    });
    {
        std::lock_guard<std::mutex> lock(pipe.mu);
        // Without this the reader would wait for more bytes for ever and the join below would not
        // return.
        pipe.ended = true;
        pipe.cv.notify_all();
    }
    // The thread uses pipe and live, both locals here, and the figures are complete only after it
    // has finished.
    reader.join();
    return figures(live);
}

LiveFigures run_plugin(int mode, const std::vector<char>& bytes, const std::vector<PushPoint>& schedule) {
    const Plugin& p = plugin();
    Live live;
    PLAY_HANDLE h = p.GetPlayHandle();
    p.SetDisPlayInfoCallback(h, on_display, &live);
    p.SetStreamOpenMode(h, mode);
    p.OpenStream(h, nullptr, 0, 4 << 20);
    p.Play(h, nullptr);
    // The clock starts after the stream is open and playing, so that set-up is not part of the
    // first-frame figure. No frame can need t0 earlier, as no byte has been pushed yet.
    live.t0 = Clock::now();
    push_on_schedule(bytes, schedule, live.t0, [&](const char* data, size_t n) {
        // Any other result makes push_on_schedule offer the same bytes again.
        return p.InputStreamData(h, const_cast<char*>(data), n) == 0;  // 0: taken
    });
    // Time for frames still buffered after the last push to be shown and counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // The callback holds the address of live, so the channel is stopped and freed while live still
    // exists.
    p.Stop(h);
    p.FreePlayHandle(h);
    return figures(live);
}

}  // namespace

void run_live() {
    constexpr int kSeconds = 8;
    // Without B-frames (-bf 0) decoding order is display order, so a schedule built on decoding
    // times can be compared with display stamps. The clip has 8 x 25 = 200 frames, with a key
    // frame at least every second.
    const std::string path = clip({"d1_8s.ts", 704, 576, kSeconds, "-pix_fmt yuv420p -c:v libx264 -preset veryfast -g 25 -bf 0 -b:v 2M"});
    const std::vector<char> bytes = file_bytes(path);
    const std::vector<PushPoint> schedule = push_schedule(path, bytes.size());
    // No packets listed means nothing to push: the group then prints no rows.
    if (schedule.empty()) return;
    // Measured once; both stream modes are compared with this one run.
    const LiveFigures ref = run_reference(bytes, schedule);
    for (int mode = 0; mode <= 1; ++mode) {
        const LiveFigures ours = run_plugin(mode, bytes, schedule);
        const std::string name = "mode " + std::to_string(mode);
        row("live", name + ": first frame after the first byte vs FFmpeg low-latency, ms", ours.first, ref.first, "ms");
        row("live", name + ": steady delay p50 vs FFmpeg low-latency, ms", ours.p50, ref.p50, "ms");
        row("live", name + ": steady delay p90 vs FFmpeg low-latency, ms", ours.p90, ref.p90, "ms");
        fact("live", name + ": frames shown", static_cast<double>(ours.delays.size()), "frames");
        if (const char* dir = std::getenv("HOST_BENCH_OUT")) {
            std::vector<double> all = ours.delays;
            std::sort(all.begin(), all.end());
            std::ofstream out(std::string(dir) + "/live_mode" + std::to_string(mode) + ".dat");
            // Each line holds a delay and the share of frames at or below it: with 200 frames the
            // shares run from 0.005 to 1, ready to plot as a cumulative distribution.
            for (size_t i = 0; i < all.size(); ++i) out << all[i] << ' ' << (i + 1.0) / all.size() << '\n';
        }
    }
    if (const char* dir = std::getenv("HOST_BENCH_OUT")) {
        std::vector<double> all = ref.delays;
        std::sort(all.begin(), all.end());
        std::ofstream out(std::string(dir) + "/live_ffmpeg.dat");
        for (size_t i = 0; i < all.size(); ++i) out << all[i] << ' ' << (i + 1.0) / all.size() << '\n';
    }
}

}  // namespace hb
