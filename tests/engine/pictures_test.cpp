// Pictures: captures of the frame on display and conversions of caller buffers.
#include <algorithm>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <turbojpeg.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "engine_test_util.h"
#include "psnr.h"

using namespace enginetest;

namespace {

// Both decoders fill this in the same layout, rows packed without padding, so two pictures can be
// compared byte by byte. Failure is not signalled separately: an empty rgb means no usable
// picture, and the sizes stay 0 when not even the header was accepted.
struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // top-down RGB
};

Decoded decode_jpeg(const std::string& path) {
    Decoded d;
    std::vector<uint8_t> bytes = read_file(path);
    tjhandle tj = tjInitDecompress();
    int sub = 0, space = 0;
    if (tjDecompressHeader3(tj, bytes.data(), bytes.size(), &d.width, &d.height, &sub, &space) == 0) {
        d.rgb.resize(static_cast<size_t>(d.width) * d.height * 3);
        // Pitch 0 means rows of exactly width * 3 bytes, matching what decode_bmp produces. If the
        // pixels fail after the header was read, the size stays but rgb is emptied, which
        // mean_diff then turns into its worst score.
        if (tjDecompress2(tj, bytes.data(), bytes.size(), d.rgb.data(), d.width, 0, d.height, TJPF_RGB, 0) != 0)
            d.rgb.clear();
    }
    tjDestroy(tj);
    return d;
}

// Builds the value byte by byte, so p needs no alignment. The top byte is cast first because a
// plain int shifted by 24 could run into the sign bit. Bytes 36 00 00 00 (hex) give 54.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Reads the header fields by hand and accepts only 24-bit files whose stored size and real length
// both agree with header plus padded rows. A negative height, which marks a top-down file, fails
// the length check. A refused file comes back as an empty Decoded.
Decoded decode_bmp(const std::string& path) {
    Decoded d;
    std::vector<uint8_t> b = read_file(path);
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return d;
    const uint32_t offset = le32(&b[10]);
    const int w = static_cast<int>(le32(&b[18])), h = static_cast<int>(le32(&b[22]));
    const int bpp = b[28] | b[29] << 8;
    // BMP rows are padded to a multiple of 4 bytes: width 33 gives 99 bytes of pixels, (99 + 3) &
    // ~3 = 100 in the file; width 2 gives 6, stored as 8.
    const size_t row = (static_cast<size_t>(w) * 3 + 3) & ~size_t{3};
    if (bpp != 24 || le32(&b[2]) != b.size() || b.size() != offset + row * h) return d;
    d.width = w;
    d.height = h;
    d.rgb.resize(static_cast<size_t>(w) * h * 3);
    // Turns the file's bottom-up BGR into top-down RGB. Row y comes from file row h - 1 - y, so y
    // = 0 reads the last one, and c = 0 (red) reads byte 2 of each triple.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                d.rgb[(static_cast<size_t>(y) * w + x) * 3 + c] = b[offset + row * (h - 1 - y) + x * 3 + (2 - c)];
    return d;
}

// Average absolute difference per colour byte. Buffers of unequal size, or empty ones from a
// failed decode, score 255, the largest difference possible, so they cannot pass a threshold by
// accident.
double mean_diff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 255;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += std::abs(a[i] - b[i]);
    return sum / a.size();
}

// testsrc is colourful: a broken conversion (swapped planes, wrong stride) shows up as a
// large difference between the two independent decoders.
void expect_same_picture(const Decoded& jpeg, const Decoded& bmp, int w, int h) {
    // The sizes are checked before the pixels because mean_diff sees only byte counts: 160x120 and
    // 120x160 would look equally long to it.
    ASSERT_EQ(w, jpeg.width);
    ASSERT_EQ(h, jpeg.height);
    ASSERT_EQ(w, bmp.width);
    ASSERT_EQ(h, bmp.height);
    // The limit leaves room for JPEG loss and for chroma being scaled up differently by the two
    // paths.
    EXPECT_LT(mean_diff(jpeg.rgb, bmp.rgb), 8.0);
}

