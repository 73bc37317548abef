#include "frame_index.h"

#include <algorithm>

#include "ffmpeg.h"

namespace playsdk {

uint32_t FrameIndex::number_of(int64_t timestamp) const {
    if (linear || pts.empty()) return 0;
    auto it = std::lower_bound(pts.begin(), pts.end(), timestamp);
    if (it == pts.end()) return total ? total - 1 : 0;
    return static_cast<uint32_t>(it - pts.begin());
}

const FrameIndex::Key* FrameIndex::key_at_or_before(uint32_t number) const {
    auto it = std::upper_bound(keys.begin(), keys.end(), number,
                               [](uint32_t n, const Key& k) { return n < k.number; });
    if (it == keys.begin()) return nullptr;
    return &*(it - 1);
}

namespace {

int interrupt_cb(void* opaque) {
    return static_cast<const std::atomic<bool>*>(opaque)->load(std::memory_order_relaxed) ? 1 : 0;
}

struct FormatCloser {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};

}  // namespace

std::shared_ptr<const FrameIndex> build_frame_index(const std::string& path,
                                                    const std::atomic<bool>& abort) {
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) return nullptr;
    raw->interrupt_callback.callback = interrupt_cb;
    raw->interrupt_callback.opaque = const_cast<std::atomic<bool>*>(&abort);
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return nullptr;
    std::unique_ptr<AVFormatContext, FormatCloser> fmt(raw);
    if (avformat_find_stream_info(raw, nullptr) < 0) return nullptr;
    const int vs = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (vs < 0) return nullptr;
    for (unsigned i = 0; i < raw->nb_streams; ++i)
        if (static_cast<int>(i) != vs) raw->streams[i]->discard = AVDISCARD_ALL;

    auto index = std::make_shared<FrameIndex>();
    index->linear = (raw->iformat->flags & AVFMT_NOTIMESTAMPS) != 0;
    struct Packet {
        int64_t pts;
        int64_t pos;
        bool key;
    };
    std::vector<Packet> packets;
    AVPacket* pkt = av_packet_alloc();
    if (!pkt) return nullptr;
    bool ok = true;
    for (;;) {
        if (abort.load(std::memory_order_relaxed)) {
            ok = false;
            break;
        }
        const int rc = av_read_frame(raw, pkt);
        if (rc == AVERROR_EOF) break;
        if (rc < 0) {
            if (avio_feof(raw->pb)) break;
            continue;
        }
        if (pkt->stream_index == vs && !(pkt->flags & AV_PKT_FLAG_DISCARD)) {
            int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
            if (ts == AV_NOPTS_VALUE) index->linear = true;
            packets.push_back({ts, pkt->pos, (pkt->flags & AV_PKT_FLAG_KEY) != 0});
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    if (!ok) return nullptr;

    index->total = static_cast<uint32_t>(packets.size());
    if (index->linear) {
        for (size_t i = 0; i < packets.size(); ++i)
            if (packets[i].key)
                index->keys.push_back({0, packets[i].pos, static_cast<uint32_t>(i)});
    } else {
        index->pts.reserve(packets.size());
        for (const Packet& p : packets) index->pts.push_back(p.pts);
        std::sort(index->pts.begin(), index->pts.end());
        for (const Packet& p : packets)
            if (p.key) index->keys.push_back({p.pts, p.pos, index->number_of(p.pts)});
        std::sort(index->keys.begin(), index->keys.end(),
                  [](const FrameIndex::Key& a, const FrameIndex::Key& b) { return a.number < b.number; });
    }
    return index;
}

}  // namespace playsdk
