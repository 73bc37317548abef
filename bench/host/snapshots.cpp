// Picture files from one decoded frame: the engine's conversions (what frame capture calls)
// against libturbojpeg compressing the same planes and libswscale making the same BGR rows,
// each written to a file the same way.
#include <dlfcn.h>
#include <turbojpeg.h>

#include <cstdio>

#include "host.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace hb {
namespace {

using JpegFn = int32_t (*)(char*, int32_t, int32_t, int32_t, int32_t, const char*);
using BmpFn = int32_t (*)(char*, int32_t, int32_t, int32_t, int32_t, const char*);

// Odd, so the median is one of the measured times and not a mean of two.
constexpr int kRounds = 21;
constexpr int kQuality = 90;

// Head and body go out as two writes, so a caller need not join them in one buffer. A head of size
// 0 passes, as fwrite then returns 0. fclose stands left of the && so that the file is closed even
// after a short write, and a failed flush counts as failure too.
bool write_file(const char* path, const void* head, size_t head_size, const void* body, size_t size) {
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    bool ok = std::fwrite(head, 1, head_size, f) == head_size && std::fwrite(body, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// One picture, planes packed without row padding: w * h bytes of luma, then two chroma planes of a
// quarter of that each. The references find the planes by these offsets alone.
struct Frame {
    std::vector<uint8_t> i420;
    int w, h;
};

// The time covers compression, the library's allocation of its output, the file write and the
// free. Null strides tell TurboJPEG that each plane is packed at its own width.
double reference_jpeg(tjhandle tj, const Frame& f, const char* path) {
    const size_t luma = static_cast<size_t>(f.w) * f.h, chroma = luma / 4;
    const unsigned char* planes[3] = {f.i420.data(), f.i420.data() + luma, f.i420.data() + luma + chroma};
    const auto start = Clock::now();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    tjCompressFromYUVPlanes(tj, planes, f.w, nullptr, f.h, TJSAMP_420, &jpeg, &size, kQuality, TJFLAG_ACCURATEDCT);
    write_file(path, "", 0, jpeg, size);
    tjFree(jpeg);
    return seconds_since(start);
}

// The caller makes the context and the row buffer, so the time holds just the conversion and the
// write. Rows are packed at w * 3 bytes; for widths 704 and 1920 that is 2112 and 5760, both
// multiples of 4, so BMP's row padding would add nothing.
double reference_bmp(SwsContext* sws, std::vector<uint8_t>& rgb, const Frame& f, const char* path) {
    const size_t luma = static_cast<size_t>(f.w) * f.h, chroma = luma / 4;
    const auto start = Clock::now();
    const uint8_t* src[4] = {f.i420.data(), f.i420.data() + luma, f.i420.data() + luma + chroma, nullptr};
    const int src_stride[4] = {f.w, f.w / 2, f.w / 2, 0};
    uint8_t* dst[4] = {rgb.data(), nullptr, nullptr, nullptr};
    const int dst_stride[4] = {f.w * 3, 0, 0, 0};
    sws_scale(sws, src, src_stride, 0, f.h, dst, dst_stride);
    // 54 bytes is the size of BMP's file header and info header together (14 + 40), so as many
    // bytes are written as for a real picture.
    uint8_t head[54] = {'B', 'M'};
    write_file(path, head, sizeof head, rgb.data(), static_cast<size_t>(f.w) * 3 * f.h);
    return seconds_since(start);
}

}  // namespace

void run_snapshots() {
    void* engine = engine_library();
    // On Linux a null handle means RTLD_DEFAULT to dlsym, which would search the whole process and
    // not just the engine, hence the test first.
    auto jpeg = reinterpret_cast<JpegFn>(engine ? dlsym(engine, "playsdk_convert_to_jpeg_file") : nullptr);
    auto bmp = reinterpret_cast<BmpFn>(engine ? dlsym(engine, "playsdk_convert_to_bmp_file") : nullptr);
    if (!jpeg || !bmp) {
        std::fprintf(stderr, "host_bench: the engine's conversions are not there\n");
        return;
    }
    const ClipRecipe clips[] = {
        {"d1_10s.mp4", 704, 576, 10, "-pix_fmt yuv420p -c:v libx264 -preset veryfast -g 50 -b:v 2M"},
        {"hd1080_4s.mp4", 1920, 1080, 4,
         "-vf scale=out_color_matrix=bt709 -colorspace bt709 -color_primaries bt709 -color_trc bt709 "
         "-pix_fmt yuv420p -c:v libx264 -preset veryfast -g 50 -b:v 6M"},
    };
    const std::string out = clip_dir() + "/snap";
    const std::string jpg = out + ".jpg", bm = out + ".bmp", rjpg = out + "-ref.jpg", rbm = out + "-ref.bmp";
    tjhandle tj = tjInitCompress();
    for (const ClipRecipe& c : clips) {
        Frame f{ffmpeg_frame(clip(c), 10), c.width, c.height};
        // For 704x576 this is 608256 bytes. A shorter buffer would let the plane pointers run past
        // its end, so the clip is left out and prints no row.
        if (f.i420.size() != static_cast<size_t>(c.width) * c.height * 3 / 2) continue;
        SwsContext* sws = sws_getContext(f.w, f.h, AV_PIX_FMT_YUV420P, f.w, f.h, AV_PIX_FMT_BGR24, SWS_BICUBIC,
                                         nullptr, nullptr, nullptr);
        // Made once per clip, outside the timed part. The 64 spare bytes leave room for vector
        // stores past the end of the last row.
        std::vector<uint8_t> rgb(static_cast<size_t>(f.w) * f.h * 3 + 64);
        std::vector<double> ours_j, ref_j, ours_b, ref_b;
        char* data = reinterpret_cast<char*>(f.i420.data());
        // Ours and the reference alternate within each round, so a change in the machine's load
        // falls on both.
        for (int r = 0; r < kRounds; ++r) {
            auto start = Clock::now();
            jpeg(data, f.w, f.h, 3, kQuality, jpg.c_str());
            ours_j.push_back(seconds_since(start));
            ref_j.push_back(reference_jpeg(tj, f, rjpg.c_str()));
            start = Clock::now();
            // The byte count comes second here, while the JPEG call starts with width and height.
            // Both function types have the same signature, so the compiler does not notice
            // arguments given in the other's order.
            bmp(data, static_cast<int32_t>(f.i420.size()), f.w, f.h, 3, bm.c_str());
            ours_b.push_back(seconds_since(start));
            ref_b.push_back(reference_bmp(sws, rgb, f, rbm.c_str()));
        }
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        row("snapshot", "JPEG " + size + " vs tjCompressFromYUVPlanes, ms", median(ours_j) * 1e3, median(ref_j) * 1e3, "ms");
        row("snapshot", "BMP " + size + " vs swscale + write, ms", median(ours_b) * 1e3, median(ref_b) * 1e3, "ms");
        sws_freeContext(sws);
    }
    tjDestroy(tj);
}

}  // namespace hb
