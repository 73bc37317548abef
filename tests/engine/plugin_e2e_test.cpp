// End to end: the plug-in (libplayplugin.so) in front of the engine, driven through the
// host interface, and playhost driving both as a host program.
#include <gtest/gtest.h>
#include <playplugin.h>
#include <turbojpeg.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "engine_test_util.h"
#include "playhost_child.h"

using namespace enginetest;

namespace {

// Filled by the callbacks on the plug-in's threads and read by the test. mu guards stamps and
// last, while ends is atomic so that it can be polled without the lock.
struct Host {
    std::mutex mu;
    std::vector<int32_t> stamps;
    std::vector<uint8_t> last;
    std::atomic<int> ends{0};
};

// Copies the picture, so a test can compare its bytes after the callback has returned. One stamp
// is added per picture, which makes the size of stamps the number shown.
void on_display(int64_t, DisplayFrameInfo* info, void* user) {
    auto* host = static_cast<Host*>(user);
    std::lock_guard<std::mutex> lock(host->mu);
    host->stamps.push_back(info->stamp);
    host->last.assign(info->buffer, info->buffer + info->size);
}

void on_end(int64_t, void* user) { static_cast<Host*>(user)->ends.fetch_add(1); }

// Counts only the time slept, so a slow predicate stretches the wait, and looks once more after
// the last sleep. Many predicates call shown(), which locks host.mu: never poll while holding that
// lock.
bool poll(const std::function<bool()>& pred, int ms = 20000) {
    for (int waited = 0; waited < ms; waited += 5) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

class Plugin : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, Play_Init());
        h = Play_GetPlayHandle();
        ASSERT_NE(nullptr, h);
        // Success is 1 for this call, where the other setters used here return 0.
        ASSERT_EQ(1, Play_SetDisPlayInfoCallback(h, on_display, &host));
    }
    void TearDown() override {
        // The channel is stopped and freed while host still exists, since the callbacks hold its
        // address. The results are ignored because a test may have stopped the channel already.
        Play_Stop(h);
        Play_FreePlayHandle(h);
        Play_Fini();
    }
    // Takes host.mu, which is not recursive, so a caller that already holds it would deadlock.
    size_t shown() {
        std::lock_guard<std::mutex> lock(host.mu);
        return host.stamps.size();
    }
    PLAY_HANDLE h = nullptr;
    Host host;
};

TEST_F(Plugin, FilePlaysEveryFrameInOrderAndTotalsAgreeWithFfprobe) {
    for (const char* name : {"h264.mp4", "hevc.mkv", "raw.h264"}) {
        SCOPED_TRACE(name);
        const std::string path = clip(name);
        const ProbeFacts facts = ffprobe(path);
        ASSERT_EQ(0, Play_OpenFile(h, path.c_str())) << Play_GetLastError(h);
        ASSERT_EQ(0, Play_SetFileEndCallback(h, on_end, &host));
        // The total is polled because it need not be complete when the open returns.
        EXPECT_TRUE(poll([&] { return Play_GetFileTotalFrames(h) == facts.frames; }));
        EXPECT_EQ(facts.rate, Play_GetCurrentFrameRate(h));
        // Where ffprobe gives no duration there is nothing to compare with. Otherwise the
        // plug-in's whole seconds must be the rounded value: 1.96 becomes 2.
        if (facts.duration > 0) {
            EXPECT_EQ(static_cast<uint64_t>(std::lround(facts.duration)), Play_GetFileTime(h));
        }
        ASSERT_EQ(0, Play_Play(h, nullptr));
        for (int i = 0; i < 4; ++i) ASSERT_EQ(0, Play_Fast(h));
        ASSERT_TRUE(poll([&] { return host.ends.load() == 1; }));
        {
            std::lock_guard<std::mutex> lock(host.mu);
            ASSERT_EQ(facts.frames, host.stamps.size());
            // The clips run at 25 frames a second, so frame i is due at i * 40 ms and the last of
            // 50 at 1960. Comparing by position also catches a frame out of order.
            for (size_t i = 0; i < host.stamps.size(); ++i) EXPECT_EQ(static_cast<int32_t>(i * 40), host.stamps[i]);
            host.stamps.clear();
        }
        ASSERT_EQ(0, Play_Stop(h));
        // Reset only after Play_Stop, so that an end of this clip cannot be counted for the next.
        host.ends.store(0);
    }
}

