// One open source: the demuxer and the two decoders of a file or a pushed stream.
//
// Not thread-safe: one thread at a time (the port's decode thread while it runs, else the
// thread of the API call that owns the port's state).
#ifndef PLAYSDK_MEDIA_H
#define PLAYSDK_MEDIA_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "picture/picture.h"
#include "source/audio_decoder.h"
#include "source/demuxer.h"
#include "source/frame_index.h"
#include "source/stream_buffer.h"
#include "source/video_decoder.h"

struct AVPacket;

namespace playsdk {

// The three parts of a source, one thread at a time: the demuxer reads packets, each goes to
// its stream's decoder, each decoder hands on what it made.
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
    // Probes the buffered bytes for a stream format (is_stream_format), skipping what does
    // not probe; blocks reading the buffer until it has a stream, the end mark or abort.
    // PLAYSDK_ERR_STREAM_FORMAT: a container a stream cannot be (an MP4 whose index follows
    // its samples), or the buffer refuses pushes for one already.
    // replay: bytes to read before the buffer.
    // resets: the buffer's reset count the bytes belong to (replay's, when there is one); a
    // later reset ends the stream for this Media.
    static int open_stream(StreamBuffer* buffer, const std::atomic<bool>* abort, std::unique_ptr<Media>* out,
                           uint64_t resets, std::vector<uint8_t> replay = {});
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
    void want_frame_threads(bool on) { video_->want_frame_threads(on); }
    // Files with an index, where key frame number is the next picture: the decoder asked
    // for takes over from it (its packets are read again when they were read already), the
    // sound going on from the last packet decoded, neither lost nor repeated. Returns 0 (also
    // when the change has to wait: no way to read the key frame again), or PLAYSDK_ERR_SEEK
    // when reading it again failed and the file's play cannot go on.
    int change_decoder_at(uint32_t number);
    // Whether the decoder in use is not the one asked for.
    bool decoder_change_wanted() const { return video_->change_wanted(); }
    // Larger than 1080p: starts on frame threads.
    bool large() const { return video_->large(); }
    // Milliseconds the decoder took per picture lately on this thread; 0 until known.
    double picture_ms() const { return video_->picture_ms(); }

    // The audio track chosen for the video (see Demuxer::find_streams) is one the engine
    // cannot decode: no decoder in its FFmpeg, or the decoder refused the stream.
    bool sound_undecodable() const { return sound_undecodable_; }
    // A sound track is decoded with the pictures.
    bool has_audio() const { return audio_ != nullptr; }

    double fps() const { return demux_->fps(); }
    int width() const { return video_->width(); }
    int height() const { return video_->height(); }
    uint32_t estimated_total() const { return demux_->estimated_total(); }
    int64_t duration_ms() const { return demux_->duration_ms(); }
    // Seconds since the epoch (UTC) of the container's creation time, or -1.
    int64_t creation_time() const { return demux_->creation_time(); }
    bool linear() const { return demux_->linear(); }
    // The video stream's time base, num/den seconds.
    int time_base_num() const;
    int time_base_den() const;
    // A stream that has read this much, or failed this often, without one good picture was
    // probed as the wrong thing (garbage that looked like a stream): probe again.
    bool lost() const {
        return demux_->is_stream() && video_->pictures() == 0 &&
               (demux_->bytes_read() > kLostAfterBytes || decode_errors() > kLostAfterErrors);
    }
    static constexpr uint64_t kLostAfterBytes = 1 << 20;
    static constexpr uint64_t kLostAfterErrors = 200;

private:
    Media() = default;
    uint64_t decode_errors() const { return demux_->errors() + video_->errors() + (audio_ ? audio_->errors() : 0); }
    int open_decoders();
    // Reads one packet and hands it to its decoder; true when that gave a block of sound.
    bool read_packet(AudioBlock* audio, bool want_audio);
    void restart_decoding();
    // Seeks to a key frame read before, to read it again; negative when that fails.
    int seek_key_again(const FrameIndex::Key& key, bool by_bytes);
    // Decodes up to frame number after a seek (media_seek.cpp).
    int decode_to(uint32_t number, VideoFrame* out, bool last_way);
    int decode_to_target(uint32_t number, VideoFrame* out, bool last_way);
    // Sound read while decoding up to a seek's target: the last kKeptSound packets are kept
    // and decoded first once sound is wanted, so that the sound of the target's picture is
    // there with it (its packets come before the picture's in the file, and the decoder reads
    // a few pictures ahead).
    void keep_sound(const AVPacket* pkt);
    bool decode_kept_sound(AudioBlock* audio);
    void drop_kept_sound();
    static constexpr size_t kKeptSound = 16;

    std::unique_ptr<Demuxer> demux_;
    std::unique_ptr<VideoDecoder> video_;
    std::unique_ptr<AudioDecoder> audio_;  // null without a sound track it decodes
    AVPacket* pkt_ = nullptr;
    int64_t change_pos_ = -1;  // where the new codec starts (stream offset), while draining
    bool sound_undecodable_ = false;
    bool keeping_sound_ = false;      // inside decode_to
    std::vector<AVPacket*> kept_;     // kKeptSound at most, made with the first seek
    size_t kept_count_ = 0;
    size_t kept_at_ = 0;              // the next one to decode
};

}  // namespace playsdk

#endif
