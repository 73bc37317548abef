// One open source: demuxer and decoders for a file or a pushed stream.
//
// Not thread-safe: one thread at a time (the port's decode thread while it runs, else the
// thread of the API call that owns the port's state).
#ifndef PLAYSDK_MEDIA_H
#define PLAYSDK_MEDIA_H

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "source/audio_decoder.h"
#include "source/demuxer.h"
#include "source/frame_index.h"
#include "picture/picture.h"
#include "source/stream_buffer.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace playsdk {

class DecoderBufferPool;
class Media {
public:
    // kChanged: a stream's video codec changed; the old decoder is drained. The stream goes
    // on in a new Media opened on take_replay() and continue_from() this one.
    enum class Next { kVideo, kAudio, kEnd, kChanged };

    ~Media();
    Media(const Media&) = delete;
    Media& operator=(const Media&) = delete;

    // Each returns 0 or a PLAYSDK_ERR_ code.
    // Local files only; abort (the port's) cancels a slow read, now and later.
    static int open_file(const std::string& path, const std::atomic<bool>* abort, std::unique_ptr<Media>* out);
    // Probes the buffered bytes for MPEG-TS, MPEG-PS, raw H.264 or H.265, skipping what does
    // not probe; blocks reading the buffer until it has a stream, the end mark or abort.
    // replay: bytes to read before the buffer.
    // resets: the buffer's reset count the bytes belong to (replay's, when there is one); a
    // later reset ends the stream for this Media.
    static int open_stream(StreamBuffer* buffer, const std::atomic<bool>* abort, bool low_latency,
                           std::unique_ptr<Media>* out, uint64_t resets, std::vector<uint8_t> replay = {});
    uint64_t buffer_resets() const { return demux_->buffer_resets(); }
    // After kChanged: the bytes read since the change, to be read again by the next Media.
    std::vector<uint8_t> take_replay();
    // Numbers, stamps and sizes go on from where before left off; the first picture reports
    // the change of codec.
    void continue_from(const Media& before);

    // Decodes on to the next video frame or audio block (audio only when want_audio).
    Next next(VideoFrame* video, AudioBlock* audio, bool want_audio);
    // Files only: decodes from the key frame before frame number and leaves that frame in
    // *out; next() continues after it. Returns 0 or a PLAYSDK_ERR_ code.
    int seek(uint32_t number, VideoFrame* out);
    // Numbers and seeks use the index from now on.
    void set_index(std::shared_ptr<const FrameIndex> index);

    // A file's video decoder runs on this thread, which costs the least per picture and
    // holds none back, until it is asked for frame threads: throughput for fast play and for
    // pictures one core cannot decode in time, for more CPU per picture and a picture held
    // per thread. The change is made by the next seek (a new decoder starts at its key
    // frame), or by change_decoder_at. Streams keep to slice threads, which hold no picture
    // back.
    void want_frame_threads(bool on);
    // Files with an index, where key frame number is the next picture: the decoder asked
    // for takes over from it (its packets are read again when they were read already), the
    // sound going on from the last packet decoded, neither lost nor repeated. Returns 0 (also
    // when the change has to wait: no way to read the key frame again), or PLAYSDK_ERR_SEEK
    // when reading it again failed and the file's play cannot go on.
    int change_decoder_at(uint32_t number);
    // Whether the decoder in use is not the one asked for.
    bool decoder_change_wanted() const { return want_frame_threads_ != frame_threads_; }
    // Larger than 1080p: starts on frame threads.
    bool large() const { return large_; }
    // Milliseconds the decoder took per picture lately on this thread; 0 until known.
    double picture_ms() const { return picture_ms_; }

