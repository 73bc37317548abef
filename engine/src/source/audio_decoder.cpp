// Audio decoding to the blocks of s16 the decode callback takes.
#include "source/audio_decoder.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "../../playsdk.h"
#include "ffmpeg/ffmpeg.h"

namespace playsdk {

// A return of 0 does not mean there is a decoder: when none is found or it refuses the stream,
// *out is left as it was, so the caller must look at *out too. The decoder keeps st itself, so the
// stream must outlive it.
int AudioDecoder::open(const AVStream* st, std::unique_ptr<AudioDecoder>* out) {
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) return 0;
    std::unique_ptr<AudioDecoder> d(new AudioDecoder());
    d->st_ = st;
    d->ctx_ = avcodec_alloc_context3(codec);
    if (!d->ctx_) return 0;
    d->ctx_->log_level_offset = ffmpeg_log_offset();
    if (avcodec_parameters_to_context(d->ctx_, st->codecpar) < 0 || avcodec_open2(d->ctx_, codec, nullptr) < 0)
        return 0;
    d->frame_ = av_frame_alloc();
    if (!d->frame_) return PLAYSDK_ERR_DECODER;
    *out = std::move(d);
    return 0;
}

AudioDecoder::~AudioDecoder() {
    swr_free(&swr_);
    if (swr_in_layout_) av_channel_layout_uninit(swr_in_layout_);
    delete swr_in_layout_;
    av_frame_free(&frame_);
    avcodec_free_context(&ctx_);
}

// After resume_after_sent() with a last stamp of 900, packets stamped 880 and 900 return false
// with *out untouched. The first one beyond 900, or one without a stamp, ends the skipping for
// good.
bool AudioDecoder::decode(const AVPacket* pkt, AudioBlock* out) {
    // Read again after a change of decoder: decoded already.
    if (sent_until_ != INT64_MIN && pkt->pts != AV_NOPTS_VALUE && pkt->pts <= sent_until_) return false;
    sent_until_ = INT64_MIN;
    if (pkt->pts != AV_NOPTS_VALUE) pts_sent_ = pkt->pts;
    // A refused packet is only counted; frames the decoder already had ready are still collected.
    if (avcodec_send_packet(ctx_, pkt) < 0) ++errors_;
    return collect(out);
}

bool AudioDecoder::collect(AudioBlock* out) {
    out->data.clear();
    for (;;) {
        if (!held_ && avcodec_receive_frame(ctx_, frame_) != 0) break;
        held_ = false;
        // The frame stays in frame_ and is not received again: the next collect() starts with it,
        // on an emptied block that takes its format.
        if (!out->data.empty() && (frame_->ch_layout.nb_channels != out->channels || frame_->sample_rate != out->rate)) {
            held_ = true;
            break;
        }
        if (!convert(out)) ++errors_;
        av_frame_unref(frame_);
    }
    return !out->data.empty();
}

void AudioDecoder::drop_held() {
    av_frame_unref(frame_);
    held_ = false;
}

void AudioDecoder::restart() {
    avcodec_flush_buffers(ctx_);
    drop_held();
    // Both marks go, or packets read after a seek backwards would be skipped as already decoded.
    pts_sent_ = INT64_MIN;
    sent_until_ = INT64_MIN;
}

// Layout and rate are the same on both sides, so only the sample format changes. A failure leaves
// swr_ null, which makes the next frame try the setup again.
bool AudioDecoder::fit_resampler(AVFrame* f) {
    if (swr_ && f->format == swr_in_format_ && f->sample_rate == swr_in_rate_ &&
        av_channel_layout_compare(&f->ch_layout, swr_in_layout_) == 0)
        return true;
    swr_free(&swr_);
    if (!swr_in_layout_) swr_in_layout_ = new AVChannelLayout();
    av_channel_layout_uninit(swr_in_layout_);
    AVChannelLayout out_layout{};
    const bool ok = swr_alloc_set_opts2(&swr_, &f->ch_layout, AV_SAMPLE_FMT_S16, f->sample_rate, &f->ch_layout,
                                        static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr) >= 0 &&
                    swr_init(swr_) >= 0 && av_opt_get_chlayout(swr_, "out_chlayout", 0, &out_layout) >= 0 &&
                    av_channel_layout_copy(swr_in_layout_, &f->ch_layout) >= 0;
    int64_t out_rate = 0;
    swr_out_channels_ = out_layout.nb_channels;
    av_channel_layout_uninit(&out_layout);
    if (!ok || av_opt_get_int(swr_, "out_sample_rate", 0, &out_rate) < 0 || swr_out_channels_ <= 0 ||
        out_rate <= 0 || out_rate > INT32_MAX) {
        swr_free(&swr_);
        return false;
    }
    swr_out_rate_ = static_cast<int>(out_rate);
    swr_in_format_ = f->format;
    swr_in_rate_ = f->sample_rate;
    return true;
}

bool AudioDecoder::convert(AudioBlock* out) {
    AVFrame* f = frame_;
    if (f->ch_layout.nb_channels <= 0 || f->nb_samples <= 0 || f->sample_rate <= 0) return false;
    const size_t old = out->data.size();
    try {
        if (!fit_resampler(f)) return false;
        if (old != 0 && (swr_out_channels_ != out->channels || swr_out_rate_ != out->rate)) return false;
        // An upper bound, so the block is grown for it and then cut to what was written. For
        // stereo, a capacity of 1024 means 4096 more bytes.
        const int capacity = swr_get_out_samples(swr_, f->nb_samples);
        if (capacity <= 0) return false;
        const size_t frame_bytes = static_cast<size_t>(swr_out_channels_) * 2;
        out->data.resize(old + static_cast<size_t>(capacity) * frame_bytes);
        uint8_t* dst = out->data.data() + old;
        const int got =
            swr_convert(swr_, &dst, capacity, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
        if (got < 0) {
            out->data.resize(old);
            return false;
        }
        out->data.resize(old + static_cast<size_t>(got) * frame_bytes);
    } catch (const std::bad_alloc&) {
        // Only ever shrinks, so the handler cannot itself run out of memory; the earlier frames'
        // samples stay.
        out->data.resize(std::min(old, out->data.size()));
        return false;
    }
    // The block's first samples set its format and stamp; later frames just follow on.
    if (old == 0) {
        out->channels = swr_out_channels_;
        out->rate = swr_out_rate_;
        const int64_t ts = f->best_effort_timestamp;
        const int64_t own = st_->start_time != AV_NOPTS_VALUE ? st_->start_time : 0;
        const int64_t start = origin_ != INT64_MIN ? origin_ : own;
        // With a time base of 1/90000, a start of 90000 and a stamp of 135000, the block is at 500
        // ms. A frame before the start gets a negative time.
        out->pts_ms = ts == AV_NOPTS_VALUE ? 0 : av_rescale_q(ts - start, st_->time_base, {1, 1000});
    }
    return true;
}

}  // namespace playsdk
