// The engine leaves FFmpeg's process-wide log level and callback to the host: a host that set
// its own callback keeps it, its level stays, and the engine's decoders, fed a damaged clip,
// reach that callback only below AV_LOG_TRACE (at their own levels with PLAYSDK_FFMPEG_LOG=1).
// Each case is this program run again, since the engine reads the switch once per process.
#include <gtest/gtest.h>
#include <playsdk.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "child_process.h"

namespace {

std::mutex g_mu;
int g_decoder_messages = 0;  // from the engine's codec contexts
int g_decoder_loud = 0;      // of those, at a level a host's level could show
bool g_own_seen = false;

void host_log(void* avcl, int level, const char* fmt, va_list) {
    std::lock_guard<std::mutex> lock(g_mu);
    if (std::strcmp(fmt, "host's own message\n") == 0) g_own_seen = true;
    const AVClass* cls = avcl ? *static_cast<const AVClass* const*>(avcl) : nullptr;
    if (cls && std::strcmp(cls->class_name, "AVCodecContext") == 0 && level != AV_LOG_PANIC) {
        ++g_decoder_messages;
        if (level <= AV_LOG_TRACE) ++g_decoder_loud;
    }
}

std::atomic<int> g_ended{0};
void on_end(int32_t, void*) { g_ended = 1; }

int child(const char* clip) {
    av_log_set_level(AV_LOG_INFO);
    av_log_set_callback(host_log);
    int32_t port = -1;
    if (!playsdk_get_free_port(&port)) return 10;
    if (!playsdk_open_file(port, clip)) return 11;
    playsdk_set_file_end_callback(port, on_end, nullptr);
    while (playsdk_fast(port)) {}  // as fast as it goes
    if (!playsdk_play(port, nullptr)) return 12;
    for (int i = 0; i < 1000 && !g_ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    playsdk_stop(port);
    playsdk_close_file(port);
    playsdk_release_port(port);
    av_log(nullptr, AV_LOG_WARNING, "host's own message\n");
    std::lock_guard<std::mutex> lock(g_mu);
    std::printf("ended %d level %d own %d decoder %d loud %d\n", g_ended.load(), av_log_get_level(),
                g_own_seen ? 1 : 0, g_decoder_messages, g_decoder_loud);
    return 0;
}

// A clip whose middle third of transport packets has its payload scrambled.
std::string damaged_clip() {
    const std::string dir = WORK_DIR;
    const std::string clean = dir + "/clean.ts", damaged = dir + "/damaged.ts";
    const std::string cmd = "mkdir -p " + dir +
                            " && ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                            "testsrc=size=160x120:rate=25:duration=2 -pix_fmt yuv420p -c:v libx264 "
                            "-g 50 -bf 0 " + clean;
    if (std::system(cmd.c_str()) != 0) return "";
    std::ifstream in(clean, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t packets = bytes.size() / 188;
    for (size_t p = packets / 3; p < 2 * packets / 3; p += 2)
        for (size_t i = 8; i < 188; i += 3) bytes[p * 188 + i] = static_cast<char>(bytes[p * 188 + i] ^ 0x5a);
    std::ofstream(damaged, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return damaged;
}

struct Result {
    int ended = -1, level = -1, own = -1, decoder = -1, loud = -1;
};

Result run(const std::string& env, const std::string& clip) {
    const std::string cmd = "env -u PLAYSDK_FFMPEG_LOG " + env + " /proc/" + std::to_string(getpid()) +
                            "/exe --child " + clip;
    Result r;
    const engine_test::CommandResult child = engine_test::run_command(cmd);
    if (child.status != -1 && std::sscanf(child.output.c_str(), "ended %d level %d own %d decoder %d loud %d", &r.ended,
                                          &r.level, &r.own, &r.decoder, &r.loud) != 5)
        r.ended = -2;
    return r;
}

TEST(FfmpegLog, TheHostsLevelAndCallbackStayAndTheDecodersAreQuietUnlessAsked) {
    const std::string clip = damaged_clip();
    ASSERT_FALSE(clip.empty());
    const struct {
        const char* env;
        bool loud;
    } cases[] = {{"", false}, {"PLAYSDK_FFMPEG_LOG=1", true}};
    for (const auto& c : cases) {
        const Result r = run(c.env, clip);
        ASSERT_EQ(r.ended, 1) << c.env;
        EXPECT_EQ(r.level, AV_LOG_INFO) << c.env;
        EXPECT_EQ(r.own, 1) << c.env << ": the host's callback was replaced";
        ASSERT_GT(r.decoder, 0) << c.env << ": the damaged clip gave the decoder nothing to say";
        if (c.loud)
            EXPECT_GT(r.loud, 0) << c.env;
        else
            EXPECT_EQ(r.loud, 0) << c.env << ": of " << r.decoder;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[1], "--child") == 0) return child(argv[2]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