// The usual way a host loops a clip: stop, open and play again from the file-end callback.
struct Looper {
    // Shared between the test and the callback, which gets its address as the user value, so it
    // must live until the channel is stopped.
    PLAY_HANDLE h = nullptr;
    std::string path;
    Host* host = nullptr;
    std::atomic<int> failed{0};
    static constexpr int kPasses = 3;
};

void loop_on_end(int64_t, void* user) {
    auto* l = static_cast<Looper*>(user);
    // With three passes the first end counts 1 and the second 2, and each starts the clip again;
    // the third makes 3 and returns, leaving the channel for the test to stop.
    if (l->host->ends.fetch_add(1) + 1 >= Looper::kPasses) return;
    // Runs inside the channel's own file-end callback, so Play_Stop must return here without
    // waiting for that callback to finish. The order is stop, open, register, play; the first call
    // that fails skips the rest and is counted once.
    if (Play_Stop(l->h) != 0 || Play_OpenFile(l->h, l->path.c_str()) != 0 ||
        Play_SetFileEndCallback(l->h, loop_on_end, l) != 0 || Play_Play(l->h, nullptr) != 0)
        l->failed.fetch_add(1);
    for (int i = 0; i < 4; ++i)
        if (Play_Fast(l->h) != 0) l->failed.fetch_add(1);
}

TEST_F(Plugin, LoopsAClipFromTheFileEndCallback) {
    Looper looper;
    looper.h = h;
    looper.path = clip("h264.mp4");
    looper.host = &host;
    ASSERT_EQ(0, Play_OpenFile(h, looper.path.c_str()));
    ASSERT_EQ(0, Play_SetFileEndCallback(h, loop_on_end, &looper));
    ASSERT_EQ(0, Play_Play(h, nullptr));
    for (int i = 0; i < 4; ++i) ASSERT_EQ(0, Play_Fast(h));
    // A failure ends the wait too, as no further end would come after it.
    ASSERT_TRUE(poll([&] { return host.ends.load() == Looper::kPasses || looper.failed.load() > 0; }));
    EXPECT_EQ(0, looper.failed.load()) << Play_GetLastError(h);
    // Three passes of 50 frames make 150, so none is lost or shown twice where one pass joins the
    // next.
    EXPECT_EQ(static_cast<size_t>(50 * Looper::kPasses), shown());
    // looper is a local variable, so the channel is stopped before it goes out of scope.
    ASSERT_EQ(0, Play_Stop(h));
}

TEST_F(Plugin, SeekAndStepBackLandOnTheAskedFrame) {
    const std::string path = clip("h264.mp4");
    ASSERT_EQ(0, Play_OpenFile(h, path.c_str()));
    ASSERT_EQ(0, Play_Play(h, nullptr));
    // Paused, so that only the seeks and the step below change the current frame.
    ASSERT_EQ(0, Play_Pause(h, 1));
    ASSERT_TRUE(poll([&] { return Play_GetFileTotalFrames(h) == 50; }));
    // One seek forwards and one backwards. The picture is compared right after the call, which
    // therefore has to have shown it before returning.
    for (uint32_t n : {37u, 12u}) {
        ASSERT_EQ(0, Play_SetFileCurrentFrame(h, n));
        EXPECT_EQ(n, Play_GetFileCurrentFrame(h));
        std::lock_guard<std::mutex> lock(host.mu);
        EXPECT_TRUE(host.last == ffmpeg_frame(path, n)) << "frame " << n;
    }
    // Step back needs the index; the plug-in learns of it through the file-index report.
    ASSERT_TRUE(poll([&] { return Play_FileOneByOneBack(h) == 0; }, 5000));
    EXPECT_EQ(11u, Play_GetFileCurrentFrame(h));
    std::lock_guard<std::mutex> lock(host.mu);
    EXPECT_TRUE(host.last == ffmpeg_frame(path, 11));
}

