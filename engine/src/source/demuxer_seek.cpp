// The ways to seek in a file: by byte position, by timestamp, from the start.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "ffmpeg/ffmpeg.h"
#include "source/demuxer.h"

namespace playsdk {

// Byte positions are exact where the container is a plain sequence of packets; timestamp
// seeks in those formats are searches that can land a key frame late. Decoding from a key
// frame can also end before the target (an open GOP's frames may need the key frame before
// it): the key before that one comes next. Without an index a timestamp seek that lands past
// the target is tried again further back (a quarter of a second, then twice as far each
// time), then from the beginning, which always works.
std::vector<Demuxer::SeekWay> Demuxer::seek_ways(uint32_t number, const FrameIndex* index, bool linear) const {
    const FrameIndex::Key* key = index ? index->key_at_or_before(number) : nullptr;
    std::vector<SeekWay> ways;
    const bool segmented = index && !index->segments.empty();
    const FrameIndex::Key* earlier = key && key->number > 0 ? index->key_at_or_before(key->number - 1) : nullptr;
    for (const FrameIndex::Key* k : {key, earlier}) {
        if (k && k->pos >= 0 && byte_seekable_) ways.push_back({SeekWay::kBytes, k});
        // Timestamps repeat or leap between segments: only bytes find a key frame there.
        if (!linear && k && !segmented) ways.push_back({SeekWay::kTimestamp, k});
    }
    if (!key && !linear && !segmented) {
        // A search by timestamp in a plain sequence of packets lands on the key frame after
        // the packet it finds: starting a little before the target finds the one before it.
        if (!byte_seekable_) ways.push_back({SeekWay::kTimestamp, nullptr, 0});
        for (int64_t back = 250; back <= 16000; back *= 2) ways.push_back({SeekWay::kTimestamp, nullptr, back});
    }
    ways.push_back({SeekWay::kStart, nullptr});
    return ways;
}

int Demuxer::seek(const SeekWay& way, uint32_t number, int64_t start_pts, double fps, bool linear) {
    switch (way.kind) {
    case SeekWay::kBytes:
        return seek_bytes(way.key->pos);
    case SeekWay::kTimestamp: {
        if (way.key) return seek_video_time(way.key->pts);
        const int64_t start = start_pts == INT64_MIN ? 0 : start_pts;
        const int64_t ms = std::llround(number * 1000.0 / fps) - way.back_ms;
        if (ms <= 0) return -1;  // as far back as the beginning, which comes last
        return seek_video_time(start + av_rescale_q(ms, {1, 1000}, fmt_->streams[vs_]->time_base));
    }
    case SeekWay::kStart:
        break;
    }
    const int rc = byte_seekable_ || linear ? seek_bytes(0) : -1;
    return rc >= 0 ? rc : avformat_seek_file(fmt_, -1, INT64_MIN, INT64_MIN, INT64_MIN, 0);
}

int Demuxer::seek_bytes(int64_t pos) { return av_seek_frame(fmt_, -1, pos, AVSEEK_FLAG_BYTE); }

int Demuxer::seek_video_time(int64_t pts) { return av_seek_frame(fmt_, vs_, pts, AVSEEK_FLAG_BACKWARD); }

}  // namespace playsdk
