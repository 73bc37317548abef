#include "port/clock.h"

#include <algorithm>
#include <cmath>

namespace playsdk {

int64_t PlayClock::jump_limit_ms(double fps) {
    // A few frame durations, at least a second. A rate read from a damaged stream may be
    // absurd, so one frame counts for 2.5 s at most.
    const double frame_ms = fps > 0.4 ? 1000.0 / fps : 2500.0;
    return std::max<int64_t>(1000, std::llround(4 * frame_ms));
}

bool PlayClock::set_speed_level(int level) {
    if (level < -kSpeedLevels || level > kSpeedLevels) return false;
    level_ = level;
    valid_ = false;
    return true;
}

double PlayClock::speed() const { return std::ldexp(1.0, level_); }

void PlayClock::anchor(int64_t pts_ms, Steady::time_point now) {
    wall_ = now;
    pts_ = pts_ms;
    valid_ = true;
}

bool PlayClock::is_jump(int64_t pts_ms, int64_t limit_ms) const {
    const int64_t step = pts_ms - last_pts_;
    return step < 0 || step > limit_ms;
}

PlayClock::Steady::time_point PlayClock::due(int64_t pts_ms) const {
    return wall_ + std::chrono::duration_cast<Steady::duration>(
                       std::chrono::duration<double, std::milli>((pts_ms - pts_) / speed()));
}

int64_t PlayClock::media_ms(Steady::time_point now) const { return std::llround(media_exact(now)); }

double PlayClock::media_exact(Steady::time_point now) const {
    const double elapsed = std::chrono::duration<double, std::milli>(now - wall_).count();
    return static_cast<double>(pts_) + elapsed * speed();
}

}  // namespace playsdk
