/*
 * Scans a video file once, without decoding pictures, and builds a table of its frames in display
 * order together with the file positions of its key frames. Packets arrive in decode order, so
 * they are collected first and numbered after the last one is read. With timestamps, a frame's
 * number is its rank among the sorted timestamps; without them, numbers come from picture order
 * counts. The two lookups are binary searches and rely on the sorting done at the end of the
 * build.
 */
#include "frame_index.h"

#include <algorithm>
#include <climits>

#include "ffmpeg.h"

namespace playsdk {

// Gives the first frame at or after the timestamp: with pts 0, 40, 80, a timestamp of 50 gives 2.
// Past the end it gives the last frame, and equal timestamps share the lowest number. A linear
// index has no timestamps to search, so it gives 0.
uint32_t FrameIndex::number_of(int64_t timestamp) const {
    if (linear || pts.empty()) return 0;
    auto it = std::lower_bound(pts.begin(), pts.end(), timestamp);
    if (it == pts.end()) return total ? total - 1 : 0;
    return static_cast<uint32_t>(it - pts.begin());
}

// With keys at 0, 12 and 24, frame 20 gives the key at 12. Null means that no key frame comes at
// or before the number. The pointer refers into keys and lives no longer than the index.
const FrameIndex::Key* FrameIndex::key_at_or_before(uint32_t number) const {
    auto it = std::upper_bound(keys.begin(), keys.end(), number,
                               [](uint32_t n, const Key& k) { return n < k.number; });
    if (it == keys.begin()) return nullptr;
    return &*(it - 1);
}

namespace {

// FFmpeg polls this during blocking I/O; a nonzero result makes the call return early, so an abort
// need not wait for a slow read.
int interrupt_cb(void* opaque) {
    return static_cast<const std::atomic<bool>*>(opaque)->load(std::memory_order_relaxed) ? 1 : 0;
}

struct FormatCloser {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};

// Reads picture order counts of an H.264 or H.265 elementary stream's access units.
class OrderCounter {
public:
    // On failure both pointers end up null and ok() turns false; count() must not be called then,
    // as it uses the parser unchecked.
    explicit OrderCounter(const AVCodecParameters* par) {
        parser_ = av_parser_init(par->codec_id);
        ctx_ = avcodec_alloc_context3(nullptr);
        if (!parser_ || !ctx_ || avcodec_parameters_to_context(ctx_, par) < 0) {
            close();
            return;
        }
        // The demuxer hands over whole frames, so the parser need not wait for the next packet to
        // find where one ends.
        parser_->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    }
    ~OrderCounter() { close(); }
    OrderCounter(const OrderCounter&) = delete;
    OrderCounter& operator=(const OrderCounter&) = delete;

