// Snapshot jobs under load, for ThreadSanitizer: a burst on its worker while the library's
// display pump feeds the same channel, frame-mode jobs on other channels' pumps, host
// threads calling exports meanwhile; then everything is stopped and freed.
#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "snap_support.h"

using namespace snaptest;

namespace {

struct DisplayCounter {
    static void callback(int64_t, DisplayFrameInfo* info, void* user) {
        auto* self = static_cast<DisplayCounter*>(user);
        if (info && info->buffer) self->frames.fetch_add(1, std::memory_order_relaxed);
    }
    std::atomic<int> frames{0};
};

// A second channel, opened and playing, with its own display counter.
struct Channel {
    Channel() {
        h = Play_GetPlayHandle();
        EXPECT_EQ(Play_SetDisPlayInfoCallback(h, &DisplayCounter::callback, &display), 1);
        EXPECT_EQ(Play_OpenStream(h, nullptr, 0, 409600), 0);
        EXPECT_EQ(Play_Play(h, nullptr), 0);
        DblCall c{};
        const size_t n = dbl_call_count("open_stream");
        EXPECT_TRUE(dbl_find_call("open_stream", static_cast<int>(n - 1), &c));
        port = static_cast<int32_t>(c.args[0]);
    }
    ~Channel() {
        dbl_stop_display_pump(port);
        Play_StopSnapShot(h);
        Play_FreePlayHandle(h);
    }
    PLAY_HANDLE h = nullptr;
    int32_t port = -1;
    DisplayCounter display;
    Recorder rec;
};

// Calls harmless exports on one channel until told to stop (one host thread per channel).
class HostCalls {
public:
    HostCalls(PLAY_HANDLE h, DisplayCounter* display)
        : m_thread([this, h, display] {
              ZoomRect whole{0, 0, 1, 1, 1, 0, {0, 0}};
              while (!m_stop.load()) {
                  int32_t w = 0, hh = 0;
                  Play_GetPictureSize(h, &w, &hh);
                  Play_SetDisplayZoom(h, &whole);
                  Play_SetDisPlayInfoCallback(h, &DisplayCounter::callback, display);
                  Play_RefreshPlay(h);
                  Play_GetLastError(h);
                  m_rounds.fetch_add(1);
                  std::this_thread::yield();
              }
          }) {}
    ~HostCalls() { join(); }
    void join() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    int rounds() const { return m_rounds.load(); }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_rounds{0};
    std::thread m_thread;
};

class Concurrency : public harness::PluginTest {
protected:
    ScratchDir dir;
};

TEST_F(Concurrency, BurstBesideDisplayPumpsFrameJobsAndHostCalls) {
    // Channel A: the fixture's; its pump feeds the host's display-info callback while its
    // burst runs on the worker.
    DisplayCounter display_a;
    Recorder rec_a;
    ASSERT_EQ(Play_SetDisPlayInfoCallback(h, &DisplayCounter::callback, &display_a), 1);
    play_stream();
    Channel b;
    dbl_start_display_pump(port, 1, 32, 32);
    dbl_start_display_pump(b.port, 1, 32, 32);

    constexpr int kBurstPictures = 20, kFramePictures = 10;
    SnapParam pa = make_param(kBurst, kJpeg, kBurstPictures, 1, dir / "a", "a");
    ASSERT_EQ(Play_StartSnapShot(h, &pa, &Recorder::callback, &rec_a), 0);
    SnapParam pb = make_param(kFrames, kJpeg, kFramePictures, 0, dir / "b", "b");
    ASSERT_EQ(Play_StartSnapShot(b.h, &pb, &Recorder::callback, &b.rec), 0);
    {
        HostCalls calls_a(h, &display_a), calls_b(b.h, &b.display);
        ASSERT_TRUE(rec_a.wait_for(kBurstPictures, 30000));
        ASSERT_TRUE(b.rec.wait_for(kFramePictures, 30000));
        calls_a.join();
        calls_b.join();
        EXPECT_GT(calls_a.rounds(), 0);
        EXPECT_GT(calls_b.rounds(), 0);
    }
    // The burst ends by itself; its pictures are all there and all distinct.
    ASSERT_TRUE(wait_idle(h));
    const auto shots_a = rec_a.shots();
    ASSERT_EQ(shots_a.size(), size_t{kBurstPictures});
    std::set<std::string> paths;
    for (const Shot& s : shots_a) {
        EXPECT_EQ(s.code, 0) << s.path;
        EXPECT_TRUE(s.file_existed) << s.path;
        paths.insert(s.path);
    }
    EXPECT_EQ(paths.size(), size_t{kBurstPictures});
    // The frame job took its frames in order and then stopped taking pictures.
    const auto shots_b = b.rec.shots();
    ASSERT_EQ(shots_b.size(), size_t{kFramePictures});
    for (int k = 0; k < kFramePictures; ++k) {
        EXPECT_EQ(shots_b[k].copy.count, kFramePictures - (k + 1));
        EXPECT_EQ(shots_b[k].code, 0);
    }
    const int pumped_a = dbl_stop_display_pump(port);
    const int pumped_b = dbl_stop_display_pump(b.port);
    EXPECT_GT(pumped_a, 0);
    EXPECT_GE(pumped_b, kFramePictures);
    EXPECT_GT(display_a.frames.load(), 0) << "A's frames kept reaching the host meanwhile";
    EXPECT_EQ(b.rec.size(), size_t{kFramePictures});

    EXPECT_EQ(Play_StopSnapShot(h), 0);
    EXPECT_EQ(Play_StopSnapShot(b.h), 0);
}

TEST_F(Concurrency, FrameCapturesOfTwoChannelsTakeTurns) {
    play_stream();
    Channel b, c;
    std::atomic<int> inside{0}, overlaps{0};
    auto hook = [&](const Shot&) {
        if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        inside.fetch_sub(1);
    };
    b.rec.set_hook(hook);
    c.rec.set_hook(hook);
    constexpr int kPictures = 15;
    SnapParam pb = make_param(kFrames, kJpeg, kPictures, 0, dir / "b", "b");
    SnapParam pc = make_param(kFrames, kBmp, kPictures, 0, dir / "c", "c");
    ASSERT_EQ(Play_StartSnapShot(b.h, &pb, &Recorder::callback, &b.rec), 0);
    ASSERT_EQ(Play_StartSnapShot(c.h, &pc, &Recorder::callback, &c.rec), 0);
    // A JPEG burst on the fixture's channel contends for the same global capture lock.
    Recorder rec_a;
    SnapParam pa = make_param(kBurst, kJpeg, 10, 0, dir / "a", "a");
    ASSERT_EQ(Play_StartSnapShot(h, &pa, &Recorder::callback, &rec_a), 0);
    dbl_start_display_pump(b.port, 1, 16, 16);
    dbl_start_display_pump(c.port, 1, 16, 16);
    ASSERT_TRUE(b.rec.wait_for(kPictures, 30000));
    ASSERT_TRUE(c.rec.wait_for(kPictures, 30000));
    ASSERT_TRUE(rec_a.wait_for(10, 30000));
    dbl_stop_display_pump(b.port);
    dbl_stop_display_pump(c.port);
    EXPECT_EQ(Play_StopSnapShot(h), 0);  // joins the burst before its recorder goes
    EXPECT_EQ(overlaps.load(), 0) << "two frame captures ran at once";
    EXPECT_EQ(b.rec.size(), size_t{kPictures});
    EXPECT_EQ(c.rec.size(), size_t{kPictures});
}

TEST_F(Concurrency, StartsOverACaptureStillArmedWhileFramesArrive) {
    // After a frame job has used up its count, capture stays armed and every displayed frame
    // still looks at the job's record, while the host's next starts overwrite that record.
    Channel b;
    // Frames keep arriving while each job runs its callback.
    b.rec.set_hook([](const Shot&) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
    int frame_jobs = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const int32_t mode = round % 2 ? kSingle : kFrames;
        SnapParam p = make_param(mode, round % 3 ? kJpeg : kBmp, 1, 0, dir / "b", "b");
        ASSERT_EQ(Play_StartSnapShot(b.h, &p, &Recorder::callback, &b.rec), 0);
        if (round == 0) dbl_start_display_pump(b.port, 0, 16, 16);  // armed from the start
        if (mode == kFrames) ++frame_jobs;
        // A frame job ends with its one frame; a single shot is over when the start returns.
        ASSERT_TRUE(b.rec.wait_for(static_cast<size_t>(round + 1)));
    }
    dbl_stop_display_pump(b.port);
    const auto shots = b.rec.shots();
    ASSERT_EQ(shots.size(), 20u);
    for (const Shot& s : shots) EXPECT_EQ(s.code, 0) << s.path;
    EXPECT_EQ(dbl_call_count("convert_to_jpeg_file") + dbl_call_count("convert_to_bmp_file"),
              static_cast<size_t>(frame_jobs));
    EXPECT_EQ(b.display.frames.load(), 0) << "armed throughout";
}

TEST_F(Concurrency, StoppingAndFreeingWhileJobsRun) {
    // Stops land mid-job: the burst in its interval wait, the frame job mid-stream.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        auto b = std::make_unique<Channel>();
        SnapParam pb = make_param(kFrames, kJpeg, 1000, 0, dir / "b", "b");
        ASSERT_EQ(Play_StartSnapShot(b->h, &pb, &Recorder::callback, &b->rec), 0);
        dbl_start_display_pump(b->port, 1, 16, 16);
        PLAY_HANDLE a = Play_GetPlayHandle();
        ASSERT_EQ(Play_OpenStream(a, nullptr, 0, 409600), 0);
        ASSERT_EQ(Play_Play(a, nullptr), 0);
        Recorder rec_a;
        SnapParam pa = make_param(kBurst, kBmp, 1000, 2, dir / "a", "a");
        ASSERT_EQ(Play_StartSnapShot(a, &pa, &Recorder::callback, &rec_a), 0);
        ASSERT_TRUE(rec_a.wait_for(2));
        ASSERT_TRUE(b->rec.wait_for(2));
        // The host stops the job, and frees the burst's channel without stopping it first.
        EXPECT_EQ(Play_StopSnapShot(b->h), 0);
        const size_t b_shots = b->rec.size();
        EXPECT_EQ(Play_FreePlayHandle(a), 0);
        const size_t a_shots = rec_a.size();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(rec_a.size(), a_shots) << "no picture after the free";
        EXPECT_EQ(b->rec.size(), b_shots) << "no frame after the stop";
        b.reset();  // stops its pump, then frees
    }
}

}  // namespace

HARNESS_MAIN(120)
