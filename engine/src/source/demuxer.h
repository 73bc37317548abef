// The container side of a source: the format context and its I/O (a file, or a pushed
// stream read out of the stream buffer), the streams chosen, what the container says of the
// video, a stream's history of bytes read (to open it again where its codec changes) and the
// ways to seek in a file.
//
// Not thread-safe: the thread of the source that owns it.
#ifndef PLAYSDK_DEMUXER_H
#define PLAYSDK_DEMUXER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "source/frame_index.h"
#include "source/stream_buffer.h"

struct AVFormatContext;
struct AVInputFormat;
struct AVIOContext;
struct AVPacket;
struct AVStream;

namespace playsdk {

// The video stream to play: the best one that is a moving picture (a cover picture of an
// audio file is no video), or a negative value.
int find_video_stream(AVFormatContext* fmt);

// Before a file's streams are probed: streams the caller has no use for are left out of
// the probe. A stream FFmpeg could not identify from the container (G.711 in a transport
// stream's private data) is probed by its content until the probe's size limit, holding every
// packet read meanwhile; it is never played. video_only: the audio streams go too.
void discard_before_probe(AVFormatContext* fmt, bool video_only);

// Whether a format is one a pushed stream may be: one FFmpeg demuxes front to back without
// seeking.
bool is_stream_format(const char* name);

class Demuxer {
public:
    enum class Read { kPacket, kError, kEnd };
    // One way to reach a key frame before a seek's target.
    struct SeekWay {
        enum Kind { kBytes, kTimestamp, kStart } kind;
        const FrameIndex::Key* key;
        int64_t back_ms = 0;  // a timestamp seek without a key: this much before the target
    };

    ~Demuxer();
    Demuxer(const Demuxer&) = delete;
    Demuxer& operator=(const Demuxer&) = delete;

    // Each returns 0 or a PLAYSDK_ERR_ code.
    // Local files only; abort cancels a slow read, now and later.
    static int open_file(const std::string& path, const std::atomic<bool>* abort, std::unique_ptr<Demuxer>* out);
    // A stream of the format probed, reading prefix, then the buffer's bytes of reset count
    // resets. Until stop_recording() it keeps what it reads. PLAYSDK_ERR_MEMORY leaves *out
    // empty; PLAYSDK_ERR_OPEN (the format did not open) leaves it set, for take_recorded().
    // open_limit: the bytes opening may read at most (0: no limit), see unplayable().
    static int open_stream(StreamBuffer* buffer, const std::atomic<bool>* abort, uint64_t resets,
                           const AVInputFormat* format, std::vector<uint8_t> prefix, std::unique_ptr<Demuxer>* out,
                           uint64_t open_limit = 0);
    // Opening failed for having read open_limit bytes, or because the container's index
    // lists samples the stream has read past already.
    bool unplayable() const { return unplayable_; }
    void stop_recording();
    std::vector<uint8_t> take_recorded() { return std::move(recorded_); }

    // Finds the video stream to play (PLAYSDK_ERR_NO_VIDEO without one the engine decodes)
    // and the best audio stream for it, and reads what the container says of the video.
    int find_streams();
    // Every stream but the video and the audio stream is discarded; without_audio: the audio
    // stream too (no decoder for it).
    void keep_streams(bool without_audio);

    AVStream* video_stream() const;
    AVStream* audio_stream() const;  // null without one
    int video_index() const { return vs_; }
    int audio_index() const { return as_; }

    // The next packet into pkt (kPacket), a read error (counted), or the end: of the
    // bytes, when aborted, or after too many errors in a row.
    Read read(AVPacket* pkt);
    void reset_read_errors() { read_errors_in_row_ = 0; }
    uint64_t errors() const { return errors_; }

    // Streams: bytes read so far; after a change of codec at stream offset change_pos, the
    // bytes to read again from where the new codec's stream can start.
    uint64_t bytes_read() const { return bytes_read_; }
    uint64_t buffer_resets() const { return resets_; }
    std::vector<uint8_t> take_replay(int64_t change_pos);
    // Bytes read lately, kept to open the stream again where its codec changes.
    static constexpr size_t kHistoryBytes = 1u << 20;

