// Probing a pushed stream's format out of the stream buffer.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "ffmpeg/ffmpeg.h"
#include "source/demuxer.h"

namespace playsdk {

namespace {

// Offset of the next start code at or after from that can begin a stream (H.264 SPS,
// H.265 VPS, program stream pack), or SIZE_MAX.
size_t next_start_code(const std::vector<uint8_t>& window, size_t from) {
    for (size_t i = from; i + 3 < window.size(); ++i) {
        if (window[i] != 0 || window[i + 1] != 0 || window[i + 2] != 1) continue;
        const uint8_t b = window[i + 3];
        if ((b & 0x1f) == 7 || ((b >> 1) & 0x3f) == 32 || b == 0xBA) return i;
    }
    return SIZE_MAX;
}

// Offset of the first of kTsRun transport packets in a row, or SIZE_MAX.
size_t find_ts_sync(const std::vector<uint8_t>& window) {
    constexpr size_t kPacket = 188, kTsRun = 8;
    if (window.size() < kPacket * kTsRun) return SIZE_MAX;
    for (size_t i = 0; i + kPacket * (kTsRun - 1) < window.size(); ++i) {
        size_t k = 0;
        while (k < kTsRun && window[i + k * kPacket] == 0x47) ++k;
        if (k == kTsRun) return i;
    }
    return SIZE_MAX;
}

uint32_t be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

constexpr uint32_t box(const char (&t)[5]) {
    return static_cast<uint32_t>(t[0]) << 24 | static_cast<uint32_t>(t[1]) << 16 | static_cast<uint32_t>(t[2]) << 8 |
           static_cast<uint32_t>(t[3]);
}

}  // namespace

// Walks the top-level boxes: a stream plays only when the index (moov) comes before the
// samples (mdat) or fragments (moof), which it could not seek back to.
StreamProbe::MovOrder StreamProbe::mov_order(const std::vector<uint8_t>& window) {
    size_t at = 0;
    while (window.size() - at >= 8) {
        const uint32_t type = be32(&window[at + 4]);
        if (type == box("moov")) return MovOrder::kIndexFirst;
        if (type == box("mdat") || type == box("moof")) return MovOrder::kDataFirst;
        uint64_t size = be32(&window[at]);
        if (size == 1) {
            if (window.size() - at < 16) break;
            size = static_cast<uint64_t>(be32(&window[at + 8])) << 32 | be32(&window[at + 12]);
        }
        // 0: the box runs to the end; a box of less than its header is not one.
        if (size < 8 || size > window.size() - at) break;
        at += static_cast<size_t>(size);
    }
    return MovOrder::kUnknown;
}

bool StreamProbe::is_mov(const AVInputFormat* format) { return !std::strcmp(format->name, "mov,mp4,m4a,3gp,3g2,mj2"); }

// The probe window is taken out of the ring, so the host can keep pushing whatever its block
// sizes; the demuxer then reads the window first and the ring after it.
StreamProbe::StreamProbe(StreamBuffer* buffer, const std::atomic<bool>* abort, uint64_t resets,
                         std::vector<uint8_t> replay)
    : buffer_(buffer),
      abort_(abort),
      resets_(resets),
      probe_size_(std::min<size_t>(buffer->capacity(), 64 * 1024)),
      chunk_(probe_size_),
      replay_(std::move(replay)) {
    window_.reserve(probe_size_);
}

const AVInputFormat* StreamProbe::next(std::vector<uint8_t>* prefix) {
    while (!aborted()) {
        const bool ended = fill();
        if (aborted() || window_.empty()) return nullptr;
        if (const AVInputFormat* format = probe_window()) {
            mov_order_ = is_mov(format) ? mov_order(window_) : MovOrder::kUnknown;
            if (mov_order_ == MovOrder::kDataFirst) return nullptr;
            // The demuxer reads the window, then what is left to replay, then the ring.
            *prefix = std::move(window_);
            prefix->insert(prefix->end(), replay_.begin() + static_cast<long>(replay_used_), replay_.end());
            window_.clear();
            return format;
        }
        // Nothing recognisable: go on from the next start code, so a stream can start anywhere
        // (junk in front of an elementary stream makes the whole window fail to probe).
        const size_t next = next_start_code(window_, 1);
        if (next == SIZE_MAX) {
            if (ended && replay_used_ >= replay_.size()) return nullptr;
            window_.erase(window_.begin(), window_.end() - std::min<long>(3, static_cast<long>(window_.size())));
        } else {
            window_.erase(window_.begin(), window_.begin() + static_cast<long>(next));
        }
    }
    return nullptr;
}

void StreamProbe::retry(std::vector<uint8_t> read) {
    replay_ = std::move(read);
    replay_used_ = std::min<size_t>(replay_.size(), std::max<size_t>(probe_size_ / 2, 1));
    window_.clear();
}

bool StreamProbe::fill() {
    while (window_.size() < probe_size_) {
        size_t n;
        if (replay_used_ < replay_.size()) {
            n = std::min(probe_size_ - window_.size(), replay_.size() - replay_used_);
            std::memcpy(chunk_.data(), replay_.data() + replay_used_, n);
            replay_used_ += n;
        } else {
            n = buffer_->read(chunk_.data(), probe_size_ - window_.size(), resets_);
        }
        if (n == 0) return true;
        window_.insert(window_.end(), chunk_.begin(), chunk_.begin() + static_cast<long>(n));
        // A run of transport packets is all the probe needs: live, the rest of the window
        // would be a quarter of a second of waiting at a few Mbit/s.
        if (find_ts_sync(window_) != SIZE_MAX) break;
    }
    return false;
}

const AVInputFormat* StreamProbe::probe_window() {
    // A run of transport packets wins outright: in a window that mixes junk with the start
    // of a transport stream, its PES start codes can make it score as a program stream.
    const size_t ts_sync = find_ts_sync(window_);
    if (ts_sync != SIZE_MAX) {
        window_.erase(window_.begin(), window_.begin() + static_cast<long>(ts_sync));
        return av_find_input_format("mpegts");
    }
    std::vector<uint8_t> padded(window_);
    padded.resize(window_.size() + AVPROBE_PADDING_SIZE, 0);
    AVProbeData pd{};
    pd.filename = "";
    pd.buf = padded.data();
    pd.buf_size = static_cast<int>(window_.size());
    int score = 0;
    const AVInputFormat* format = av_probe_input_format3(&pd, 1, &score);
    return format && is_stream_format(format->name) && score >= AVPROBE_SCORE_MAX / 4 ? format : nullptr;
}

}  // namespace playsdk