TEST_F(Plugin, StreamInOddBlocksPlaysToTheEndWithBackpressure) {
    const std::vector<uint8_t> bytes = read_file(clip("h264.ts"));
    ASSERT_EQ(0, Play_SetStreamOpenMode(h, 1));
    // Small next to the blocks of up to 4093 bytes fed below, so that the buffer fills and refuses
    // some of them.
    ASSERT_EQ(0, Play_OpenStream(h, nullptr, 0, 8192));
    ASSERT_EQ(0, Play_SetFileEndCallback(h, on_end, &host));
    ASSERT_EQ(0, Play_Play(h, nullptr));
    for (int i = 0; i < 4; ++i) ASSERT_EQ(0, Play_Fast(h));
    size_t offset = 0, refused = 0, turn = 0;
    // Sizes that cut across the 188-byte TS packets, so a packet may arrive in several pieces.
    const size_t blocks[] = {1, 997, 13, 4093, 188};
    while (offset < bytes.size()) {
        // turn moves on even after a refusal, so the retry starts at the same offset but with the
        // next size. No byte is skipped or sent twice.
        const size_t n = std::min(blocks[turn++ % 5], bytes.size() - offset);
        if (Play_InputStreamData(h, const_cast<uint8_t*>(bytes.data() + offset), n) == 0) {
            offset += n;
            continue;
        }
        // Allows about 100 seconds of refusals in total, at 1 ms each, before the stream counts as
        // stuck.
        ASSERT_LT(++refused, 100000u) << "the stream stopped draining";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A null block of length 0 marks the end of the stream; the file-end callback is awaited only
    // after it.
    ASSERT_EQ(0, Play_InputStreamData(h, nullptr, 0));
    ASSERT_TRUE(poll([&] { return host.ends.load() == 1; }));
    // Without at least one refusal the test would not have reached a full buffer at all.
    EXPECT_GT(refused, 0u);
    EXPECT_EQ(50u, shown());
}

// Through the plug-in: containers beside TS play pushed; the MP4 with its index at the end
// is refused with the library's own code, which the host reads by its name.
TEST_F(Plugin, StreamContainersPlayOrAreRefusedWithTheirCode) {
    const struct {
        const char* clip;
        int32_t refusal;  // 0: plays to the end
    } rows[] = {{"long.flv", 0}, {"long_frag.mp4", 0}, {"long.mkv", 0}, {"long_index_last.mp4", PLAYLIB_ERR_STREAM_FORMAT}};
    for (const auto& row : rows) {
        const std::vector<uint8_t> bytes = read_file(clip(row.clip));
        {
            std::lock_guard<std::mutex> lock(host.mu);
            // All rows share one fixture, so the pictures of the row before must not be counted in
            // this one.
            host.stamps.clear();
        }
        host.ends = 0;
        ASSERT_EQ(0, Play_SetStreamOpenMode(h, 1));
        ASSERT_EQ(0, Play_OpenStream(h, nullptr, 0, 16384));
        ASSERT_EQ(0, Play_SetFileEndCallback(h, on_end, &host));
        ASSERT_EQ(0, Play_Play(h, nullptr));
        for (int i = 0; i < 4; ++i) ASSERT_EQ(0, Play_Fast(h));
        size_t offset = 0;
        int32_t code = 0;
        // tries counts only the refusals for a full buffer. If they run out, code stays 0 and the
        // missing pictures fail the check at the end of the row.
        for (int tries = 0; offset < bytes.size() && tries < 20000;) {
            const size_t n = std::min<size_t>(4000, bytes.size() - offset);
            if (Play_InputStreamData(h, const_cast<uint8_t*>(bytes.data() + offset), n) == 0) {
                offset += n;
                continue;
            }
            const int32_t error = Play_GetLastError(h);
            // A full buffer is worth another try; any other error is the refusal itself and ends
            // the feeding.
            if (error != PLAYLIB_ERR_BUFFER_FULL) {
                code = error;
                break;
            }
            ++tries;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_STREQ(play_error_name(row.refusal), play_error_name(code)) << row.clip;
        // Even after a refusal the end of the stream must be accepted and the file-end callback
        // must come, with no picture shown.
        ASSERT_EQ(0, Play_InputStreamData(h, nullptr, 0));
        ASSERT_TRUE(poll([&] { return host.ends.load() == 1; })) << row.clip;
        EXPECT_EQ(row.refusal ? 0u : ffprobe(clip(row.clip)).frames, shown()) << row.clip;
        ASSERT_EQ(0, Play_Stop(h));
    }
}

TEST_F(Plugin, GarbageStreamNeitherCrashesNorHangs) {
    // A fixed seed gives the same junk in each run, so a failure can be repeated.
    std::mt19937 rng(99);
    // 262144 bytes, four times the stream buffer, so feeding can finish only if the engine keeps
    // taking junk out.
    std::vector<uint8_t> junk(256 << 10);
    for (auto& b : junk) b = static_cast<uint8_t>(rng());
    ASSERT_EQ(0, Play_SetStreamOpenMode(h, 0));
    ASSERT_EQ(0, Play_OpenStream(h, nullptr, 0, 65536));
    ASSERT_EQ(0, Play_SetFileEndCallback(h, on_end, &host));
    ASSERT_EQ(0, Play_Play(h, nullptr));
    size_t offset = 0;
    int tries = 0;
    while (offset < junk.size()) {
        const size_t n = std::min<size_t>(5000, junk.size() - offset);
        if (Play_InputStreamData(h, junk.data() + offset, n) == 0) {
            offset += n;
        } else {
            ASSERT_LT(++tries, 20000) << "the stream stopped draining";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ASSERT_EQ(0, Play_InputStreamData(h, nullptr, 0));
    EXPECT_TRUE(poll([&] { return host.ends.load() == 1; }));
    EXPECT_EQ(0u, shown());
}

// A file whose audio track the engine cannot decode (AAC relabelled as MPEG-H 3D audio, which
// FFmpeg demuxes but does not decode): the host's sound calls fail with the decoder code, the
// sound status stays off, and the pictures play.
TEST_F(Plugin, SoundOnAnUndecodableTrackFailsWithTheDecoderCode) {
    const std::string path = out_dir() + "/mha.mp4";
    ASSERT_EQ(0, std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=1 "
                              "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 -pix_fmt yuv420p "
                              "-c:v libx264 -c:a aac -shortest " + path).c_str()));
    std::vector<uint8_t> bytes = read_file(path);
    std::string text(bytes.begin(), bytes.end());
    // Each name is replaced by one of the same four bytes' length, which keeps the sizes and
    // offsets inside the MP4 valid. esds holds the AAC set-up data, so it is renamed along with
    // the track type.
    for (const auto& [from, to] : {std::pair<const char*, const char*>{"mp4a", "mha1"}, {"esds", "xsds"}}) {
        const size_t at = text.find(from);
        ASSERT_NE(std::string::npos, at) << from;
        text.replace(at, 4, to);
    }
    {
        // The block closes the stream, so the whole file is written before the plug-in opens it.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    ASSERT_EQ(0, Play_OpenFile(h, path.c_str())) << Play_GetLastError(h);
    EXPECT_EQ(-1, Play_PlaySound(h));
    EXPECT_EQ(PLAYLIB_ERR_DECODER, Play_GetLastError(h));
    EXPECT_EQ(-1, Play_PlaySoundShare(h));
    EXPECT_EQ(PLAYLIB_ERR_DECODER, Play_GetLastError(h));
    EXPECT_EQ(0, Play_GetSoundStatus(h));
    ASSERT_EQ(0, Play_Play(h, nullptr));
    EXPECT_TRUE(poll([&] { return shown() >= 5; }));
}

// A disk that fills up while a picture is written: the job reports the failure and no file,
// whole or cut short, is left in the folder under any name. Afterwards pictures are written.
struct SnapDone {
    std::mutex mu;
    std::vector<int32_t> codes;
};

void on_snap(int64_t, const char*, int32_t code, SnapParam*, void* user) {
    auto* done = static_cast<SnapDone*>(user);
    std::lock_guard<std::mutex> lock(done->mu);
    done->codes.push_back(code);
}

class FullDisk : public Plugin, public ::testing::WithParamInterface<int32_t> {};

TEST_P(FullDisk, FailedPictureLeavesNoFile) {
    namespace fs = std::filesystem;
    const int32_t mode = GetParam();
    // The process id keeps runs side by side out of each other's folder, and what an earlier run
    // left is removed, since the test counts the files.
    const std::string dir = out_dir() + "/full-" + std::to_string(getpid());
    fs::remove_all(dir);
    fs::create_directories(dir);
    ASSERT_EQ(0, Play_OpenFile(h, clip("long.ts").c_str()));
    ASSERT_EQ(0, Play_Play(h, nullptr));
    ASSERT_TRUE(poll([&] { return shown() > 0; }));
    if (mode != 2) {
        ASSERT_EQ(0, Play_Pause(h, 1));  // frame mode takes what the display shows
    }
    SnapParam p{};
    p.format = 1;  // BMP: 57 kB, cut short by the limit below
    p.mode = mode;
    p.count = 1;
    std::snprintf(p.folder, sizeof p.folder, "%s/", dir.c_str());
    std::snprintf(p.prefix, sizeof p.prefix, "shot");
    auto take = [&](SnapDone& done) {
        const int32_t started = Play_StartSnapShot(h, &p, on_snap, &done);
        // In mode 0 the start call's own result is left open, and the code passed to the callback
        // decides.
        if (mode != 0) {
            EXPECT_EQ(0, started);
        }
        EXPECT_TRUE(poll([&] {
            std::lock_guard<std::mutex> lock(done.mu);
            return !done.codes.empty();
        }));
        // Stopped before the result is read, so that no callback is left to use done when the
        // caller drops it.
        Play_StopSnapShot(h);
        std::lock_guard<std::mutex> lock(done.mu);
        // The made-up code means that no callback came; the poll above has then already failed the
        // test.
        return done.codes.empty() ? -12345 : done.codes[0];
    };

    // The host owns the process: a file-size limit stands in for the full disk.
    rlimit old{};
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
    // By default SIGXFSZ ends the process. Ignored, it lets the write past the limit fail with an
    // error that the plug-in can report.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered, so the old value can be set again without privileges. At
    // 4096 bytes the header and a few rows fit, not the picture.
    small.rlim_cur = 4096;
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
    SnapDone failed;
    const int32_t code = take(failed);
    // Put back straight after the snapshot, as the limit holds for every file this process writes.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_NE(0, code);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
    // gtest evaluates the message only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(left.empty()) << left.size() << " files left, the first " << left.front();

    // The same request without the limit must succeed, which shows that the limit caused the
    // failure and that the channel still takes snapshots after it.
    SnapDone good;
    EXPECT_EQ(0, take(good));
    left.clear();
    for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
    ASSERT_EQ(1u, left.size());
    EXPECT_EQ(".bmp", fs::path(left[0]).extension().string()) << left[0];
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Modes, FullDisk, ::testing::Values(0, 1, 2), [](const ::testing::TestParamInfo<int32_t>& i) {
    return std::string(i.param == 0 ? "single" : i.param == 1 ? "burst" : "frames");
});

// ---- playhost -------------------------------------------------------------------------------

struct HostRun {
    int status;
    std::string out;
};

HostRun playhost(const std::string& args) {
    // Error output is joined to the normal output, so the tests can search both in one string.
    engine_test::CommandResult r = engine_test::run_command(playhosttest::playhost_command("", args) + " 2>&1");
    return {r.status, std::move(r.output)};
}

// "snapshot " is nine characters long, so the path starts at position 9. Lines that report a
// failed picture are left out.
std::vector<std::string> snapshot_paths(const std::string& out) {
    std::vector<std::string> paths;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("snapshot ", 0) == 0 && line.find(" failed") == std::string::npos) paths.push_back(line.substr(9));
    return paths;
}

// Width and height as the picture file itself says (JPEG by the decoder, BMP by its header).
std::pair<int, int> picture_size(const std::string& path) {
    const std::vector<uint8_t> b = read_file(path);
    // A BMP keeps width and height as little-endian numbers at bytes 18 and 22. The two low bytes
    // of each are read, enough for sizes up to 65535.
    if (b.size() > 26 && b[0] == 'B' && b[1] == 'M')
        return {b[18] | b[19] << 8, b[22] | b[23] << 8};
    int w = 0, h = 0, sub = 0, space = 0;
    tjhandle tj = tjInitDecompress();
    std::vector<uint8_t> rgb;
    if (tjDecompressHeader3(tj, b.data(), b.size(), &w, &h, &sub, &space) == 0) {
        rgb.resize(static_cast<size_t>(w) * h * 3);
        // The whole picture is decoded, not just its header, so damaged image data gives 0 by 0
        // and fails the comparison.
        if (tjDecompress2(tj, b.data(), b.size(), rgb.data(), w, 0, h, TJPF_RGB, 0) != 0) w = h = 0;
    }
    tjDestroy(tj);
    return {w, h};
}

struct SnapCase {
    const char* args;
    size_t pictures;
};

class PlayhostSnapshots : public ::testing::TestWithParam<SnapCase> {};

TEST_P(PlayhostSnapshots, WritePicturesThatDecodeToThePictureSize) {
    const std::string dir = out_dir() + "/snaps-" + std::to_string(getpid());
    ASSERT_EQ(0, std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()));
    const HostRun r = playhost(std::string(GetParam().args) + " --snap-dir " + dir + " --speed 2 play " + clip("h264.mp4"));
    ASSERT_EQ(0, r.status) << r.out;
    const std::vector<std::string> paths = snapshot_paths(r.out);
    EXPECT_EQ(GetParam().pictures, paths.size()) << r.out;
    for (const std::string& p : paths) {
        // rfind with position 0 matches only at the start, so 0 means that the path lies under the
        // asked folder.
        EXPECT_EQ(0u, p.rfind(dir, 0)) << p;
        EXPECT_EQ(std::make_pair(160, 120), picture_size(p)) << p;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, PlayhostSnapshots,
                         ::testing::Values(SnapCase{"--snap single", 1},
                                           SnapCase{"--snap burst --snap-count 3 --snap-interval 50", 3},
                                           SnapCase{"--snap frames --snap-count 4 --snap-format bmp", 4}),
                         [](const ::testing::TestParamInfo<SnapCase>& p) {
                             // The test's name is the word after "--snap ", which is seven
                             // characters long. In "--snap burst --snap-count 3" the next space is
                             // at 12, so 12 - 7 = 5 characters give "burst". With no further space
                             // find returns npos, and substr stops at the end of the text:
                             // "single".
                             return std::string(p.param.args).substr(7, std::string(p.param.args).find(' ', 7) - 7);
                         });

TEST(Playhost, StreamsAFileAndHonoursLimits) {
    HostRun r = playhost("--speed 4 --block 997 --buffer 8192 --zoom 0.25,0.25,0.5,0.5 stream " + clip("h264.ts"));
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("50 frames shown")) << r.out;
    // Ten frames are fewer than the clip has, so the run must end through the limit and name it as
    // the reason.
    r = playhost("--frames 10 play " + clip("hevc.mkv"));
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("frame limit")) << r.out;
}

