// Decoding as fast as it goes: the plug-in at its top speed against the same FFmpeg decode
// loop in-process and `ffmpeg -threads 4 -f null` as a process, CPU per frame. The three take
// turns, round after round, so that each ratio compares figures from the same minute.
#include <atomic>
#include <cstdio>

#include "host.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace hb {

double ffmpeg_decode_cpu(const std::string& path, int threads, int* frames) {
    *frames = 0;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return 0;
    avformat_find_stream_info(fmt, nullptr);
    const int vs = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* codec = avcodec_find_decoder(fmt->streams[vs]->codecpar->codec_id);
    AVCodecContext* dec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(dec, fmt->streams[vs]->codecpar);
    dec->thread_count = threads;
    avcodec_open2(dec, codec, nullptr);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const double cpu0 = cpu_seconds();
    auto drain = [&] {
        while (avcodec_receive_frame(dec, frame) == 0) ++*frames;
    };
    while (av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == vs && avcodec_send_packet(dec, pkt) == 0) drain();
        av_packet_unref(pkt);
    }
    avcodec_send_packet(dec, nullptr);
    drain();
    const double cpu = cpu_seconds() - cpu0;
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
    return cpu;
}

namespace {

std::atomic<int> g_shown{0};

// CPU seconds of this process for the plug-in playing path through at 16x, from Play_Play to
// the end of the file (the in-process reference leaves its open out too); -1 when it did not
// end.
double plugin_decode_cpu(const std::string& path) {
    const Plugin& p = plugin();
    PLAY_HANDLE h = p.GetPlayHandle();
    g_shown = 0;
    EndSignal ended;
    // A host that decodes takes the frames: the display callback is part of the work.
    p.SetDisPlayInfoCallback(h, [](int64_t, DisplayFrameInfo*, void*) { g_shown.fetch_add(1); }, nullptr);
    p.SetFileEndCallback(h, EndSignal::on_end, &ended);
    p.OpenFile(h, path.c_str());
    for (int i = 0; i < 4; ++i) p.Fast(h);
    const double cpu0 = cpu_seconds();
    p.Play(h, nullptr);
    const double cpu = ended.wait(60) ? cpu_seconds() - cpu0 : -1;
    p.Stop(h);
    p.FreePlayHandle(h);
    return cpu;
}

}  // namespace

void run_decode(int rounds) {
    // Long enough that a process's start-up is a small part of its decode, short enough that
    // the rounds of every clip take well under a minute.
    const ClipRecipe clips[] = {
        {"d1_20s.mp4", 704, 576, 20, "-pix_fmt yuv420p -c:v libx264 -preset veryfast -g 50 -b:v 2M"},
        {"hd720_12s.mp4", 1280, 720, 12, "-pix_fmt yuv420p -c:v libx264 -preset veryfast -g 50 -b:v 4M"},
        {"hd1080_8s.mp4", 1920, 1080, 8,
         "-vf scale=out_color_matrix=bt709 -colorspace bt709 -color_primaries bt709 -color_trc bt709 "
         "-pix_fmt yuv420p -c:v libx264 -preset veryfast -g 50 -b:v 6M"},
        {"hevc1080_8s.mkv", 1920, 1080, 8, "-pix_fmt yuv420p -c:v libx265 -x265-params log-level=error:keyint=50"},
    };
    for (const ClipRecipe& c : clips) {
        const std::string path = clip(c);
        Rounds in_process, process;
        for (int r = 0; r < rounds; ++r) {
            int frames = 0;
            const double ref = ffmpeg_decode_cpu(path, 4, &frames);
            const double child =
                wait_cpu(spawn({"ffmpeg", "-nostdin", "-v", "error", "-threads", "4", "-i", path, "-an", "-f", "null", "-"}));
            const double ours = plugin_decode_cpu(path);
            if (frames == 0 || child < 0 || ours < 0) {
                std::fprintf(stderr, "host_bench: decode %s: a round did not play through\n", c.name);
                continue;
            }
            const double per = 1e3 / frames;
            in_process.add(ours * per, ref * per);
            process.add(ours * per, child * per);
        }
        if (process.ours.empty()) continue;
        const std::string name = std::string(c.name);
        row("decode", name + " CPU per frame vs FFmpeg in-process, ms", in_process, "ms");
        row("decode", name + " CPU per frame vs ffmpeg -f null, ms", process, "ms");
    }
}

}  // namespace hb
