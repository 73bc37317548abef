#include "picture/picture_io.h"

// jpeglib.h needs FILE and size_t declared first.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <turbojpeg.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../../playsdk.h"
#include "ffmpeg/ffmpeg.h"
#include "picture/mapped.h"

extern "C" {
#include <libavutil/csp.h>
}

namespace playsdk {
namespace {

uint8_t clamp_byte(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

void put_le16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A new file in path's folder for the picture, made as opening path for writing makes one
// (mode 0666 less the umask; mkstemp's would be its owner's alone). Its name is path's folder
// and a name of its own, written into name (size bytes).
FILE* open_temporary(const char* path, char* name, size_t size) {
    static std::atomic<unsigned> counter{0};
    const char* slash = std::strrchr(path, '/');
    const size_t folder = slash ? static_cast<size_t>(slash - path) + 1 : 0;
    if (folder >= size) return nullptr;
    for (int tries = 0; tries < 100; ++tries) {
        const int length = std::snprintf(name, size, "%.*s.playsdk-%ld-%u.tmp", static_cast<int>(folder), path,
                                         static_cast<long>(getpid()), counter.fetch_add(1, std::memory_order_relaxed));
        if (length < 0 || static_cast<size_t>(length) >= size) return nullptr;
        const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) continue;  // left by an earlier process of this number
        if (fd < 0) return nullptr;
        if (FILE* f = fdopen(fd, "wb")) return f;
        close(fd);
        unlink(name);
        return nullptr;
    }
    return nullptr;
}

// Puts the complete file at temporary in path's place. A picture already at path is swapped
// out and removed rather than renamed over: ext4 starts writing a file back before it
// replaces another by rename, which costs a D1 bitmap half its time; the exchange is just as
// atomic for a reader. Anything else at path (nothing, a folder, a link) meets rename().
bool replace_file(const char* temporary, const char* path) {
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISREG(st.st_mode) &&
        renameat2(AT_FDCWD, temporary, AT_FDCWD, path, RENAME_EXCHANGE) == 0) {
        if (unlink(temporary) == 0) return true;
        // Not the picture it was a moment ago: put both back.
        renameat2(AT_FDCWD, temporary, AT_FDCWD, path, RENAME_EXCHANGE);
        return false;
    }
    return std::rename(temporary, path) == 0;
}

// Writes head and body to a file of its own beside path and renames it over path once
// complete: a failed write (a full disk) leaves neither a cut-short picture nor a stray file,
// and a file that was at path stays as it was.
int write_whole_file(const char* path, const uint8_t* head, size_t head_size, const uint8_t* body,
                     size_t body_size) {
    char temporary[PATH_MAX];
    FILE* f = open_temporary(path, temporary, sizeof temporary);
    if (!f) return PLAYSDK_ERR_FILE_WRITE;
    bool whole = (head_size == 0 || std::fwrite(head, 1, head_size, f) == head_size) &&
                 (body_size == 0 || std::fwrite(body, 1, body_size, f) == body_size);
    // A full disk shows up at the writes or only when the buffer goes out here.
    whole = std::fclose(f) == 0 && whole;
    if (whole && replace_file(temporary, path)) return 0;
    unlink(temporary);
    return PLAYSDK_ERR_FILE_WRITE;
}

// The picture each port hands to its display callback, if any: a cache line each, written by
// the port's presentation thread only. colour is written before data, which releases it.
struct alignas(64) ShownSlot {
    std::atomic<const uint8_t*> data{nullptr};
    std::atomic<uint32_t> colour{0};  // colorspace << 8 | range
};
ShownSlot g_shown[PLAYSDK_MAX_PORTS];

uint32_t pack(PictureColour c) {
    return static_cast<uint32_t>(c.colorspace & 0xFF) << 8 | static_cast<uint32_t>(c.range & 0xFF);
}
PictureColour unpack(uint32_t v) { return PictureColour{static_cast<int>(v >> 8), static_cast<int>(v & 0xFF)}; }

// Unspecified and unknown values resolved as decoders and players do.
PictureColour resolve(PictureColour c, int height) {
    if (c.colorspace == AVCOL_SPC_UNSPECIFIED || c.colorspace == AVCOL_SPC_RGB ||
        c.colorspace == AVCOL_SPC_RESERVED || !av_csp_luma_coeffs_from_avcsp(static_cast<AVColorSpace>(c.colorspace)))
        c.colorspace = height >= 720 ? AVCOL_SPC_BT709 : AVCOL_SPC_BT470BG;
    if (c.range != AVCOL_RANGE_JPEG) c.range = AVCOL_RANGE_MPEG;
    return c;
}

// libjpeg reports a failure by calling error_exit, which must not return.
struct JpegErrors {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

void jpeg_error_jump(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegErrors*>(c->err)->jump, 1); }
void jpeg_say_nothing(j_common_ptr) {}

// The per-thread tools of picture conversion, kept from one picture to the next.
struct Converter {
    jpeg_compress_struct jpeg_c{};
    JpegErrors jpeg_errors{};
    bool jpeg_made = false;
    // jpeg_capacity bytes from allocate_large, or malloc'ed by the library when it outgrew it.
    // Kept as long as the thread, these buffers are mapped apart from the heap, where a freed
    // picture-sized block would raise what every thread's arena keeps.
    unsigned char* jpeg = nullptr;
    unsigned long jpeg_capacity = 0;
    bool jpeg_malloced = false;
    SwsContext* sws = nullptr;
    MappedVector<uint8_t> stripe;  // 16 rows of JFIF luma and 8 of each chroma plane
    MappedVector<uint8_t> pixels;  // BMP rows

