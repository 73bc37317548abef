#include "source/frame_index.h"

#include <algorithm>
#include <climits>

#include "ffmpeg/ffmpeg.h"
#include "source/demuxer.h"

namespace playsdk {

uint32_t FrameIndex::number_of(int64_t timestamp) const {
    if (linear || pts.empty()) return 0;
    auto it = std::lower_bound(pts.begin(), pts.end(), timestamp);
    if (it == pts.end()) return total ? total - 1 : 0;
    return static_cast<uint32_t>(it - pts.begin());
}

uint32_t FrameIndex::number_of_picture(int64_t packet_timestamp) const {
    const uint32_t at = number_of(packet_timestamp);
    return at < shown_order.size() ? shown_order[at] : at;
}

const FrameIndex::Key* FrameIndex::key_at_or_before(uint32_t number) const {
    auto it = std::upper_bound(keys.begin(), keys.end(), number,
                               [](uint32_t n, const Key& k) { return n < k.number; });
    if (it == keys.begin()) return nullptr;
    return &*(it - 1);
}

size_t FrameIndex::segment_at(int64_t pos) const {
    auto it = std::upper_bound(segments.begin(), segments.end(), pos,
                               [](int64_t p, const Segment& s) { return p < s.pos; });
    return it == segments.begin() ? 0 : static_cast<size_t>(it - segments.begin() - 1);
}

namespace {

int interrupt_cb(void* opaque) {
    return static_cast<const std::atomic<bool>*>(opaque)->load(std::memory_order_relaxed) ? 1 : 0;
}

struct FormatCloser {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};

// Reads picture order counts of an H.264 or H.265 elementary stream's access units.
class OrderCounter {
public:
    explicit OrderCounter(const AVCodecParameters* par) {
        parser_ = av_parser_init(par->codec_id);
        ctx_ = avcodec_alloc_context3(nullptr);
        if (ctx_) ctx_->log_level_offset = ffmpeg_log_offset();
        if (!parser_ || !ctx_ || avcodec_parameters_to_context(ctx_, par) < 0) {
            close();
            return;
        }
        parser_->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    }
    ~OrderCounter() { close(); }
    OrderCounter(const OrderCounter&) = delete;
    OrderCounter& operator=(const OrderCounter&) = delete;