TEST(Pictures, CaptureWritesTheFrameOnDisplayAsJpegAndBmp) {
    PortHandle h;
    Recorder rec(h.port);
    const std::string dir = out_dir();
    const std::string jpg = dir + "/capture.jpg", bmp = dir + "/capture.bmp";
    ASSERT_EQ(1, playsdk_open_file(h.port, clip("h264.mp4").c_str()));
    // The file is open but nothing has been played, so there is no frame to capture yet.
    EXPECT_EQ(0, playsdk_capture_picture(h.port, jpg.c_str(), 1));
    EXPECT_EQ(static_cast<uint32_t>(PLAYSDK_ERR_NO_FRAME), playsdk_get_last_error(h.port));
    // A failed capture is also the global last error: the plug-in reports a picture that was
    // not written with that code.
    EXPECT_EQ(static_cast<uint32_t>(PLAYSDK_ERR_NO_FRAME), playsdk_get_global_last_error());
    ASSERT_EQ(1, playsdk_play(h.port, nullptr));
    // Paused and then sought, the port keeps one frame on display, so both captures below show the
    // same picture and can be compared.
    ASSERT_EQ(1, playsdk_pause(h.port, 1));
    ASSERT_EQ(1, playsdk_set_current_frame(h.port, 10));
    ASSERT_EQ(1, playsdk_capture_picture(h.port, jpg.c_str(), 1));
    ASSERT_EQ(1, playsdk_capture_picture(h.port, bmp.c_str(), 0));
    expect_same_picture(decode_jpeg(jpg), decode_bmp(bmp), 160, 120);
    // The last argument selects the format, 1 for JPEG and 0 for BMP as used above; any other
    // value here must be refused as a parameter error, not fall back to one of them.
    EXPECT_EQ(0, playsdk_capture_picture(h.port, jpg.c_str(), 2));
    EXPECT_EQ(static_cast<uint32_t>(PLAYSDK_ERR_PARAM), playsdk_get_last_error(h.port));
    EXPECT_EQ(0, playsdk_capture_picture(h.port, "/nonexistent-dir/x.jpg", 1));
    EXPECT_EQ(static_cast<uint32_t>(PLAYSDK_ERR_FILE_WRITE), playsdk_get_last_error(h.port));
    EXPECT_EQ(static_cast<uint32_t>(PLAYSDK_ERR_FILE_WRITE), playsdk_get_global_last_error());
}

// With a null clip the test builds its own buffer of width x height and frame is not used;
// otherwise width and height must be those of the clip.
struct ConvertCase {
    const char* clip;
    uint32_t frame;
    int width;
    int height;
};

class Convert : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(Convert, I420BuffersBecomeJpegAndBmpOfTheirSize) {
    const ConvertCase c = GetParam();
    std::vector<uint8_t> i420;
    if (c.clip) {
        i420 = ffmpeg_frame(clip(c.clip), c.frame);
    } else {
        // Odd sizes: chroma planes of ceil(w/2) x ceil(h/2), BMP rows padded to 4 bytes.
        const size_t luma = static_cast<size_t>(c.width) * c.height;
        // Rounding up matters for odd sizes: 33x17 has 561 luma bytes and two chroma planes of 17
        // x 9 = 153, 867 in all. Rounding down would leave the buffer too short for the last
        // column and row.
        const size_t chroma = static_cast<size_t>((c.width + 1) / 2) * ((c.height + 1) / 2);
        i420.resize(luma + 2 * chroma);
        // A horizontal ramp, the same in each row, so a wrong stride would slant it. At width 33
        // it runs from 16 to 16 + 32 * 200 / 33 = 209, at width 2 it is 16 and 116.
        for (size_t i = 0; i < luma; ++i) i420[i] = static_cast<uint8_t>(16 + (i % c.width) * 200 / c.width);
        // The two chroma planes get clearly different values, so exchanging them would change the
        // colour.
        std::memset(i420.data() + luma, 90, chroma);
        std::memset(i420.data() + luma + chroma, 200, chroma);
    }
    const std::string dir = out_dir();
    const std::string jpg = dir + "/convert.jpg", bmp = dir + "/convert.bmp";
    char* data = reinterpret_cast<char*>(i420.data());
    ASSERT_EQ(1, playsdk_convert_to_jpeg_file(data, c.width, c.height, 3, 95, jpg.c_str()));
    ASSERT_EQ(1, playsdk_convert_to_bmp_file(data, static_cast<int32_t>(i420.size()), c.width, c.height, 3,
                                             bmp.c_str()));
    expect_same_picture(decode_jpeg(jpg), decode_bmp(bmp), c.width, c.height);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Convert,
                         ::testing::Values(ConvertCase{"h264.mp4", 7, 160, 120},
                                           ConvertCase{nullptr, 0, 33, 17}, ConvertCase{nullptr, 0, 2, 2}),
                         [](const ::testing::TestParamInfo<ConvertCase>& p) {
                             // Test names may hold only letters, digits and underscores, and must
                             // differ within the suite: the three cases become clip_160x120,
                             // synthetic_33x17 and synthetic_2x2.
                             return std::string(p.param.clip ? "clip_" : "synthetic_") +
                                    std::to_string(p.param.width) + "x" + std::to_string(p.param.height);
                         });