    bool ok() const { return parser_ != nullptr; }
    // The packet's picture order count, or INT_MIN when the parser found no picture.
    int count(const AVPacket* pkt) {
        uint8_t* out = nullptr;
        int out_size = 0;
        // Preset so that a packet in which the parser sets no count reads as missing instead of
        // repeating the previous packet's count.
        parser_->output_picture_number = INT_MIN;
        av_parser_parse2(parser_, ctx_, &out, &out_size, pkt->data, pkt->size, AV_NOPTS_VALUE, AV_NOPTS_VALUE,
                         pkt->pos);
        return out_size > 0 ? parser_->output_picture_number : INT_MIN;
    }

private:
    void close() {
        if (parser_) av_parser_close(parser_);
        parser_ = nullptr;
        avcodec_free_context(&ctx_);
    }
    AVCodecParserContext* parser_ = nullptr;
    AVCodecContext* ctx_ = nullptr;
};

// Display numbers of packets in decode order from their picture order counts, or empty when
// a count is missing. Counts start again at an instantaneous refresh: a key frame below the
// highest count so far begins a new run, and each run is shown in count order after the runs
// before it.
std::vector<uint32_t> display_numbers(const std::vector<int>& counts, const std::vector<bool>& keys) {
    std::vector<uint32_t> numbers(counts.size());
    size_t run_start = 0;
    auto finish_run = [&](size_t end) {
        std::vector<size_t> order(end - run_start);
        for (size_t i = 0; i < order.size(); ++i) order[i] = run_start + i;
        // Sorting indices keeps the link to the decode position, and the stable sort leaves equal
        // counts in decode order.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return counts[a] < counts[b]; });
        for (size_t r = 0; r < order.size(); ++r) numbers[order[r]] = static_cast<uint32_t>(run_start + r);
        run_start = end;
    };
    int highest = INT_MIN;
    for (size_t i = 0; i < counts.size(); ++i) {
        // A single missing count makes the order unknowable, so all numbers are given up and the
        // caller falls back to decode order.
        if (counts[i] == INT_MIN) return {};
        // Counts 0, 4, 2, 0, 2 with keys at positions 0 and 3 split before position 3 and give 0,
        // 2, 1, 3, 4. A key frame above the highest count stays in its run: 0, 8 (key), 4 gives 0,
        // 2, 1.
        if (keys[i] && i > run_start && counts[i] <= highest) {
            finish_run(i);
            highest = INT_MIN;
        }
        highest = std::max(highest, counts[i]);
    }
    finish_run(counts.size());
    return numbers;
}

}  // namespace

std::shared_ptr<const FrameIndex> build_frame_index(const std::string& path,
                                                    const std::atomic<bool>& abort) {
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) return nullptr;
    raw->interrupt_callback.callback = interrupt_cb;
    raw->interrupt_callback.opaque = const_cast<std::atomic<bool>*>(&abort);
    AVDictionary* options = nullptr;  // local files only, as Media::open_file
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // The explicit prefix keeps a path that contains a colon from being read as a protocol name.
    const int opened = avformat_open_input(&raw, ("file:" + path).c_str(), nullptr, &options);
    av_dict_free(&options);
    // A failed open has already freed the context, so ownership passes to the smart pointer only
    // after this check.
    if (opened < 0) return nullptr;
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
        int order;  // picture order count, linear streams
    };
    std::vector<Packet> packets;
    AVPacket* pkt = av_packet_alloc();
    if (!pkt) return nullptr;
    // Streams without timestamps number frames as the decoder outputs them, in display order,
    // so their key frames need display numbers too: an open GOP's key frame is decoded before
    // frames shown ahead of it.
    OrderCounter counter(raw->streams[vs]->codecpar);
    bool ok = true;
    for (;;) {
        // Checked for each packet because an interrupted read returns an error, which the loop
        // below would otherwise skip and retry.
        if (abort.load(std::memory_order_relaxed)) {
            ok = false;
            break;
        }
        const int rc = av_read_frame(raw, pkt);
        if (rc == AVERROR_EOF) break;
        if (rc < 0) {
            // A read error in mid-file is skipped so that one damaged spot does not end the scan;
            // at the end of the input it ends the loop.
            if (avio_feof(raw->pb)) break;
            continue;
        }
        // Packets marked as not to be shown get no number, as they would shift those of the frames
        // after them.
        if (pkt->stream_index == vs && !(pkt->flags & AV_PKT_FLAG_DISCARD)) {
            int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
            // One packet with neither pts nor dts switches the whole index to linear, since its
            // rank among the others could not be found.
            if (ts == AV_NOPTS_VALUE) index->linear = true;
            const int order = counter.ok() ? counter.count(pkt) : INT_MIN;
            packets.push_back({ts, pkt->pos, (pkt->flags & AV_PKT_FLAG_KEY) != 0, order});
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    // An aborted scan gives null, not a partial index whose total would be too low.
    if (!ok) return nullptr;

    index->total = static_cast<uint32_t>(packets.size());
    if (index->linear) {
        std::vector<int> counts;
        std::vector<bool> keys;
        for (const Packet& p : packets) {
            counts.push_back(p.order);
            keys.push_back(p.key);
        }
        const std::vector<uint32_t> shown = display_numbers(counts, keys);
        // Linear keys carry 0 as their timestamp; only number and position mean anything. Without
        // usable counts the decode position stands in for the display number.
        for (size_t i = 0; i < packets.size(); ++i)
            if (packets[i].key)
                index->keys.push_back({0, packets[i].pos, shown.empty() ? static_cast<uint32_t>(i) : shown[i]});
        std::sort(index->keys.begin(), index->keys.end(),
                  [](const FrameIndex::Key& a, const FrameIndex::Key& b) { return a.number < b.number; });
    } else {
        index->pts.reserve(packets.size());
        for (const Packet& p : packets) index->pts.push_back(p.pts);
        // Must come before the key loop, whose number_of() searches this vector: decode order 0,
        // 120, 40, 80 becomes 0, 40, 80, 120, so a key at 120 gets number 3.
        std::sort(index->pts.begin(), index->pts.end());
        for (const Packet& p : packets)
            if (p.key) index->keys.push_back({p.pts, p.pos, index->number_of(p.pts)});
        std::sort(index->keys.begin(), index->keys.end(),
                  [](const FrameIndex::Key& a, const FrameIndex::Key& b) { return a.number < b.number; });
    }
    return index;
}

}  // namespace playsdk
