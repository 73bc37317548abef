// The video stream's decoder: packets in, numbered pictures in the engine's I420 out. It
// chooses its threads, waits for a key frame after a byte seek, drops what a change of
// decoder decodes again, and sees a pushed stream's change of codec.
//
// Not thread-safe: the thread of the source that owns it (frame threads call only the
// buffer callback, on the decoder buffer pool).
#ifndef PLAYSDK_VIDEO_DECODER_H
#define PLAYSDK_VIDEO_DECODER_H

#include <cstdint>
#include <memory>

#include "picture/picture.h"
#include "source/frame_index.h"
#include "source/frame_numbering.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwsContext;

namespace playsdk {

class DecoderBufferPool;

class VideoDecoder {
public:
    enum class Got { kPicture, kAgain, kEnd };
    // Larger pictures are decode errors: a damaged or hostile stream must not claim gigabytes.
    static constexpr int kMaxPictureSide = 8192;

    // st's decoder; stream: a pushed stream's. Returns 0 or a PLAYSDK_ERR_ code.
    static int open(const AVStream* st, bool stream, FrameNumbering numbering, std::unique_ptr<VideoDecoder>* out);
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    // The next picture into *out (kPicture), none before more packets (kAgain), or the end
    // after send_end().
    Got receive(VideoFrame* out);
    void send(const AVPacket* pkt);
    // No more packets: the decoder gives up the pictures it holds back, then ends.
    void send_end();
    bool ended_input() const { return flushed_; }
    // Streams: whether pkt carries a parameter set of another codec than the decoder's. The
    // demuxer cannot follow such a change: it keeps splitting (and losing) the bytes after
    // the first codec's rules.
    bool codec_changes_at(const AVPacket* pkt) const;

    // After a seek: nothing held, the decoder asked for in place of the old one.
    void restart();
    // After a byte seek in a linear stream: pictures before the key frame (an open GOP's
    // leading ones, which need the GOP before) are dropped, the key frame is numbered number.
    void await_key(uint32_t number, int64_t fields);
    // The file is read again from the key frame before picture shown_before, which was
    // shown already, as were those after the key frame before it (linear: await_key).
    void read_again(const FrameIndex::Key& key, uint32_t shown_before, bool linear);
    // The largest file position of a packet sent since the last restart, or -1.
    int64_t pos_sent() const { return pos_sent_; }
    // The decoder asked for in place of the one in use; when it cannot be opened and flush
    // is set, the old one drops what it holds.
    void take_wanted(bool flush);

    void want_frame_threads(bool on);
    bool change_wanted() const { return want_frame_threads_ != frame_threads_; }
    bool large() const { return large_; }
    double picture_ms() const { return picture_ms_; }
    // Set when a picture could not be converted for lack of memory; a seek that meets it
    // fails with the memory error rather than show a neighbour of its target.
    bool picture_alloc_failed() const { return picture_alloc_failed_; }
    void clear_alloc_failed() { picture_alloc_failed_ = false; }

    FrameNumbering& numbering() { return numbering_; }
    const FrameNumbering& numbering() const { return numbering_; }
    int width() const { return width_; }
    int height() const { return height_; }
    uint64_t errors() const { return errors_; }
    uint64_t pictures() const { return pictures_; }

private:
    VideoDecoder(const AVStream* st, bool stream, FrameNumbering numbering);
    // A new decoder in place of the old one, which stays when the new cannot be opened.
    int open_codec(bool frame_threads);
    // One decoded picture: false when it is not handed on (dropped, or not converted).
    bool take_picture(VideoFrame* out);
    // frame_ into *out as the engine's I420 (video_picture.cpp).
    bool to_i420(VideoFrame* out);
    bool convert_copy(VideoFrame* out, bool as_decoded, bool full_range);
    // The decoder's get_buffer2: contiguous I420 from direct_ where the decoder allows.
    static int get_video_buffer(AVCodecContext* c, AVFrame* frame, int flags);
    // Any other picture FFmpeg lays out as its own buffers would, in one of the pool's.
    static int get_laid_out_buffer(AVCodecContext* c, AVFrame* frame, int flags, DecoderBufferPool* pool);
    // Whether c's pictures of that format and size can be decoded into contiguous I420.
    static bool decodes_in_place(AVCodecContext* c, int format, int width, int height);

    const AVStream* const st_;
    const bool stream_;
    AVCodecContext* ctx_ = nullptr;
    AVFrame* frame_ = nullptr;
    std::unique_ptr<DecoderBufferPool> direct_;
    SwsContext* sws_ = nullptr;
    FrameNumbering numbering_;
    bool frame_threads_possible_ = false;  // a file whose codec has frame threads
    bool large_ = false;
    bool frame_threads_ = false;
    bool want_frame_threads_ = false;
    double picture_ms_ = 0;
    int64_t decode_ns_ = 0;  // spent in the decoder since the last picture
    bool picture_alloc_failed_ = false;
    bool flushed_ = false;  // sent its end
    bool await_key_ = false;
    uint32_t key_number_ = 0;
    int64_t key_fields_ = 0;
    uint32_t shown_before_ = 0;  // pictures before this number were shown already
    int64_t pos_sent_ = -1;
    int width_ = 0;
    int height_ = 0;
    uint64_t errors_ = 0;
    uint64_t pictures_ = 0;
};

}  // namespace playsdk

#endif
