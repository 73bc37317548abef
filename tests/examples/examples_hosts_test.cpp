// The example hosts, built against the installed package (build_examples.sh), run as a user
// runs them: under a private Xvfb, playing clips made here by ffmpeg through the installed
// plug-in and engine. What their windows show is read back over X and held against ffmpeg's
// scaling of the frame they report; their buttons are clicked through XTest; SIGTERM ends
// them cleanly. A host whose toolkit is not installed was not built: its test is skipped.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../engine/psnr.h"
#include "../engine/xvfb.h"
#include "host_process.h"

using namespace examples_test;

namespace {

const std::string kExamples = EXAMPLES_BUILD_DIR;
const std::string kWork = EXAMPLES_WORK_DIR;
// The engine's bilinear scaling of a frame to the window's size against ffmpeg's (a
// neighbouring frame of these clips scores about 21 dB).
constexpr double kMinWindowPsnr = 35.0;

bool exists(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

std::string make_clip(const std::string& dir, const std::string& name, const std::string& source,
                      bool with_sound) {
    const std::string path = dir + "/" + name;
    std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i " + source;
    if (with_sound) cmd += " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=20 -c:a aac -shortest";
    cmd += " -pix_fmt yuv420p -c:v libx264 -g 25 '" + path + "'";
    return std::system(cmd.c_str()) == 0 ? path : "";
}

class ExampleHost : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = kWork + "/" + info->test_suite_name();
        ASSERT_EQ(0, std::system(("rm -rf '" + dir_ + "' && mkdir -p -m 700 '" + dir_ + "/snaps' && chmod 700 '" + dir_ + "'").c_str()));
        ASSERT_TRUE(server_.ok()) << "Xvfb did not start";
        env_ = {"DISPLAY=" + server_.display(),
                // SDL's sound start would otherwise ask D-Bus for a session bus that is not
                // there, or launch one (the header's advice to hosts).
                "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent", "XDG_RUNTIME_DIR=" + dir_,
                // No sound card in CI: SDL's disk driver records what the engine plays.
                "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + dir_ + "/sound.raw"};
    }

    // Polls the window until it shows frame `number` of clip (or 20 s pass); the best PSNR.
    double window_psnr(uint32_t window, const std::string& clip, long number) {
        XReader x(server_.display());
        if (!x.ok()) return 0;
        double best = 0;
        std::vector<uint8_t> reference, pixels;
        int ref_w = 0, ref_h = 0;
        for (int tries = 0; tries < 400 && best < kMinWindowPsnr; ++tries, usleep(50000)) {
            int w = 0, h = 0;
            if (!x.read(window, &w, &h, &pixels)) continue;
            if (w != ref_w || h != ref_h) {
                reference = ffmpeg_scaled_frame(clip, number, w, h);
                ref_w = w;
                ref_h = h;
            }
            if (reference.size() != pixels.size()) continue;
            const size_t row = static_cast<size_t>(w) * 4;
            best = std::max(best, engine_test::psnr(pixels.data(), row, reference.data(), row, row,
                                                    static_cast<size_t>(h), 4, 3));
        }
        return best;
    }

    void click_control(HostProcess& host, const std::string& name, double across = 0.5) {
        ASSERT_TRUE(host.controls.count(name)) << "no control " << name << "\n" << host.output();
        const Control& c = host.controls[name];
        ASSERT_TRUE(click(server_.display(), c.window, c.x + static_cast<int>(c.width * across), c.y + c.height / 2));
    }

    engine_test::Xvfb server_;
    std::string dir_;
    std::vector<std::string> env_;
};

// The frame each channel reports for one action, by channel.
std::vector<long> expect_frames(HostProcess& host, const std::string& action, size_t channels) {
    std::vector<long> frames(channels, -1);
    for (size_t i = 0; i < channels; ++i) {
        const std::string line = host.expect(action + " channel ");
        if (line.empty()) break;
        const size_t index = std::stoul(line.substr(action.size() + 9));
        if (index < channels) frames[index] = frame_of(line);
    }
    return frames;
}

size_t loud_samples(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t loud = 0;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const int16_t s = static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8));
        if (s > 1000 || s < -1000) ++loud;
    }
    return loud;
}

using QtWall = ExampleHost;
using GtkHost = ExampleHost;