TEST(Pictures, ConversionsRefuseOtherTypesAndBadArguments) {
    // 28800 bytes, the full I420 size of 160x120. The rows below vary one argument each from a
    // call that would fit this buffer, so the expected code belongs to that argument.
    std::vector<uint8_t> i420(160 * 120 * 3 / 2, 128);
    char* data = reinterpret_cast<char*>(i420.data());
    const std::string path = out_dir() + "/refused.jpg";
    // The call is stored rather than made while the table is built, so that the loop can read the
    // global error straight after each one.
    struct Row {
        std::function<int32_t()> call;
        uint32_t error;
    };
    const Row rows[] = {
        {[&] { return playsdk_convert_to_jpeg_file(data, 160, 120, 1, 90, path.c_str()); }, PLAYSDK_ERR_PIXEL_TYPE},
        {[&] { return playsdk_convert_to_bmp_file(data, 28800, 160, 120, 2, path.c_str()); }, PLAYSDK_ERR_PIXEL_TYPE},
        {[&] { return playsdk_convert_to_jpeg_file(nullptr, 160, 120, 3, 90, path.c_str()); }, PLAYSDK_ERR_PARAM},
        {[&] { return playsdk_convert_to_jpeg_file(data, 0, 120, 3, 90, path.c_str()); }, PLAYSDK_ERR_PARAM},
        {[&] { return playsdk_convert_to_bmp_file(data, 100, 160, 120, 3, path.c_str()); }, PLAYSDK_ERR_PARAM},
        {[&] { return playsdk_convert_to_bmp_file(data, 28800, 160, 120, 3, nullptr); }, PLAYSDK_ERR_PARAM},
        {[&] { return playsdk_convert_to_jpeg_file(data, 160, 120, 3, 90, "/nonexistent-dir/x.jpg"); },
         PLAYSDK_ERR_FILE_WRITE},
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        EXPECT_EQ(0, rows[i].call()) << "row " << i;
        EXPECT_EQ(rows[i].error, playsdk_get_global_last_error()) << "row " << i;
    }
}
}  // namespace

