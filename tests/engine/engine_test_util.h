// Shared helpers of the engine tests: clips, FFmpeg's own answers, callback recording.
#ifndef ENGINE_TEST_UTIL_H
#define ENGINE_TEST_UTIL_H

#include <playsdk.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace enginetest {

// Folder of the clips made by make_clips.sh (the test fixture).
std::string clip(const std::string& name);
std::string out_dir();

struct ProbeFacts {
    uint32_t frames = 0;
    uint32_t rate = 0;
    double duration = 0;
};
// ffprobe's count of decoded frames, frame rate and duration of the first video stream.
ProbeFacts ffprobe(const std::string& path);
// Frame `number` (display order) decoded by the ffmpeg command-line tool, as I420 or in
// another pixel format (rgb24: ffmpeg's own conversion, honouring the stream's colour space).
std::vector<uint8_t> ffmpeg_frame(const std::string& path, uint32_t number, const std::string& pix_fmt = "yuv420p");
// std::hash of each I420 frame ffmpeg decodes from path, in display order (empty on failure).
std::vector<size_t> ffmpeg_frame_hashes(const std::string& path);
// Polls pred every 5 ms until it holds or ms have passed; whether it held.
bool wait_for(const std::function<bool()>& pred, int ms = 20000);
std::vector<uint8_t> read_file(const std::string& path);
// An I420 picture cropped to rect and scaled to out_width x out_height by the ffmpeg
// command-line tool (bilinear, the given colour matrix, video range), as B, G, R, X bytes.
std::vector<uint8_t> ffmpeg_scaled(const std::vector<uint8_t>& i420, int width, int height, const PlaysdkRect& rect,
                                   int out_width, int out_height, const std::string& matrix = "bt601");

struct Shown {
    int32_t stamp;
    int32_t width;
    int32_t height;
    int32_t size;
};

// Records one port's callbacks. Thread-safe.
class Recorder {
public:
    explicit Recorder(int32_t port, bool keep_pictures = false);
    ~Recorder();

    std::vector<Shown> shown() const;
    std::vector<uint32_t> decoded_numbers() const;
    std::vector<uint8_t> last_picture() const;
    size_t audio_bytes() const;
    int file_ends() const;
    int index_reports() const;
    int draws() const;
    // Waits until pred() holds, looking again after each callback; false on timeout.
    bool wait(const std::function<bool()>& pred, int ms = 20000);
    bool wait_file_end(int ms = 20000);
    bool wait_index(int ms = 20000);
    bool wait_shown(size_t n, int ms = 20000);
    // Runs from inside the file-end callback.
    std::function<void()> on_file_end;
    std::function<void()> on_display;

private:
    static void display_cb(int32_t, char*, int32_t, int32_t, int32_t, int32_t, int32_t, void*);
    static void decode_cb(int32_t, char*, int32_t, PlaysdkFrameInfo*, void*);
    static void file_end_cb(int32_t, void*);
    static void index_cb(int32_t, uint32_t, void*);
    static void draw_cb(int32_t, void*, void*);

    const int32_t port_;
    const bool keep_pictures_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Shown> shown_;
    std::vector<uint32_t> decoded_;
    std::vector<uint8_t> last_picture_;
    size_t audio_bytes_ = 0;
    int file_ends_ = 0;
    int index_reports_ = 0;
    int draws_ = 0;
};

// A port that is released when the test ends.
struct PortHandle {
    int32_t port = -1;
    PortHandle();
    ~PortHandle();
};

}  // namespace enginetest

#endif
