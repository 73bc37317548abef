// What a sound device wrote, as a file that grows while it plays (SDL's disk driver's file,
// or parec's recording of a PulseAudio sink), and when each part of it arrived: a thread
// notes the file's size every millisecond, so a sample's arrival time is known to about 1 ms.
#ifndef ENGINE_TESTS_SOUND_CAPTURE_H
#define ENGINE_TESTS_SOUND_CAPTURE_H

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace engine_test {

using SteadyTime = std::chrono::steady_clock::time_point;

constexpr int kCaptureRate = 48000;
constexpr size_t kCaptureFrameBytes = 4;  // stereo s16

inline size_t file_bytes(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<size_t>(size);
}

// Interleaved stereo s16 between two byte offsets (rounded down to whole frames).
inline std::vector<int16_t> file_pcm(const std::string& path, size_t from, size_t to) {
    from -= from % kCaptureFrameBytes;
    to -= to % kCaptureFrameBytes;
    std::vector<int16_t> pcm;
    if (to <= from) return pcm;
    std::ifstream f(path, std::ios::binary);
    f.seekg(static_cast<std::streamoff>(from));
    pcm.resize((to - from) / 2);
    f.read(reinterpret_cast<char*>(pcm.data()), static_cast<std::streamsize>(to - from));
    pcm.resize(static_cast<size_t>(f.gcount()) / 2);
    return pcm;
}

class Capture {
public:
    explicit Capture(std::string path) : path_(std::move(path)) {
        thread_ = std::thread([this] {
            size_t last = SIZE_MAX;
            while (!stop_.load()) {
                const size_t size = file_bytes(path_);
                if (size != last) {
                    std::lock_guard<std::mutex> lock(mu_);
                    growth_.emplace_back(std::chrono::steady_clock::now(), size);
                    last = size;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~Capture() {
        stop_.store(true);
        thread_.join();
    }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    const std::string& path() const { return path_; }
    size_t size() const { return file_bytes(path_); }
    std::vector<int16_t> pcm(size_t from, size_t to) const { return file_pcm(path_, from, to); }

    // When byte `at` was first seen in the file, and the size seen then; false if not yet.
    bool arrival(size_t at, SteadyTime* when, size_t* size_then) const {
        std::lock_guard<std::mutex> lock(mu_);
        for (const auto& [t, size] : growth_)
            if (size > at) {
                *when = t;
                *size_then = size;
                return true;
            }
        return false;
    }

    // When the sound in byte `at` reached the listener. A device driver that writes each
    // buffer as the pull callback fills it (SDL's disk driver) plays the buffer one buffer
    // later, sample by sample. Its writes go through stdio, which may hand the file several
    // buffers at once: the file's growth steps are multiples of one write (the smallest step
    // seen), the last of them written when the step was seen and each one before it a buffer
    // earlier. A recording made on the sink's clock (paced) has it at the recording's start
    // plus its position.
    bool heard(size_t at, bool paced, SteadyTime* when) const {
        if (paced) {
            *when = start() + std::chrono::duration_cast<SteadyTime::duration>(std::chrono::duration<double>(
                                  static_cast<double>(at) / (kCaptureRate * kCaptureFrameBytes)));
            return size() > at;
        }
        std::lock_guard<std::mutex> lock(mu_);
        size_t write = SIZE_MAX, before = 0;
        for (const auto& [t, size] : growth_) {
            if (size > before) write = std::min(write, size - before);
            before = size;
        }
        for (const auto& [t, size] : growth_) {
            if (size <= at) continue;
            const size_t write_end = std::min(size, (at / write + 1) * write);
            const double back = static_cast<double>(size - write_end);
            const double ahead = static_cast<double>(write + at % write);
            *when = t + std::chrono::duration_cast<SteadyTime::duration>(
                            std::chrono::duration<double>((ahead - back) / (kCaptureRate * kCaptureFrameBytes)));
            return true;
        }
        return false;
    }

    // The byte of a paced recording that the sink played at time t.
    size_t recorded_at(SteadyTime t) const {
        const double s = std::chrono::duration<double>(t - start()).count();
        return (s > 0 ? static_cast<size_t>(s * kCaptureRate) : 0) * kCaptureFrameBytes;
    }

    // For a recording that grows at the sink's true rate: the time its first byte was
    // recorded. Bytes never arrive early, so the earliest time any seen size allows is it.
    SteadyTime start() const {
        std::lock_guard<std::mutex> lock(mu_);
        SteadyTime best = SteadyTime::max();
        for (const auto& [t, size] : growth_) {
            const auto lead = std::chrono::duration_cast<SteadyTime::duration>(std::chrono::duration<double>(
                static_cast<double>(size) / (kCaptureRate * kCaptureFrameBytes)));
            if (t - lead < best) best = t - lead;
        }
        return best;
    }

private:
    const std::string path_;
    mutable std::mutex mu_;
    std::vector<std::pair<SteadyTime, size_t>> growth_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace engine_test

#endif