    // Ways to reach a key frame at or before frame number, best first (files).
    std::vector<SeekWay> seek_ways(uint32_t number, const FrameIndex* index, bool linear) const;
    // Takes one of them; start_pts (video time base, INT64_MIN unknown) and the rate place a
    // target without a key. Returns a negative value when it cannot.
    int seek(const SeekWay& way, uint32_t number, int64_t start_pts, double fps, bool linear);
    int seek_bytes(int64_t pos);
    int seek_video_time(int64_t pts);

    bool is_stream() const { return is_stream_; }
    bool byte_seekable() const { return byte_seekable_; }
    bool linear() const { return linear_; }
    double fps() const { return fps_; }
    uint32_t estimated_total() const { return estimated_total_; }
    int64_t duration_ms() const { return duration_ms_; }
    int64_t creation_time() const { return creation_time_; }

private:
    Demuxer() = default;
    static int read_stream(void* opaque, uint8_t* buf, int size);
    void read_container_values();

    AVFormatContext* fmt_ = nullptr;
    AVIOContext* avio_ = nullptr;  // streams only; owned
    const std::atomic<bool>* abort_ = nullptr;
    int vs_ = -1;
    int as_ = -1;
    StreamBuffer* buffer_ = nullptr;
    uint64_t resets_ = 0;
    std::vector<uint8_t> prefix_;  // the probe window, read before the ring
    size_t prefix_used_ = 0;
    bool recording_ = false;        // while opening: keep what is read, to replay on failure
    uint64_t open_limit_ = 0;
    bool unplayable_ = false;
    std::vector<uint8_t> recorded_;
    std::vector<uint8_t> history_;  // streams: the last bytes read, ending at bytes_read_
    uint64_t bytes_read_ = 0;       // streams
    int read_errors_in_row_ = 0;
    uint64_t errors_ = 0;
    bool is_stream_ = false;
    bool byte_seekable_ = false;  // packet positions are exact seek points
    bool linear_ = false;         // no timestamps
    double fps_ = 25.0;
    uint32_t estimated_total_ = 0;
    int64_t duration_ms_ = 0;
    int64_t creation_time_ = -1;
};

// Finds a pushed stream's format in the bytes of the stream buffer: MPEG-TS, MPEG-PS, raw
// H.264 or H.265, skipping what does not probe.
class StreamProbe {
public:
    // replay: bytes to probe before the buffer's.
    StreamProbe(StreamBuffer* buffer, const std::atomic<bool>* abort, uint64_t resets, std::vector<uint8_t> replay);
    // The next format found, and in *prefix the bytes the demuxer reads before the buffer's;
    // null once aborted, the bytes ended, or unplayable(). Blocks reading the buffer.
    const AVInputFormat* next(std::vector<uint8_t>* prefix);
    // MP4 and MOV, by the order of their top-level boxes: a stream can play only those whose
    // index comes first (moov, fragments or not after it); kUnknown while a box of another
    // kind runs past the window.
    enum class MovOrder { kIndexFirst, kDataFirst, kUnknown };
    static MovOrder mov_order(const std::vector<uint8_t>& window);
    // The format found last: MP4 or MOV, and its order.
    static bool is_mov(const AVInputFormat* format);
    MovOrder found_mov_order() const { return mov_order_; }
    // The stream is an MP4 or MOV whose samples come before its index.
    bool unplayable() const { return mov_order_ == MovOrder::kDataFirst; }
    // The demuxer of the format found failed, having read these bytes: probe again from a
    // little after where it started.
    void retry(std::vector<uint8_t> read);

private:
    bool fill();  // true: the bytes ended before the window was full
    const AVInputFormat* probe_window();
    bool aborted() const { return abort_->load(std::memory_order_relaxed); }

    StreamBuffer* const buffer_;
    const std::atomic<bool>* const abort_;
    const uint64_t resets_;
    const size_t probe_size_;
    std::vector<uint8_t> window_;
    std::vector<uint8_t> chunk_;
    // Bytes a failed open attempt read, probed again before the ring: a wrong guess must
    // not swallow the good stream that follows the junk.
    std::vector<uint8_t> replay_;
    size_t replay_used_ = 0;
    MovOrder mov_order_ = MovOrder::kUnknown;
};

}  // namespace playsdk

#endif