TEST(Playhost, FailsClearlyOnWhatItCannotPlay) {
    const std::string text = out_dir() + "/not-a-video.txt";
    ASSERT_EQ(0, std::system(("echo hello > '" + text + "'").c_str()));
    // The statuses tell the causes apart: 2 a bad command line, 3 a plug-in that does not load, 4
    // a file that cannot be played, and 1 a stream refused after feeding had begun. The message is
    // matched as a part of the output.
    const struct {
        std::string args;
        int status;
        const char* message;
    } rows[] = {
        {"play /nonexistent/clip.mp4", 4, "no such file"},
        {"play " + text, 4, "cannot play"},
        {"--plugin /nonexistent/libplayplugin.so play " + clip("h264.mp4"), 3, "cannot load the plug-in"},
        {"--speed 9 play " + clip("h264.mp4"), 2, "--speed"},
        {"dance " + clip("h264.mp4"), 2, "expected"},
        {"--window 10x10 play " + clip("h264.mp4"), 2, "--window"},
        {"--colour 1,2,3 play " + clip("h264.mp4"), 2, "--colour"},
        {"--json play /nonexistent/clip.mp4", 4, "{\"type\":\"error\",\"message\":\"no such file"},
        {"wall " + clip("h264.mp4") + " " + text, 4, "cannot play"},
        {"--buffer 8192 stream " + clip("long_index_last.mp4"), 1, "stopped taking stream data (error 24)"},
    };
    for (const auto& row : rows) {
        const HostRun r = playhost(row.args);
        EXPECT_EQ(row.status, r.status) << row.args << "\n" << r.out;
        EXPECT_NE(std::string::npos, r.out.find(row.message)) << row.args << "\n" << r.out;
    }
}

TEST(Playhost, HelpListsTheExitStatusesAndCommands) {
    const HostRun r = playhost("--help");
    EXPECT_EQ(0, r.status) << r.out;
    // The leading spaces tie each status to its own line in the list, so that a digit elsewhere in
    // the help does not match.
    for (const char* part : {"exit status:", "  0  played", "  2  the command line", "  5  the display",
                             "seek F", "frame N", "snap", "quit", "--json", "--window WxH", "--wid ID", "wall FILE..."})
        EXPECT_NE(std::string::npos, r.out.find(part)) << part;
}

}  // namespace