    void free_jpeg() {
        if (jpeg_malloced) std::free(jpeg);
        else free_large(jpeg, jpeg_capacity);
        jpeg = nullptr;
        jpeg_capacity = 0;
        jpeg_malloced = false;
    }
    ~Converter() {
        if (jpeg_made) jpeg_destroy_compress(&jpeg_c);
        free_jpeg();
        sws_freeContext(sws);
    }
};
thread_local Converter t_converter;

// Sizes a buffer without clearing what it keeps: every byte is written before it is read.
bool reserve(MappedVector<uint8_t>& v, size_t size) {
    try {
        if (v.size() < size) v.resize(size);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Fixed-point factors taking a picture's YCbCr to JFIF's full-range BT.601 YCbCr. Luma takes
// some chroma when the matrices differ; chroma never takes luma (both matrices give grey
// for Cb = Cr = 0), so each plane converts on its own.
struct ToJfif {
    static constexpr int kShift = 16;
    int y_offset;          // subtracted from Y first
    int yy, ycb, ycr;      // Y'  = (yy*Y + ycb*Cb + ycr*Cr) >> kShift, Cb, Cr centred
    int cbcb, cbcr;        // Cb' = 128 + (cbcb*Cb + cbcr*Cr) >> kShift
    int crcb, crcr;        // Cr' = 128 + (crcb*Cb + crcr*Cr) >> kShift
    bool range_only;       // the same matrix: only the range may need expanding

    explicit ToJfif(PictureColour c) {
        const AVLumaCoefficients* src = av_csp_luma_coeffs_from_avcsp(static_cast<AVColorSpace>(c.colorspace));
        const AVLumaCoefficients* dst = av_csp_luma_coeffs_from_avcsp(AVCOL_SPC_BT470BG);
        const double skr = av_q2d(src->cr), skb = av_q2d(src->cb);
        const double dkr = av_q2d(dst->cr), dkb = av_q2d(dst->cb);
        range_only = std::fabs(skr - dkr) < 1e-6 && std::fabs(skb - dkb) < 1e-6;
        const bool full = c.range == AVCOL_RANGE_JPEG;
        const double ys = full ? 255.0 : 219.0, cs = full ? 255.0 : 224.0;
        y_offset = full ? 0 : 16;
        // Normalised YCbCr -> R'G'B' in the source matrix -> normalised YCbCr in the JFIF one.
        auto convert = [&](double y, double cb, double cr, double out[3]) {
            const double r = y + 2 * (1 - skr) * cr, b = y + 2 * (1 - skb) * cb;
            const double g = (y - skr * r - skb * b) / (1 - skr - skb);
            const double yo = dkr * r + (1 - dkr - dkb) * g + dkb * b;
            out[0] = yo;
            out[1] = (b - yo) / (2 * (1 - dkb));
            out[2] = (r - yo) / (2 * (1 - dkr));
        };
        double col_y[3], col_cb[3], col_cr[3];
        convert(1, 0, 0, col_y);
        convert(0, 1, 0, col_cb);
        convert(0, 0, 1, col_cr);
        const double one = 1 << kShift;
        auto q = [&](double v) { return static_cast<int>(std::lround(v * 255.0 * one)); };
        yy = q(col_y[0] / ys);
        ycb = q(col_cb[0] / cs);
        ycr = q(col_cr[0] / cs);
        cbcb = q(col_cb[1] / cs);
        cbcr = q(col_cr[1] / cs);
        crcb = q(col_cb[2] / cs);
        crcr = q(col_cr[2] / cs);
    }
};

constexpr int kRound = 1 << (ToJfif::kShift - 1);
constexpr size_t kSwsSlack = 64;

// One row of JFIF luma from a row of the picture's luma and its chroma rows. Both loops
// are element-wise ones, which the compiler vectorises.
void jfif_luma_row(const uint8_t* sy, const uint8_t* su, const uint8_t* sv, int width, const ToJfif& m,
                   uint8_t* dy) {
    if (m.range_only) {
        // Limited to full range in 16-bit lanes (an 8-bit fraction: 298/256 ~ 255/219, within
        // half a step).
        for (int i = 0; i < width; ++i) {
            const uint16_t v = static_cast<uint16_t>(std::clamp<int>(sy[i], 16, 235) - 16);
            dy[i] = static_cast<uint8_t>((v * 298 + 128) >> 8);
        }
        return;
    }
    constexpr int kStretch = 256;
    int32_t share[kStretch];  // chroma's share of Y' per pixel
    for (int x0 = 0; x0 < width; x0 += kStretch) {
        const int n = std::min(kStretch, width - x0);
        for (int i = 0; i < n; ++i) {
            const int xc = (x0 + i) / 2;
            share[i] = m.ycb * (su[xc] - 128) + m.ycr * (sv[xc] - 128) + kRound;
        }
        for (int i = 0; i < n; ++i)
            dy[x0 + i] = clamp_byte((m.yy * (sy[x0 + i] - m.y_offset) + share[i]) >> ToJfif::kShift);
    }
}

// A row of each JFIF chroma plane.
void jfif_chroma_row(const uint8_t* su, const uint8_t* sv, int cw, const ToJfif& m, uint8_t* du, uint8_t* dv) {
    if (m.range_only) {
        // 291/256 ~ 255/224, within half a step.
        auto plane = [cw](const uint8_t* in, uint8_t* out) {
            for (int i = 0; i < cw; ++i) {
                const int16_t v = static_cast<int16_t>(std::clamp<int>(in[i], 16, 240) - 128);
                out[i] = static_cast<uint8_t>(128 + ((v * 291 + 128) >> 8));
            }
        };
        plane(su, du);
        plane(sv, dv);
        return;
    }
    for (int i = 0; i < cw; ++i) {
        const int cb = su[i] - 128, cr = sv[i] - 128;
        du[i] = clamp_byte(128 + ((m.cbcb * cb + m.cbcr * cr + kRound) >> ToJfif::kShift));
        dv[i] = clamp_byte(128 + ((m.crcb * cb + m.crcr * cr + kRound) >> ToJfif::kShift));
    }
}

// Repeats a row's last sample over its padding to the block size.
void pad_row(uint8_t* row, int width, int padded) {
    if (padded > width) std::memset(row + width, row[width - 1], static_cast<size_t>(padded - width));
}

// 16 rows of JFIF luma and 8 of each chroma plane, padded to whole blocks, and the row
// pointers libjpeg reads them through.
struct Stripe {
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
    int padded;    // luma row bytes
    int padded_c;  // chroma row bytes
    JSAMPROW rows[3][16];
};

// Fills the stripe of rows y0 .. y0 + 15 from the picture; rows past the bottom repeat the
// last one.
void fill_stripe(const I420Planes& in, int width, int height, int y0, const ToJfif& m, bool as_is, Stripe& st) {
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    const ptrdiff_t ys = in.stride[0], us = in.stride[1], vs = in.stride[2];
    for (int i = 0; i < 8; ++i) {
        const int r = std::min(y0 / 2 + i, ch - 1);
        const uint8_t* ru = in.plane[1] + r * us;
        const uint8_t* rv = in.plane[2] + r * vs;
        uint8_t* du = st.u + static_cast<size_t>(i) * st.padded_c;
        uint8_t* dv = st.v + static_cast<size_t>(i) * st.padded_c;
        if (as_is) {
            std::memcpy(du, ru, static_cast<size_t>(cw));
            std::memcpy(dv, rv, static_cast<size_t>(cw));
        } else {
            jfif_chroma_row(ru, rv, cw, m, du, dv);
        }
        pad_row(du, cw, st.padded_c);
        pad_row(dv, cw, st.padded_c);
        st.rows[1][i] = du;
        st.rows[2][i] = dv;
    }
    for (int i = 0; i < 16; ++i) {
        const int r = std::min(y0 + i, height - 1);
        const uint8_t* ry = in.plane[0] + r * ys;
        uint8_t* dy = st.y + static_cast<size_t>(i) * st.padded;
        if (as_is) {
            std::memcpy(dy, ry, static_cast<size_t>(width));
        } else {
            jfif_luma_row(ry, in.plane[1] + (r / 2) * us, in.plane[2] + (r / 2) * vs, width, m, dy);
        }
        pad_row(dy, width, st.padded);
        st.rows[0][i] = dy;
    }
}

// Compresses the I420 picture (video or full range, in c's matrix) as 4:2:0 JFIF into
// *out (malloc'ed, grown by the library if needed), 16 rows at a time: each stripe is
// converted into a few kilobytes that stay in the cache while the library reads them.
// false: the library failed (it is reset for the next picture).
bool compress_jfif(Converter& cv, const I420Planes& in, int width, int height, const ToJfif& m, bool as_is,
                   int quality, unsigned char** out, unsigned long* out_size) {
    jpeg_compress_struct& ci = cv.jpeg_c;
    Stripe st;
    st.padded = (width + 15) & ~15;
    st.padded_c = st.padded / 2;
    st.y = cv.stripe.data();
    st.u = st.y + 16 * static_cast<size_t>(st.padded);
    st.v = st.u + 8 * static_cast<size_t>(st.padded_c);
    if (setjmp(cv.jpeg_errors.jump)) {
        jpeg_abort_compress(&ci);
        return false;
    }
    ci.image_width = static_cast<JDIMENSION>(width);
    ci.image_height = static_cast<JDIMENSION>(height);
    ci.input_components = 3;
    ci.in_color_space = JCS_YCbCr;
    jpeg_set_defaults(&ci);
    jpeg_set_quality(&ci, quality, TRUE);
    ci.raw_data_in = TRUE;
    ci.dct_method = JDCT_ISLOW;
    ci.comp_info[0].h_samp_factor = ci.comp_info[0].v_samp_factor = 2;
    for (int i = 1; i < 3; ++i) ci.comp_info[i].h_samp_factor = ci.comp_info[i].v_samp_factor = 1;
    jpeg_mem_dest(&ci, out, out_size);
    jpeg_start_compress(&ci, TRUE);
    JSAMPARRAY planes[3] = {st.rows[0], st.rows[1], st.rows[2]};
    for (int y0 = 0; y0 < height; y0 += 16) {
        fill_stripe(in, width, height, y0, m, as_is, st);
        jpeg_write_raw_data(&ci, planes, 16);
    }
    jpeg_finish_compress(&ci);
    return true;
}

}  // namespace

size_t i420_size(int width, int height) {
    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    const size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    return w * h + 2 * cw * ch;
}

I420Planes i420_planes(const uint8_t* data, int width, int height) {
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    I420Planes p;
    p.plane[0] = data;
    p.plane[1] = data + static_cast<size_t>(width) * height;
    p.plane[2] = p.plane[1] + static_cast<size_t>(cw) * ch;
    p.stride[0] = width;
    p.stride[1] = p.stride[2] = cw;
    return p;
}

void copy_i420(const I420Planes& from, int width, int height, uint8_t* to) {
    const I420Planes dst = i420_planes(to, width, height);
    const int cols[3] = {width, (width + 1) / 2, (width + 1) / 2};
    const int rows[3] = {height, (height + 1) / 2, (height + 1) / 2};
    for (int i = 0; i < 3; ++i)
        av_image_copy_plane(const_cast<uint8_t*>(dst.plane[i]), dst.stride[i], from.plane[i], from.stride[i], cols[i],
                            rows[i]);
}

int write_jpeg_i420(const I420Planes& planes, int width, int height, PictureColour colour, int quality,
                    const char* path) {
    Converter& cv = t_converter;
    if (!cv.jpeg_made) {
        cv.jpeg_c.err = jpeg_std_error(&cv.jpeg_errors.mgr);
        cv.jpeg_errors.mgr.error_exit = jpeg_error_jump;
        cv.jpeg_errors.mgr.output_message = jpeg_say_nothing;
        if (setjmp(cv.jpeg_errors.jump)) return PLAYSDK_ERR_ENCODE;
        jpeg_create_compress(&cv.jpeg_c);
        cv.jpeg_made = true;
    }
    const PictureColour c = resolve(colour, height);
    const ToJfif m(c);
    const int padded = (width + 15) & ~15;
    if (!reserve(cv.stripe, 16 * static_cast<size_t>(padded) + 16 * static_cast<size_t>(padded / 2)))
        return PLAYSDK_ERR_MEMORY;
    const unsigned long bound = tjBufSize(width, height, TJSAMP_420);
    if (bound == static_cast<unsigned long>(-1)) return PLAYSDK_ERR_PARAM;
    if (cv.jpeg_capacity < bound) {
        cv.free_jpeg();
        try {
            cv.jpeg = static_cast<unsigned char*>(allocate_large(bound));
        } catch (const std::bad_alloc&) {
            return PLAYSDK_ERR_MEMORY;
        }
        cv.jpeg_capacity = bound;
    }
    unsigned char* jpeg = cv.jpeg;
    unsigned long jpeg_size = cv.jpeg_capacity;
    const bool as_is = m.range_only && c.range == AVCOL_RANGE_JPEG;
    if (!compress_jfif(cv, planes, width, height, m, as_is, std::clamp(quality, 1, 100), &jpeg, &jpeg_size))
        return PLAYSDK_ERR_ENCODE;
    const int rc = write_whole_file(path, nullptr, 0, jpeg, jpeg_size);
    if (jpeg != cv.jpeg) {
        // The library outgrew the buffer and made a larger one: keep that one instead.
        cv.free_jpeg();
        cv.jpeg = jpeg;
        cv.jpeg_capacity = jpeg_size;
        cv.jpeg_malloced = true;
    }
    return rc;
}

int write_bmp_i420(const I420Planes& in, int width, int height, PictureColour colour, const char* path) {
    const size_t row = (static_cast<size_t>(width) * 3 + 3) & ~static_cast<size_t>(3);
    const size_t image_size = row * static_cast<size_t>(height);
    if (image_size + 54 > 0xFFFFFFFFu) return PLAYSDK_ERR_PARAM;
    Converter& cv = t_converter;
    // swscale's vector code may store a little past a row's end.
    if (!reserve(cv.pixels, image_size + kSwsSlack)) return PLAYSDK_ERR_MEMORY;
    cv.sws = sws_getCachedContext(cv.sws, width, height, AV_PIX_FMT_YUV420P, width, height, AV_PIX_FMT_BGR24,
                                  SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!cv.sws) return PLAYSDK_ERR_MEMORY;
    const PictureColour c = resolve(colour, height);
    sws_setColorspaceDetails(cv.sws, sws_getCoefficients(c.colorspace), c.range == AVCOL_RANGE_JPEG ? 1 : 0,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    const int last[3] = {height - 1, (height + 1) / 2 - 1, (height + 1) / 2 - 1};
    // BMP rows run bottom-up: the source is read from its last row, at negative strides. An
    // odd height would pair the wrong luma rows with each chroma row that way, so such a
    // picture is converted top-down and its rows swapped after.
    const bool flip_source = height % 2 == 0;
    const uint8_t* top[4] = {in.plane[0], in.plane[1], in.plane[2], nullptr};
    const int top_stride[4] = {in.stride[0], in.stride[1], in.stride[2], 0};
    const uint8_t* bottom[4] = {};
    int bottom_stride[4] = {};
    for (int i = 0; i < 3; ++i) {
        bottom[i] = in.plane[i] + static_cast<ptrdiff_t>(last[i]) * in.stride[i];
        bottom_stride[i] = -in.stride[i];
    }
    uint8_t* dst[4] = {cv.pixels.data(), nullptr, nullptr, nullptr};
    const int dst_stride[4] = {static_cast<int>(row), 0, 0, 0};
    if (sws_scale(cv.sws, flip_source ? bottom : top, flip_source ? bottom_stride : top_stride, 0, height, dst,
                  dst_stride) != height)
        return PLAYSDK_ERR_ENCODE;
    if (!flip_source)
        for (int y = 0; y < height / 2; ++y)
            std::swap_ranges(cv.pixels.data() + row * static_cast<size_t>(y),
                             cv.pixels.data() + row * static_cast<size_t>(y) + row,
                             cv.pixels.data() + row * static_cast<size_t>(height - 1 - y));
    const size_t used = static_cast<size_t>(width) * 3;
    if (used != row)
        for (int y = 0; y < height; ++y) std::fill_n(cv.pixels.data() + row * static_cast<size_t>(y) + used, row - used, 0);
    uint8_t head[54] = {'B', 'M'};
    put_le32(head + 2, static_cast<uint32_t>(54 + image_size));
    put_le32(head + 10, 54);
    put_le32(head + 14, 40);
    put_le32(head + 18, static_cast<uint32_t>(width));
    put_le32(head + 22, static_cast<uint32_t>(height));
    put_le16(head + 26, 1);
    put_le16(head + 28, 24);
    put_le32(head + 34, static_cast<uint32_t>(image_size));
    put_le32(head + 38, 2835);  // 72 dpi
    put_le32(head + 42, 2835);
    return write_whole_file(path, head, sizeof head, cv.pixels.data(), image_size);
}

ShownPicture::ShownPicture(int32_t port, const uint8_t* data, PictureColour colour) : port_(port) {
    if (port_ < 0 || port_ >= PLAYSDK_MAX_PORTS) return;
    ShownSlot& slot = g_shown[port_];
    slot.colour.store(pack(colour), std::memory_order_relaxed);
    slot.data.store(data, std::memory_order_release);
}

ShownPicture::~ShownPicture() {
    if (port_ < 0 || port_ >= PLAYSDK_MAX_PORTS) return;
    g_shown[port_].data.store(nullptr, std::memory_order_release);
}

PictureColour colour_of(const uint8_t* data) {
    if (!data) return kAssumedColour;
    for (const ShownSlot& slot : g_shown)
        if (slot.data.load(std::memory_order_acquire) == data) return unpack(slot.colour.load(std::memory_order_relaxed));
    return kAssumedColour;
}

bool colour_is_neutral(const int values[4]) {
    return std::all_of(values, values + 4, [](int v) { return v == kColourNeutral; });
}

void apply_colour(uint8_t* data, int width, int height, const int values[4]) {
    const int brightness = values[0] - kColourNeutral;
    const int contrast = values[1];
    const int saturation = values[2];
    const double angle = (values[3] - kColourNeutral) * M_PI / kColourNeutral;
    uint8_t luma[256];
    for (int v = 0; v < 256; ++v)
        luma[v] = clamp_byte((v - 16) * contrast / kColourNeutral + 16 + brightness);
    const size_t luma_size = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < luma_size; ++i) data[i] = luma[data[i]];

    const int cos_q = static_cast<int>(std::lround(std::cos(angle) * saturation * 256 / kColourNeutral));
    const int sin_q = static_cast<int>(std::lround(std::sin(angle) * saturation * 256 / kColourNeutral));
    const size_t chroma_size = static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
    uint8_t* u = data + luma_size;
    uint8_t* v = u + chroma_size;
    for (size_t i = 0; i < chroma_size; ++i) {
        const int cu = u[i] - 128, cv = v[i] - 128;
        u[i] = clamp_byte(((cu * cos_q - cv * sin_q) >> 8) + 128);
        v[i] = clamp_byte(((cu * sin_q + cv * cos_q) >> 8) + 128);
    }
}

}  // namespace playsdk