namespace {

// The name serves both as the test's suffix and in its output file name, so it must be unique and
// hold only letters, digits and underscores.
struct ColourCase {
    const char* name;
    const char* clip;
    bool from_display;  // converted by the host inside the display callback, else a capture
    bool jpeg;
};

class Colours : public ::testing::TestWithParam<ColourCase> {};

struct InCallback {
    // The frame sought to, 10 at 25 fps: a picture shown before the seek (the first frame on
    // play, which a pause does not hold back) is not the one compared.
    static constexpr int32_t kStamp = 400;
    // The test sets armed just before the seek and the callback clears it when it takes its
    // picture. The callback writes result before storing done, so once done reads true the result
    // is complete.
    std::atomic<bool> armed{false}, done{false};
    std::string path;
    bool jpeg = true;
    int32_t result = -1;
};

// Every picture file shows the colours of the stream's own colour space, as ffmpeg does,
// whether the engine captures the frame on display or the host converts the buffer its
// display callback was given.
TEST_P(Colours, PictureFilesMatchFfmpegsOwnConversion) {
    const ColourCase c = GetParam();
    PortHandle h;
    InCallback cb;
    cb.path = out_dir() + "/colour_" + c.name + (c.jpeg ? ".jpg" : ".bmp");
    cb.jpeg = c.jpeg;
    ASSERT_EQ(1, playsdk_set_display_callback(
                     h.port,
                     [](int32_t, char* data, int32_t size, int32_t w, int32_t hh, int32_t stamp, int32_t, void* u) {
                         auto* s = static_cast<InCallback*>(u);
                         // The stamp is tested first, so a picture with another stamp leaves armed
                         // set. The exchange then lets only one matching picture through, even if
                         // the same frame is shown again.
                         if (stamp != InCallback::kStamp || !s->armed.exchange(false)) return;
                         s->result = s->jpeg ? playsdk_convert_to_jpeg_file(data, w, hh, 3, 90, s->path.c_str())
                                             : playsdk_convert_to_bmp_file(data, size, w, hh, 3, s->path.c_str());
                         s->done.store(true);
                     },
                     &cb));
    ASSERT_EQ(1, playsdk_open_file(h.port, clip(c.clip).c_str()));
    ASSERT_EQ(1, playsdk_play(h.port, nullptr));
    ASSERT_EQ(1, playsdk_pause(h.port, 1));
    // Armed before the seek, because the sought frame may reach the callback before the seek
    // returns. In the capture cases it stays false and the callback converts nothing.
    cb.armed.store(c.from_display);
    ASSERT_EQ(1, playsdk_set_current_frame(h.port, 10));
    if (c.from_display) {
        // Waits at least 5000 sleeps of 1 ms, about five seconds, before giving up, so a picture
        // that never comes fails the test instead of hanging it.
        for (int i = 0; i < 5000 && !cb.done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(cb.done.load());
        ASSERT_EQ(1, cb.result);
    } else {
        ASSERT_EQ(1, playsdk_capture_picture(h.port, cb.path.c_str(), c.jpeg ? 1 : 0));
    }
    // Both read back by ffmpeg: its JPEG decoder places chroma as its video conversion does,
    // so what is left between the two is the colour conversion and the JPEG's loss.
    const std::vector<uint8_t> ours = ffmpeg_frame(cb.path, 0, "rgb24");
    const std::vector<uint8_t> ref = ffmpeg_frame(clip(c.clip), 10, "rgb24");
    // psnr is given a single length for both buffers, so they must be equally long first.
    ASSERT_EQ(ref.size(), ours.size());
    // For 8-bit samples with a peak of 255, 35 dB is a root mean square error of about 4.5 levels.
    EXPECT_GE(engine_test::psnr(ours.data(), ref.data(), ref.size()), 35.0);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, Colours,
    ::testing::Values(ColourCase{"bt709_capture_jpeg", "bt709.mp4", false, true},
                      ColourCase{"bt709_capture_bmp", "bt709.mp4", false, false},
                      ColourCase{"bt709_display_jpeg", "bt709.mp4", true, true},
                      ColourCase{"bt709_display_bmp", "bt709.mp4", true, false},
                      ColourCase{"bt601_capture_jpeg", "h264.mp4", false, true},
                      ColourCase{"bt601_display_bmp", "h264.mp4", true, false}),
    [](const ::testing::TestParamInfo<ColourCase>& p) { return std::string(p.param.name); });

// A disk that fills up while a picture is written, made by a file-size limit: every writer
// fails with the write error and leaves the folder as it was, an earlier file at the name
// untouched and no file of its own under any name. With room again the picture replaces the
// earlier file, with the permissions opening the name for writing would give it.
struct FullDiskCase {
    const char* name;
    bool capture;  // of the frame on display, else a conversion of a buffer
    bool jpeg;
    bool earlier;  // a file is at the name before
};

// googletest finds this through the parameter's namespace and prints the case name instead of a
// dump of the struct's bytes.
void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.name; }

class FullDisk : public ::testing::TestWithParam<FullDiskCase> {};

// Names only, in whatever order the file system yields them; a caller expecting more than one
// entry has to sort.
std::vector<std::string> folder_listing(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
}

TEST_P(FullDisk, FailedWriteLeavesTheFolderAsItWas) {
    const FullDiskCase c = GetParam();
    // Each case has a folder of its own, emptied first, so that any name listed later comes from
    // this test.
    const std::string dir = out_dir() + "/full-disk-" + c.name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string path = dir + (c.jpeg ? "/picture.jpg" : "/picture.bmp");
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // the picture is written.
    if (c.earlier) std::ofstream(path) << "earlier";
    PortHandle h;
    std::vector<uint8_t> i420 = ffmpeg_frame(clip("h264.mp4"), 10);
    ASSERT_EQ(i420.size(), 160u * 120 * 3 / 2);
    if (c.capture) {
        ASSERT_EQ(1, playsdk_open_file(h.port, clip("h264.mp4").c_str()));
        ASSERT_EQ(1, playsdk_play(h.port, nullptr));
        ASSERT_EQ(1, playsdk_pause(h.port, 1));
        ASSERT_EQ(1, playsdk_set_current_frame(h.port, 10));
    }
    // The same call is made twice, first under the size limit and then without it, so only the
    // room on disk differs between the two results.
    auto write = [&] {
        char* data = reinterpret_cast<char*>(i420.data());
        if (c.capture) return playsdk_capture_picture(h.port, path.c_str(), c.jpeg ? 1 : 0);
        if (c.jpeg) return playsdk_convert_to_jpeg_file(data, 160, 120, 3, 90, path.c_str());
        return playsdk_convert_to_bmp_file(data, static_cast<int32_t>(i420.size()), 160, 120, 3, path.c_str());
    };

    rlimit old{};
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
    rlimit small = old;
    // Only the soft limit is lowered; the hard one stays, so the process may raise it again
    // afterwards without privileges.
    small.rlim_cur = 1024;  // below the smallest of these pictures
    // Exceeding the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
    // write fail with an error the engine can report.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    // The limit and the signal handling apply to the whole process, so nothing but the write
    // happens under them, and the result is checked only after both are restored.
    const int32_t written = write();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(0, written);
    EXPECT_EQ(static_cast<uint32_t>(PLAYSDK_ERR_FILE_WRITE), playsdk_get_global_last_error());
    const std::vector<std::string> expected =
        c.earlier ? std::vector<std::string>{std::filesystem::path(path).filename().string()} : std::vector<std::string>{};
    EXPECT_EQ(expected, folder_listing(dir));
    if (c.earlier) {
        std::string text;
        std::getline(std::ifstream(path), text);
        EXPECT_EQ("earlier", text);
    }

    // With mask 027 a newly created file gets 0666 & ~027 = 0640. The mask is process-wide too,
    // hence restored before the assertion that may leave the test.
    const mode_t old_mask = umask(027);
    const int32_t rewritten = write();
    umask(old_mask);
    ASSERT_EQ(1, rewritten);
    const Decoded d = c.jpeg ? decode_jpeg(path) : decode_bmp(path);
    EXPECT_EQ(160, d.width);
    EXPECT_EQ(120, d.height);
    // Exactly one entry: the picture itself, with no helper file left beside it after success
    // either.
    EXPECT_EQ(1u, folder_listing(dir).size());
    // Checked only for a new file, since opening an existing one for writing keeps the mode it
    // already had.
    if (!c.earlier) {
        struct stat st {};
        ASSERT_EQ(0, stat(path.c_str(), &st));
        EXPECT_EQ(0640u, st.st_mode & 0777u);
    }
    std::filesystem::remove_all(dir);
}

// A picture replaces a file at its name, never a folder or what a link points to.
TEST(PictureFiles, AFolderOrLinkAtTheNameIsLeftAlone) {
    const std::string dir = out_dir() + "/not-a-file";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir + "/picture.bmp");
    std::ofstream(dir + "/picture.bmp/inside") << "kept";
    std::ofstream(dir + "/target") << "target";
    // The link's target is relative and so resolves inside dir, to the file written just above.
    std::filesystem::create_symlink("target", dir + "/link.jpg");
    std::vector<uint8_t> i420 = ffmpeg_frame(clip("h264.mp4"), 10);
    char* data = reinterpret_cast<char*>(i420.data());
    const std::string folder = dir + "/picture.bmp", link = dir + "/link.jpg";
    // A directory at the name makes the conversion fail, and the file inside shows that it was
    // neither removed nor replaced.
    EXPECT_EQ(0, playsdk_convert_to_bmp_file(data, static_cast<int32_t>(i420.size()), 160, 120, 3, folder.c_str()));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_TRUE(std::filesystem::exists(folder + "/inside"));
    ASSERT_EQ(1, playsdk_convert_to_jpeg_file(data, 160, 120, 3, 90, link.c_str()));
    // is_symlink looks at the name itself without following it: the link has become a regular file
    // holding the picture, and the text in target below is unchanged.
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    EXPECT_EQ(160, decode_jpeg(link).width);
    std::string text;
    std::getline(std::ifstream(dir + "/target"), text);
    EXPECT_EQ("target", text);
    // The extra parentheses keep the commas of the list from splitting the macro's arguments.
    // Sorting makes the comparison independent of directory order, and an exact list also catches
    // leftover files.
    EXPECT_EQ((std::vector<std::string>{"link.jpg", "picture.bmp", "target"}), [&] {
        auto names = folder_listing(dir);
        std::sort(names.begin(), names.end());
        return names;
    }());
    std::filesystem::remove_all(dir);
}

// The four cases cover capture and conversion in both formats once each; one of each kind starts
// with an earlier file at the name.
INSTANTIATE_TEST_SUITE_P(Writers, FullDisk,
                         ::testing::Values(FullDiskCase{"capture_jpeg", true, true, false},
                                           FullDiskCase{"capture_bmp_over_earlier", true, false, true},
                                           FullDiskCase{"convert_jpeg_over_earlier", false, true, true},
                                           FullDiskCase{"convert_bmp", false, false, false}),
                         [](const ::testing::TestParamInfo<FullDiskCase>& p) { return std::string(p.param.name); });

}  // namespace