// Four channels of two clips: pause, step, seek and snapshot act on all four, each tile shows
// its own clip's frame, channel 0 is heard, SIGTERM closes the wall.
TEST_F(QtWall, PausesStepsSeeksSnapsAndQuitsOnSigterm) {
    const std::string program = kExamples + "/qt_wall/qt_wall";
    if (!exists(program)) GTEST_SKIP() << "qt_wall was not built (Qt 5 Widgets not installed)";
    const std::string a = make_clip(dir_, "a.mp4", "testsrc2=size=320x240:rate=25:duration=20", true);
    const std::string b = make_clip(dir_, "b.mp4", "testsrc=size=256x192:rate=25:duration=20", false);
    ASSERT_FALSE(a.empty() || b.empty());
    const std::vector<std::string> clips = {a, b, a, b};

    HostProcess wall({program, "--snap-dir", dir_ + "/snaps", a, b}, env_);
    ASSERT_TRUE(wall.wait_ready()) << wall.output();
    ASSERT_EQ(4u, wall.channel_windows.size()) << wall.output();
    // Channel 0 is heard while the wall plays: the sine of clip a in SDL's recording.
    ASSERT_NE(std::string::npos, wall.output().find("sound channel 0\n")) << wall.output();
    const std::string sound = dir_ + "/sound.raw";
    for (int tries = 0; tries < 400 && loud_samples(sound) < 4800; ++tries) usleep(50000);
    EXPECT_GE(loud_samples(sound), 4800u) << "nothing heard";

    auto expect_tiles = [&](const std::vector<long>& frames, const char* when) {
        for (int i = 0; i < 4; ++i) {
            ASSERT_GE(frames[i], 0) << when << " channel " << i << "\n" << wall.output();
            EXPECT_GE(window_psnr(wall.channel_windows[i], clips[i], frames[i]), kMinWindowPsnr)
                << when << ": channel " << i << " frame " << frames[i];
        }
    };
    click_control(wall, "pause");
    const std::vector<long> paused = expect_frames(wall, "pause", 4);
    expect_tiles(paused, "paused");

    click_control(wall, "step");
    const std::vector<long> stepped = expect_frames(wall, "step", 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(paused[i] + 1, stepped[i]) << "channel " << i;
    expect_tiles(stepped, "stepped");

    // A click on the slider's groove right of the handle: a quarter of the clip on.
    click_control(wall, "seek", 0.95);
    const std::vector<long> sought = expect_frames(wall, "seek", 4);
    for (int i = 0; i < 4; ++i) EXPECT_GT(sought[i], stepped[i] + 50) << "channel " << i;
    expect_tiles(sought, "sought");

    click_control(wall, "snapshot");
    for (int i = 0; i < 4; ++i) {
        const std::string line = wall.expect("snapshot channel ");
        ASSERT_FALSE(line.empty()) << wall.output();
        int index = -1, code = -1;
        char file[600] = {0};
        ASSERT_EQ(3, std::sscanf(line.c_str(), "snapshot channel %d code %d file %599s", &index, &code, file)) << line;
        ASSERT_EQ(0, code) << line;
        ASSERT_TRUE(index >= 0 && index < 4) << line;
        const std::vector<uint8_t> shot = ffmpeg_rgb(file), frame = ffmpeg_rgb(clips[index], sought[index]);
        ASSERT_FALSE(frame.empty());
        ASSERT_EQ(frame.size(), shot.size()) << file;
        EXPECT_GE(engine_test::psnr(shot.data(), frame.data(), frame.size()), 30.0) << file;
    }

    EXPECT_EQ(0, wall.terminate()) << wall.output();
    EXPECT_NE(std::string::npos, wall.output().find("bye\n"));
}

// The file-end callback comes on each channel's presentation thread; the wall hands it to its
// GUI thread, which reports it.
TEST_F(QtWall, ReportsTheEndOfEachChannelsClip) {
    const std::string program = kExamples + "/qt_wall/qt_wall";
    if (!exists(program)) GTEST_SKIP() << "qt_wall was not built (Qt 5 Widgets not installed)";
    const std::string clip = make_clip(dir_, "short.mp4", "testsrc=size=160x120:rate=25:duration=1", false);
    ASSERT_FALSE(clip.empty());

    HostProcess wall({program, clip}, env_);
    ASSERT_TRUE(wall.wait_ready()) << wall.output();
    std::vector<bool> ended(4, false);
    for (int i = 0; i < 4; ++i) {
        const std::string line = wall.expect("end channel ");
        ASSERT_FALSE(line.empty()) << wall.output();
        const size_t index = std::stoul(line.substr(12));
        ASSERT_LT(index, ended.size()) << line;
        EXPECT_FALSE(ended[index]) << "twice: " << line;
        ended[index] = true;
    }
    EXPECT_EQ(0, wall.terminate()) << wall.output();
}

// One channel: the picture, Pause and Step, SIGTERM.
TEST_F(GtkHost, PausesStepsAndQuitsOnSigterm) {
    const std::string program = kExamples + "/gtk_host/gtk_host";
    if (!exists(program)) GTEST_SKIP() << "gtk_host was not built (GTK 3 not installed)";
    const std::string clip = make_clip(dir_, "c.mp4", "testsrc2=size=320x240:rate=25:duration=20", false);
    ASSERT_FALSE(clip.empty());

    HostProcess host({program, clip}, env_);
    ASSERT_TRUE(host.wait_ready()) << host.output();
    ASSERT_EQ(1u, host.channel_windows.size()) << host.output();
    const uint32_t video = host.channel_windows[0];

    click_control(host, "pause");
    const long paused = frame_of(host.expect("pause frame "));
    ASSERT_GE(paused, 0) << host.output();
    EXPECT_GE(window_psnr(video, clip, paused), kMinWindowPsnr) << "paused at " << paused;

    click_control(host, "step");
    const long stepped = frame_of(host.expect("step frame "));
    EXPECT_EQ(paused + 1, stepped) << host.output();
    EXPECT_GE(window_psnr(video, clip, stepped), kMinWindowPsnr) << "stepped to " << stepped;

    EXPECT_EQ(0, host.terminate()) << host.output();
    EXPECT_NE(std::string::npos, host.output().find("bye\n"));
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    alarm(170);  // a hang fails the run instead of stalling CI
    const int failed = RUN_ALL_TESTS();
    // ctest's SKIP_RETURN_CODE: a host whose toolkit is missing.
    if (failed == 0 && ::testing::UnitTest::GetInstance()->skipped_test_count() > 0) return 77;
    return failed;
}
