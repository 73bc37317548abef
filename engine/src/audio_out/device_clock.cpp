#include "audio_out/device_clock.h"

namespace playsdk {

namespace {

// Anything further off is a broken measurement (a suspended machine, a clock step), not a
// device.
constexpr double kPlausible = 0.1;

}  // namespace

void DeviceClock::restart(int64_t now_ns) {
    // The ratio measured so far stays: the device is the same, only the line starts over.
    started_ = true;
    first_ns_ = now_ns;
    frames_ = 0;
    oldest_ = 0;
    count_ = 0;
}

void DeviceClock::pulled(int64_t now_ns, int frames) {
    if (!started_ || now_ns < last_ns_ || now_ns - last_ns_ > kStallNs) restart(now_ns);
    last_ns_ = now_ns;
    const int64_t before = frames_;
    frames_ += frames;
    if (now_ns - first_ns_ < kSettleNs) return;
    if (count_ == kPoints) {
        oldest_ = (oldest_ + 1) % kPoints;
        --count_;
    }
    points_[(oldest_ + count_) % kPoints] = Point{now_ns, before};
    ++count_;
    while (count_ > 2 && now_ns - points_[oldest_].ns > kWindowNs) {
        oldest_ = (oldest_ + 1) % kPoints;
        --count_;
    }
    if (now_ns - points_[oldest_].ns >= kMinSpanNs) fit();
}

void DeviceClock::fit() {
    // Relative to the oldest point, so that doubles keep every nanosecond.
    const Point base = points_[oldest_];
    double mean_t = 0, mean_f = 0;
    for (int i = 0; i < count_; ++i) {
        const Point& p = points_[(oldest_ + i) % kPoints];
        mean_t += static_cast<double>(p.ns - base.ns);
        mean_f += static_cast<double>(p.frames - base.frames);
    }
    mean_t /= count_;
    mean_f /= count_;
    double tt = 0, tf = 0;
    for (int i = 0; i < count_; ++i) {
        const Point& p = points_[(oldest_ + i) % kPoints];
        const double t = static_cast<double>(p.ns - base.ns) - mean_t;
        tt += t * t;
        tf += t * (static_cast<double>(p.frames - base.frames) - mean_f);
    }
    if (tt <= 0) return;
    const double ratio = tf / tt * 1e9 / rate_;
    if (ratio < 1 - kPlausible || ratio > 1 + kPlausible) return;
    ratio_.store(ratio, std::memory_order_relaxed);
    known_.store(true, std::memory_order_relaxed);
}

}  // namespace playsdk