    double fps() const { return demux_->fps(); }
    int width() const { return width_; }
    int height() const { return height_; }
    uint32_t estimated_total() const { return demux_->estimated_total(); }
    int64_t duration_ms() const { return demux_->duration_ms(); }
    // Seconds since the epoch (UTC) of the container's creation time, or -1.
    int64_t creation_time() const { return demux_->creation_time(); }
    bool linear() const { return demux_->linear(); }
    // The video stream's time base, num/den seconds.
    int time_base_num() const;
    int time_base_den() const;
    bool has_audio() const { return audio_ != nullptr; }
    uint64_t decode_errors() const { return decode_errors_ + demux_->errors() + (audio_ ? audio_->errors() : 0); }
    static constexpr size_t kHistoryBytes = Demuxer::kHistoryBytes;
    // A stream that has read this much, or failed this often, without one good picture was
    // probed as the wrong thing (garbage that looked like a stream): probe again.
    bool lost() const {
        return demux_->is_stream() && video_frames_ == 0 &&
               (demux_->bytes_read() > kLostAfterBytes || decode_errors() > kLostAfterErrors);
    }
    static constexpr uint64_t kLostAfterBytes = 1 << 20;
    static constexpr uint64_t kLostAfterErrors = 200;
    // Larger pictures are decode errors: a damaged or hostile stream must not claim gigabytes.
    static constexpr int kMaxPictureSide = 8192;

private:
    Media() = default;
    int open_decoders();
    // A new video decoder in place of the old one, which stays when the new cannot be opened.
    int open_video_decoder(bool frame_threads);
    bool convert_video(VideoFrame* out);
    // The video decoder's get_buffer2: contiguous I420 from direct_ where the decoder allows.
    static int get_video_buffer(AVCodecContext* c, AVFrame* frame, int flags);
    // Whether c's pictures of that format and size can be decoded into contiguous I420.
    static bool decodes_in_place(AVCodecContext* c, int format, int width, int height);
    std::unique_ptr<DecoderBufferPool> direct_;
    // Set when a picture could not be converted for lack of memory; a seek that meets it
    // fails with the memory error rather than show a neighbour of its target.
    bool picture_alloc_failed_ = false;
    void restart_decoding();
    int decode_to(uint32_t number, VideoFrame* out, bool last_way);
    // Streams: whether pkt carries a parameter set of another codec than the decoder's. The
    // demuxer cannot follow such a change: it keeps splitting (and losing) the bytes after
    // the first codec's rules.
    bool codec_changes_at(const AVPacket* pkt) const;

    std::unique_ptr<Demuxer> demux_;
    AVCodecContext* vdec_ = nullptr;
    std::unique_ptr<AudioDecoder> audio_;
    AVFrame* frame_ = nullptr;
    AVPacket* pkt_ = nullptr;
    bool frame_threads_possible_ = false;  // a file whose video codec has frame threads
    bool large_ = false;
    bool frame_threads_ = false;
    bool want_frame_threads_ = false;
    double picture_ms_ = 0;
    int64_t decode_ns_ = 0;     // spent in the decoder since the last picture
    SwsContext* sws_ = nullptr;
    int64_t change_pos_ = -1;       // where the new codec starts (stream offset), while draining
    bool codec_changed_ = false;    // the next picture is the first of a new codec
    std::shared_ptr<const FrameIndex> index_;

    int width_ = 0;
    int height_ = 0;

    // decoding position
    bool flushed_ = false;        // the video decoder was sent its end
    int64_t start_pts_ = INT64_MIN;  // stream time base; INT64_MIN until known
    uint32_t next_linear_ = 0;    // linear numbering
    int64_t linear_fields_ = 0;   // ... and the fields shown before frame next_linear_
    uint32_t last_number_ = 0;
    int64_t last_pts_ms_ = 0;
    bool any_frame_ = false;
    // After a byte seek in a linear stream: frames before the key frame (an open GOP's leading
    // frames, which need the GOP before) are dropped, the key frame is numbered key_number_.
    bool await_key_ = false;
    size_t segment_ = 0;  // the index's segment of the last frame
    uint32_t key_number_ = 0;
    int64_t key_fields_ = 0;
    int last_width_ = 0;
    int last_height_ = 0;
    // Since the last restart: the largest file position of a video packet sent to the decoder.
    int64_t video_pos_sent_ = -1;
    // After a change of decoder that read packets again: pictures before this number were
    // shown already.
    uint32_t shown_before_ = 0;
    uint64_t decode_errors_ = 0;
    uint64_t video_frames_ = 0;
};

}  // namespace playsdk

#endif
