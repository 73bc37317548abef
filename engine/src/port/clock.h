// The play clock: which wall time each frame's timestamp is due at, at the current speed.
//
// Not thread-safe: the port's lock guards it (the presentation thread reads it, API calls
// change the speed and drop the anchor).
#ifndef PLAYSDK_CLOCK_H
#define PLAYSDK_CLOCK_H

#include <chrono>
#include <cstdint>

namespace playsdk {

class PlayClock {
public:
    using Steady = std::chrono::steady_clock;
    static constexpr int kSpeedLevels = 4;  // 2^-4 .. 2^4

    // A larger step between two frames' timestamps is a jump: the clock is anchored again.
    static int64_t jump_limit_ms(double fps);

    int speed_level() const { return level_; }
    // false, and no change, beyond kSpeedLevels either way. Drops the anchor.
    bool set_speed_level(int level);
    double speed() const;

    bool valid() const { return valid_; }
    // The next presented frame anchors the clock again.
    void invalidate() { valid_ = false; }
    // pts_ms is shown at now; later timestamps are due relative to it.
    void anchor(int64_t pts_ms, Steady::time_point now);
    // The last frame presented on this clock.
    void presented(int64_t pts_ms) { last_pts_ = pts_ms; }
    // Whether pts_ms, after the last presented frame, steps back or further than limit_ms.
    bool is_jump(int64_t pts_ms, int64_t limit_ms) const;
    // The wall time pts_ms is due at (a valid clock only).
    Steady::time_point due(int64_t pts_ms) const;
    // The timestamp due at now (a valid clock only).
    int64_t media_ms(Steady::time_point now) const;
    // The same, unrounded: where sound samples are placed.
    double media_exact(Steady::time_point now) const;

private:
    bool valid_ = false;
    Steady::time_point wall_{};
    int64_t pts_ = 0;
    int64_t last_pts_ = 0;
    int level_ = 0;
};

}  // namespace playsdk

#endif
