// The audio stream's decoder: packets in, blocks of interleaved s16 at the stream's own rate
// and channels out (what the decode callback hands on).
//
// Not thread-safe: the thread of the source that owns it.
#ifndef PLAYSDK_AUDIO_DECODER_H
#define PLAYSDK_AUDIO_DECODER_H

#include <cstdint>
#include <memory>

#include "picture/picture.h"

struct AVChannelLayout;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwrContext;

namespace playsdk {

class AudioDecoder {
public:
    // The decoder of st into *out: any codec the FFmpeg the engine runs on decodes. None when
    // it has no decoder for it or the decoder refuses the stream (the source plays without
    // sound, and its sound calls say why). Returns 0, or PLAYSDK_ERR_DECODER without the
    // memory for a frame.
    static int open(const AVStream* st, std::unique_ptr<AudioDecoder>* out);
    ~AudioDecoder();
    AudioDecoder(const AudioDecoder&) = delete;
    AudioDecoder& operator=(const AudioDecoder&) = delete;

    // Decodes pkt, then fills *out as collect() does; true when *out has samples. A packet
    // decoded already before a change of decoder (see resume_after_sent) is skipped.
    bool decode(const AVPacket* pkt, AudioBlock* out);
    // Fills *out with the decoded frames, starting with one held back. A frame of another
    // channel count or rate than the block's is held back for the next block. True when *out
    // has samples.
    bool collect(AudioBlock* out);
    bool holds_frame() const { return held_; }
    void drop_held();
    // After a seek: nothing decoded or sent.
    void restart();
    // The packets read again after a change of video decoder: those up to the last one sent
    // were decoded already.
    void resume_after_sent() { sent_until_ = pts_sent_; }
    // The timestamp of the last packet sent since the restart (the stream's time base), or
    // INT64_MIN.
    int64_t last_sent_pts() const { return pts_sent_; }
    uint64_t errors() const { return errors_; }
    // Where the stamps count from (the stream's time base): the pictures' first timestamp, so
    // that a block is stamped on the pictures' time line. The stream's own start without it.
    void set_origin(int64_t ts) { origin_ = ts; }

private:
    AudioDecoder() = default;
    // Sets the resampler up for f's layout, rate and sample format when they changed: one
    // set up for another format would read planes the frame does not have.
    bool fit_resampler(AVFrame* f);
    // Appends frame_ to *out.
    bool convert(AudioBlock* out);

    const AVStream* st_ = nullptr;
    int64_t origin_ = INT64_MIN;  // none: the stream's own start
    AVCodecContext* ctx_ = nullptr;
    AVFrame* frame_ = nullptr;
    bool held_ = false;  // frame_ holds a decoded frame of another format than the last block
    SwrContext* swr_ = nullptr;
    // The input format swr_ was set up for, and the output it writes.
    AVChannelLayout* swr_in_layout_ = nullptr;
    int swr_in_rate_ = 0;
    int swr_in_format_ = -1;
    int swr_out_channels_ = 0;
    int swr_out_rate_ = 0;
    int64_t pts_sent_ = INT64_MIN;
    int64_t sent_until_ = INT64_MIN;
    uint64_t errors_ = 0;
};

}  // namespace playsdk

#endif
