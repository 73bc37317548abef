// How fast the sound device really plays, against the system clock: a sound card's crystal
// is off by hundredths of a percent, SDL's disk driver by about 1 %. Measured from the pull
// callbacks: a least-squares line through (time, frames pulled) over the last few seconds.
//
// Only the device's thread calls pulled() (the mixer calls it under its own lock); ratio()
// may be read from any thread.
#ifndef PLAYSDK_DEVICE_CLOCK_H
#define PLAYSDK_DEVICE_CLOCK_H

#include <atomic>
#include <cstdint>

namespace playsdk {

class DeviceClock {
public:
    explicit DeviceClock(int rate) : rate_(rate) {}

    // The device asked for frames frames at now_ns (a steady clock, nanoseconds).
    void pulled(int64_t now_ns, int frames);
    // Frames the device plays per frame of its nominal rate: 1.01 for a device 1 % fast.
    // 1 until half a second of steady pulls was seen.
    double ratio() const { return ratio_.load(std::memory_order_relaxed); }
    bool known() const { return known_.load(std::memory_order_relaxed); }

private:
    // A device fills its buffers first, in a burst: the first quarter of a second does not
    // count. Half a second of pulls late by up to 2 ms gives the rate within 0.2 % or so: a
    // ring drifts little before it is known, and 4 s make it exact.
    static constexpr int64_t kSettleNs = 250'000'000;
    static constexpr int64_t kWindowNs = 4'000'000'000;
    static constexpr int64_t kMinSpanNs = 250'000'000;
    // A pull this late means the device stalled (or was stopped): the line starts over.
    static constexpr int64_t kStallNs = 250'000'000;
    // 4 s of pulls of 8 ms.
    static constexpr int kPoints = 512;

    void restart(int64_t now_ns);
    void fit();

    struct Point {
        int64_t ns;
        int64_t frames;  // pulled before this pull
    };
    const int rate_;
    // -- the device's thread only
    bool started_ = false;
    int64_t first_ns_ = 0;
    int64_t last_ns_ = 0;
    int64_t frames_ = 0;
    Point points_[kPoints] = {};
    int oldest_ = 0;  // index of the oldest point
    int count_ = 0;
    // -- any thread
    std::atomic<double> ratio_{1.0};
    std::atomic<bool> known_{false};
};

}  // namespace playsdk

#endif
