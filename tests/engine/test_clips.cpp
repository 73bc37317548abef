#include "engine_test_util.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "child_process.h"

namespace enginetest {

std::string clip(const std::string& name) { return std::string(ENGINE_CLIP_DIR) + "/" + name; }

// One folder per test: ctest runs the tests of one program as parallel processes, which
// must not write each other's files.
std::string out_dir() {
    std::string test = "shared";
    if (const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info())
        test = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : test)
        if (c == '/') c = '_';  // parameterised names hold slashes
    const std::string dir = std::string(ENGINE_CLIP_DIR) + "/out/" + test;
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) ADD_FAILURE() << "cannot make " << dir << ": " << error.message();
    return dir;
}

namespace {
std::string run(const std::string& cmd) { return engine_test::run_command(cmd).output; }
}  // namespace

ProbeFacts ffprobe(const std::string& path) {
    ProbeFacts facts;
    std::istringstream in(run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                              "stream=nb_read_frames,r_frame_rate:format=duration -of "
                              "default=noprint_wrappers=1 '" + path + "'"));
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), val = line.substr(eq + 1);
        if (key == "nb_read_frames") facts.frames = static_cast<uint32_t>(std::stoul(val));
        if (key == "duration" && val != "N/A") facts.duration = std::stod(val);
        if (key == "r_frame_rate") {
            const auto slash = val.find('/');
            const double num = std::stod(val.substr(0, slash)), den = std::stod(val.substr(slash + 1));
            facts.rate = static_cast<uint32_t>(num / den + 0.5);
        }
    }
    return facts;
}

std::vector<size_t> ffmpeg_frame_hashes(const std::string& path) {
    const std::string out = run("ffmpeg -nostdin -v error -i '" + path +
                                "' -fps_mode passthrough -f rawvideo -pix_fmt yuv420p -");
    const ProbeFacts facts = ffprobe(path);
    std::vector<size_t> hashes;
    if (facts.frames == 0 || out.size() % facts.frames != 0) return hashes;
    const size_t size = out.size() / facts.frames;
    for (size_t at = 0; at < out.size(); at += size)
        hashes.push_back(std::hash<std::string_view>{}(std::string_view(out).substr(at, size)));
    return hashes;
}

std::vector<uint8_t> ffmpeg_frame(const std::string& path, uint32_t number, const std::string& pix_fmt) {
    const std::string out = run("ffmpeg -nostdin -v error -i '" + path + "' -vf 'select=eq(n\\," +
                                std::to_string(number) +
                                ")' -fps_mode passthrough -frames:v 1 -f rawvideo -pix_fmt " + pix_fmt + " -");
    return std::vector<uint8_t>(out.begin(), out.end());
}

bool wait_for(const std::function<bool()>& pred, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::vector<uint8_t> ffmpeg_scaled(const std::vector<uint8_t>& i420, int width, int height, const PlaysdkRect& rect,
                                   int out_width, int out_height, const std::string& matrix) {
    // Named by the process: a test may run in several processes at once (builds side by side).
    const std::string in = out_dir() + "/scale-input-" + std::to_string(getpid()) + ".yuv";
    {
        std::ofstream f(in, std::ios::binary);
        f.write(reinterpret_cast<const char*>(i420.data()), static_cast<std::streamsize>(i420.size()));
    }
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string crop = "crop=" + std::to_string(rect.right - rect.left) + ":" +
                             std::to_string(rect.bottom - rect.top) + ":" + std::to_string(rect.left) + ":" +
                             std::to_string(rect.top);
    const std::string scale = "scale=" + std::to_string(out_width) + ":" + std::to_string(out_height) +
                              ":flags=bilinear:in_color_matrix=" + matrix + ":in_range=tv";
    const std::string out = run("ffmpeg -nostdin -v error -f rawvideo -pix_fmt yuv420p -s " + size + " -i '" + in +
                                "' -vf '" + crop + "," + scale + ",format=bgr0' -frames:v 1 -f rawvideo -");
    std::remove(in.c_str());
    return std::vector<uint8_t>(out.begin(), out.end());
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace enginetest

// Every engine test program runs under a watchdog so that a deadlock fails fast.
int main(int argc, char** argv) {
    // CI has no sound card: SDL's dummy driver plays the engine's sound nowhere, so the sound
    // calls work as on a desktop. A program or caller that chose a driver keeps it.
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    ::testing::InitGoogleTest(&argc, argv);
    alarm(90);
    return RUN_ALL_TESTS();
}

#if defined(__SANITIZE_THREAD__)
// The same narrow FFmpeg-only suppressions as tsan.supp, built in, so that every engine test
// program carries them whatever environment it is started in.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libavcodec.so\nrace:libavutil.so\nrace:libswscale.so\nrace:libavformat.so\n"
           "race:av_buffer_unref\nrace:av_frame_unref\nrace:av_malloc\n";
}
#endif
