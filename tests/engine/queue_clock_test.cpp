// The engine's frame queues and play clock as units (their sources are linked in).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "src/port/clock.h"
#include "src/port/frame_queue.h"

namespace {

using playsdk::FrameQueue;
using playsdk::PlayClock;

struct Block {
    std::vector<uint8_t> data;
    int tag = 0;
};

TEST(FrameQueue, KeepsOrderAcrossTheRingAndDropsOlderGenerations) {
    FrameQueue<std::shared_ptr<int>> q(3);
    uint64_t gen = 1;
    int next = 0, expect = 0;
    // More entries than slots pass through, with the ring's start anywhere.
    for (int round = 0; round < 10; ++round) {
        while (!q.full()) {
            auto item = std::make_shared<int>(next++);
            q.push(item, gen);
            EXPECT_EQ(nullptr, item);  // taken, not copied
        }
        std::shared_ptr<int> out;
        q.pop_into(out);
        EXPECT_EQ(expect++, *out);
    }
    // A new generation: the older entries go unseen, the newer stay.
    auto fresh = std::make_shared<int>(-1);
    q.pop();
    q.push(fresh, gen + 1);
    EXPECT_TRUE(q.drop_stale(gen + 1));
    ASSERT_EQ(1u, q.size());
    EXPECT_EQ(-1, *q.front());
    EXPECT_FALSE(q.drop_stale(gen + 1));
    std::weak_ptr<int> watch = q.front();
    q.clear();
    EXPECT_TRUE(watch.expired());  // a frame leaving the queue is let go of
    EXPECT_TRUE(q.empty());
}

TEST(FrameQueue, SoundBuffersGoBackToTheDecoder) {
    FrameQueue<Block> q(2);
    Block decoded, played;
    int allocations = 0;
    for (int round = 0; round < 20; ++round) {
        if (decoded.data.capacity() < 4096) ++allocations;  // the decoder needs a new buffer
        decoded.data.resize(4096);
        decoded.tag = round;
        q.push(decoded, 7);
        if (round % 2 == 1) {  // the presenter lags one block behind every other round
            q.pop_into(played);
            q.pop_into(played);
            EXPECT_EQ(round, played.tag);
        }
    }
    // One buffer for each place a block can be: the decoder, two slots, the presenter.
    EXPECT_LE(allocations, 4);
}

struct DueCase {
    int level;
    int64_t pts_ms;
    double wall_ms;  // after the anchor
};

TEST(PlayClock, TimestampsAreDueAtTheirTimeOverTheSpeed) {
    const DueCase cases[] = {{0, 1000, 1000}, {1, 1000, 500}, {4, 1600, 100}, {-1, 40, 80}, {-4, 40, 640}, {0, 0, 0}};
    const auto t0 = PlayClock::Steady::now();
    for (const DueCase& c : cases) {
        PlayClock clock;
        ASSERT_TRUE(clock.set_speed_level(c.level));
        EXPECT_FALSE(clock.valid());
        clock.anchor(0, t0);
        EXPECT_TRUE(clock.valid());
        const double due = std::chrono::duration<double, std::milli>(clock.due(c.pts_ms) - t0).count();
        EXPECT_NEAR(c.wall_ms, due, 0.01) << "level " << c.level << " pts " << c.pts_ms;
        const auto at = t0 + std::chrono::duration_cast<PlayClock::Steady::duration>(
                                 std::chrono::duration<double, std::milli>(c.wall_ms));
        EXPECT_NEAR(static_cast<double>(c.pts_ms), static_cast<double>(clock.media_ms(at)), 1.0);
    }
}

TEST(PlayClock, SpeedStaysWithinItsLevelsAndDropsTheAnchor) {
    PlayClock clock;
    clock.anchor(0, PlayClock::Steady::now());
    EXPECT_FALSE(clock.set_speed_level(PlayClock::kSpeedLevels + 1));
    EXPECT_TRUE(clock.valid());
    EXPECT_FALSE(clock.set_speed_level(-PlayClock::kSpeedLevels - 1));
    EXPECT_TRUE(clock.set_speed_level(PlayClock::kSpeedLevels));
    EXPECT_FALSE(clock.valid());
    EXPECT_EQ(16.0, clock.speed());
}

TEST(PlayClock, AJumpIsABackStepOrMoreThanTheLimit) {
    EXPECT_EQ(1000, PlayClock::jump_limit_ms(25));    // a second at least
    EXPECT_EQ(4000, PlayClock::jump_limit_ms(1));     // four frame durations
    EXPECT_EQ(10000, PlayClock::jump_limit_ms(0.1));  // an absurd rate: 2.5 s a frame
    PlayClock clock;
    clock.presented(5000);
    const struct {
        int64_t pts;
        bool jump;
    } steps[] = {{5040, false}, {6000, false}, {6001, true}, {4999, true}, {5000, false}};
    for (const auto& s : steps) EXPECT_EQ(s.jump, clock.is_jump(s.pts, 1000)) << s.pts;
}

}  // namespace