    bool ok() const { return parser_ != nullptr; }
    // The packet's picture order count, or INT_MIN when the parser found no picture; fields:
    // how many fields its timing shows it for (the parser counts the first field as 1).
    int count(const AVPacket* pkt, int* fields) {
        uint8_t* out = nullptr;
        int out_size = 0;
        parser_->output_picture_number = INT_MIN;
        av_parser_parse2(parser_, ctx_, &out, &out_size, pkt->data, pkt->size, AV_NOPTS_VALUE, AV_NOPTS_VALUE,
                         pkt->pos);
        *fields = out_size > 0 ? std::clamp(1 + parser_->repeat_pict, 2, 6) : 2;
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
MappedVector<uint32_t> display_numbers(const MappedVector<int>& counts, const MappedVector<bool>& keys) {
    MappedVector<uint32_t> numbers(counts.size());
    size_t run_start = 0;
    auto finish_run = [&](size_t end) {
        MappedVector<size_t> order(end - run_start);
        for (size_t i = 0; i < order.size(); ++i) order[i] = run_start + i;
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return counts[a] < counts[b]; });
        for (size_t r = 0; r < order.size(); ++r) numbers[order[r]] = static_cast<uint32_t>(run_start + r);
        run_start = end;
    };
    int highest = INT_MIN;
    for (size_t i = 0; i < counts.size(); ++i) {
        if (counts[i] == INT_MIN) return {};
        if (keys[i] && i > run_start && counts[i] <= highest) {
            finish_run(i);
            highest = INT_MIN;
        }
        highest = std::max(highest, counts[i]);
    }
    finish_run(counts.size());
    return numbers;
}

struct Packet {
    int64_t pts;
    int64_t dts;
    int64_t pos;
    bool key;
    int order;  // picture order count, linear streams
    int fields; // fields shown, linear streams
    bool cut;   // shorter than the container says: the file ends inside it
};

// Every packet's presentation time, in decode order. A packet with only a decode timestamp
// (AVI, several pictures in one PES packet) is a reference picture; where pictures are
// reordered, it is shown when the next reference picture is decoded, which is the time the
// decoder gives it too. The last reference picture of a segment follows its last decode time.
MappedVector<int64_t> presentation_times(const MappedVector<Packet>& packets, const MappedVector<size_t>& segment,
                                        bool reordered, int64_t frame) {
    MappedVector<int64_t> shown(packets.size(), AV_NOPTS_VALUE);
    int64_t next_reference = AV_NOPTS_VALUE;  // decode time of the next reference picture
    int64_t last_dts = AV_NOPTS_VALUE;        // ... and the segment's last one
    for (size_t i = packets.size(); i-- > 0;) {
        const Packet& p = packets[i];
        if (i + 1 < packets.size() && segment[i] != segment[i + 1]) next_reference = last_dts = AV_NOPTS_VALUE;
        if (p.pts != AV_NOPTS_VALUE) {
            shown[i] = p.pts;
        } else if (p.dts != AV_NOPTS_VALUE) {
            if (!reordered) shown[i] = p.dts;
            else if (next_reference != AV_NOPTS_VALUE) shown[i] = next_reference;
            else shown[i] = (last_dts != AV_NOPTS_VALUE ? last_dts : p.dts) + frame;
        }
        if (last_dts == AV_NOPTS_VALUE) last_dts = p.dts;
        if (p.dts != AV_NOPTS_VALUE && (p.pts == AV_NOPTS_VALUE || p.pts != p.dts)) next_reference = p.dts;
    }
    return shown;
}

// The segment of every packet: a step of the decode timestamps (the presentation timestamps
// where there are none) of more than max(1 s, 4 frames) either way starts a new one.
MappedVector<size_t> split_segments(const MappedVector<Packet>& packets, int64_t frame, AVRational time_base) {
    const int64_t limit = std::max(av_rescale_q(1, {1, 1}, time_base), 4 * frame);
    MappedVector<size_t> segment(packets.size(), 0);
    size_t current = 0;
    int64_t prev = AV_NOPTS_VALUE;
    for (size_t i = 0; i < packets.size(); ++i) {
        const int64_t t = packets[i].dts != AV_NOPTS_VALUE ? packets[i].dts : packets[i].pts;
        if (t != AV_NOPTS_VALUE) {
            if (prev != AV_NOPTS_VALUE && (t > prev + limit || t < prev - limit)) ++current;
            prev = t;
        }
        segment[i] = current;
    }
    return segment;
}

using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;

// The file opened (local files only, as a source opens it) with every stream but the
// video stream discarded; null when it cannot be read.
FormatPtr open_video_only(const std::string& path, const std::atomic<bool>& abort, int* video_stream) {
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) return nullptr;
    raw->interrupt_callback.callback = interrupt_cb;
    raw->interrupt_callback.opaque = const_cast<std::atomic<bool>*>(&abort);
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int opened = avformat_open_input(&raw, ("file:" + path).c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) return nullptr;
    FormatPtr fmt(raw);
    discard_before_probe(raw, true);
    if (find_stream_info(raw) < 0) return nullptr;
    const int vs = find_video_stream(raw);
    if (vs < 0) return nullptr;
    for (unsigned i = 0; i < raw->nb_streams; ++i)
        if (static_cast<int>(i) != vs) raw->streams[i]->discard = AVDISCARD_ALL;
    *video_stream = vs;
    return fmt;
}

// Every video packet of the file, in decode order; linear set when one carries no timestamp
// at all. False when abort was raised.
bool read_packets(AVFormatContext* fmt, int vs, const std::atomic<bool>& abort, MappedVector<Packet>* packets,
                  bool* linear) {
    AVPacket* pkt = av_packet_alloc();
    if (!pkt) return false;
    // Streams without timestamps number frames as the decoder outputs them, in display order,
    // so their key frames need display numbers too: an open GOP's key frame is decoded before
    // frames shown ahead of it.
    OrderCounter counter(fmt->streams[vs]->codecpar);
    // Room for the frames the container's length promises, taken once: an hour's list grown
    // by doubling holds the old and the new copy at once, several times over.
    const AVRational rate = av_guess_frame_rate(fmt, fmt->streams[vs], nullptr);
    if (fmt->duration > 0 && rate.num > 0 && rate.den > 0)
        packets->reserve(static_cast<size_t>(std::min<int64_t>(
            av_rescale(fmt->duration, rate.num, static_cast<int64_t>(rate.den) * AV_TIME_BASE) * 17 / 16 + 16, 1 << 24)));
    bool ok = true;
    for (;;) {
        if (abort.load(std::memory_order_relaxed)) {
            ok = false;
            break;
        }
        const int rc = av_read_frame(fmt, pkt);
        if (rc == AVERROR_EOF) break;
        if (rc < 0) {
            if (avio_feof(fmt->pb)) break;
            continue;
        }
        if (pkt->stream_index == vs && !(pkt->flags & AV_PKT_FLAG_DISCARD)) {
            if (pkt->pts == AV_NOPTS_VALUE && pkt->dts == AV_NOPTS_VALUE) *linear = true;
            int fields = 2;
            const int order = counter.ok() ? counter.count(pkt, &fields) : INT_MIN;
            packets->push_back({pkt->pts, pkt->dts, pkt->pos, (pkt->flags & AV_PKT_FLAG_KEY) != 0, order, fields,
                                (pkt->flags & AV_PKT_FLAG_CORRUPT) != 0});
        }
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    // A recording cut short (a power loss) ends inside a packet, which decodes to nothing: it
    // is no frame. A damaged packet before the end still decodes to a picture.
    while (!packets->empty() && packets->back().cut) packets->pop_back();
    return ok;
}

void sort_keys(FrameIndex* index) {
    std::sort(index->keys.begin(), index->keys.end(),
              [](const FrameIndex::Key& a, const FrameIndex::Key& b) { return a.number < b.number; });
}

// Linear: key frames with their display numbers and the fields shown before them.
void index_linear(const MappedVector<Packet>& packets, FrameIndex* index) {
    MappedVector<int> counts;
    MappedVector<bool> keys;
    for (const Packet& p : packets) {
        counts.push_back(p.order);
        keys.push_back(p.key);
    }
    const MappedVector<uint32_t> shown = display_numbers(counts, keys);
    // Fields shown before each frame, in display order.
    MappedVector<int64_t> fields(packets.size() + 1, 0);
    for (size_t i = 0; i < packets.size(); ++i) fields[(shown.empty() ? i : shown[i]) + 1] = packets[i].fields;
    for (size_t n = 1; n < fields.size(); ++n) fields[n] += fields[n - 1];
    for (size_t i = 0; i < packets.size(); ++i) {
        if (!packets[i].key) continue;
        const uint32_t number = shown.empty() ? static_cast<uint32_t>(i) : shown[i];
        index->keys.push_back({0, packets[i].pos, number, fields[number]});
    }
    sort_keys(index);
}

// Each segment's shift: laid end to end, each starts one frame after the latest frame before it.
MappedVector<int64_t> segment_shifts(const MappedVector<size_t>& segment, const MappedVector<int64_t>& shown,
                                    int64_t frame) {
    const size_t segments = segment.empty() ? 0 : segment.back() + 1;
    MappedVector<int64_t> first(segments, INT64_MAX), last(segments, INT64_MIN), shift(segments, 0);
    for (size_t i = 0; i < segment.size(); ++i) {
        if (shown[i] == AV_NOPTS_VALUE) continue;
        first[segment[i]] = std::min(first[segment[i]], shown[i]);
        last[segment[i]] = std::max(last[segment[i]], shown[i]);
    }
    int64_t end = INT64_MIN;  // the latest frame so far, on the index's time line
    for (size_t k = 0; k < segments; ++k) {
        if (first[k] == INT64_MAX) continue;
        shift[k] = end == INT64_MIN ? 0 : end + frame - first[k];
        end = last[k] + shift[k];
    }
    return shift;
}

// Display numbers by timestamp order where the timestamps follow decode order while the
// pictures are reordered (every packet's pts equals its dts); empty otherwise.
MappedVector<uint32_t> shown_order(const MappedVector<Packet>& packets) {
    MappedVector<int> counts;
    MappedVector<bool> keys;
    for (const Packet& p : packets) {
        if (p.pts == AV_NOPTS_VALUE || p.pts != p.dts) return {};
        counts.push_back(p.order);
        keys.push_back(p.key);
    }
    MappedVector<uint32_t> shown = display_numbers(counts, keys);
    bool reordered = false;
    for (size_t i = 0; i < shown.size(); ++i) reordered = reordered || shown[i] != i;
    if (!reordered) return {};
    // By timestamp: decode order, unless the timestamps themselves go back.
    MappedVector<size_t> by_time(packets.size());
    for (size_t i = 0; i < by_time.size(); ++i) by_time[i] = i;
    std::stable_sort(by_time.begin(), by_time.end(), [&](size_t a, size_t b) { return packets[a].pts < packets[b].pts; });
    MappedVector<uint32_t> order(packets.size());
    for (size_t j = 0; j < by_time.size(); ++j) order[j] = shown[by_time[j]];
    return order;
}

// pts mode: every frame's time on the index's time line, the segments and the key frames.
void index_timestamps(AVFormatContext* fmt, int vs, const MappedVector<Packet>& packets, FrameIndex* index) {
    const AVStream* st = fmt->streams[vs];
    const AVRational rate = av_guess_frame_rate(fmt, fmt->streams[vs], nullptr);
    const AVRational frame_time = rate.num > 0 && rate.den > 0 ? av_inv_q(rate) : AVRational{1, 25};
    const int64_t frame = std::max<int64_t>(1, av_rescale_q(1, frame_time, st->time_base));
    const MappedVector<size_t> segment = split_segments(packets, frame, st->time_base);
    const MappedVector<int64_t> shown = presentation_times(packets, segment, st->codecpar->video_delay > 0, frame);
    const MappedVector<int64_t> shift = segment_shifts(segment, shown, frame);
    for (size_t i = 0; i < packets.size(); ++i)
        if (i == 0 || segment[i] != segment[i - 1]) index->segments.push_back({packets[i].pos, shift[segment[i]]});
    index->pts.reserve(packets.size());
    for (size_t i = 0; i < packets.size(); ++i)
        if (shown[i] != AV_NOPTS_VALUE) index->pts.push_back(shown[i] + shift[segment[i]]);
    std::sort(index->pts.begin(), index->pts.end());
    if (segment.empty() || segment.back() == 0) index->shown_order = shown_order(packets);
    for (size_t i = 0; i < packets.size(); ++i)
        if (packets[i].key && shown[i] != AV_NOPTS_VALUE)
            index->keys.push_back({shown[i], packets[i].pos, index->number_of_picture(shown[i] + shift[segment[i]]), 0});
    sort_keys(index);
    if (index->segments.size() <= 1) index->segments.clear();
    else if (!index->pts.empty())
        index->joined_ms = av_rescale_q(index->pts.back() - index->pts.front() + frame, st->time_base, {1, 1000});
}

}  // namespace

std::shared_ptr<const FrameIndex> build_frame_index(const std::string& path,
                                                    const std::atomic<bool>& abort) {
    int vs = -1;
    const FormatPtr fmt = open_video_only(path, abort, &vs);
    if (!fmt) return nullptr;
    auto index = std::make_shared<FrameIndex>();
    index->linear = (fmt->iformat->flags & AVFMT_NOTIMESTAMPS) != 0;
    MappedVector<Packet> packets;
    if (!read_packets(fmt.get(), vs, abort, &packets, &index->linear)) return nullptr;
    index->total = static_cast<uint32_t>(packets.size());
    if (index->linear) index_linear(packets, index.get());
    else index_timestamps(fmt.get(), vs, packets, index.get());
    return index;
}

}  // namespace playsdk
