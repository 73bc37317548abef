// The port's values, pictures and stored settings.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <optional>

#include "ffmpeg/ffmpeg.h"
#include "picture/picture_io.h"
#include "port/port.h"

namespace playsdk {
namespace {

// Used for format 1 of capture; the BMP writer takes no quality.
constexpr int kJpegCaptureQuality = 90;

}  // namespace

// ---- values -----------------------------------------------------------------------------

// The getters read each value once: a port changing them meanwhile gives each from before
// or after the change.

void PortValues::reset() {
    // A default-constructed object holds the starting values, so they are not listed a second time
    // here. The fields are overwritten in place because getters may be reading this object
    // meanwhile.
    static const PortValues kNew;
    copy_from(kNew);
}

// Release stores, and acquire loads in the getters: a getter that started on this number's
// previous port and reads a value a new port's reset stored also sees the previous port's
// release (api.cpp: the slot's generation), and so answers as for a released port. (Loads
// and stores that cost what relaxed ones do on x86, and that the thread sanitizer follows,
// as it does not fences.)
void PortValues::copy_from(const PortValues& o) {
    // The source can be read relaxed: kNew does not change once built, and detach_values copies
    // with the port's mutex held. Only the stores have to pair with the getters. A field added to
    // the class must be added here too, or a reset leaves the previous port's value in it.
    constexpr auto r = std::memory_order_relaxed;
    constexpr auto w = std::memory_order_release;
    state.store(o.state.load(r), w);
    is_stream.store(o.is_stream.load(r), w);
    at_end.store(o.at_end.load(r), w);
    shown_pts_ms.store(o.shown_pts_ms.load(r), w);
    shown_number.store(o.shown_number.load(r), w);
    index_total.store(o.index_total.load(r), w);
    joined_ms.store(o.joined_ms.load(r), w);
    frames_decoded.store(o.frames_decoded.load(r), w);
    estimated_total.store(o.estimated_total.load(r), w);
    file_fps.store(o.file_fps.load(r), w);
    stream_fps.store(o.stream_fps.load(r), w);
    duration_ms.store(o.duration_ms.load(r), w);
}

// The best count known wins: the index's exact one, then for a stream the frames decoded so far,
// which grows as it plays, and for a file without an index the estimate.
uint32_t PortValues::total() const {
    constexpr auto a = std::memory_order_acquire;
    const int64_t indexed = index_total.load(a);
    if (indexed != kNone) return static_cast<uint32_t>(indexed);
    if (is_stream.load(a)) return static_cast<uint32_t>(frames_decoded.load(a));
    return estimated_total.load(a);
}

// A stream whose rate is not known yet counts as 25 fps, so its callers get a usable number from
// the start.
double PortValues::fps() const {
    constexpr auto a = std::memory_order_acquire;
    if (is_stream.load(a)) {
        const double f = stream_fps.load(a);
        return f > 0 ? f : 25.0;
    }
    return file_fps.load(a);
}

namespace {

// The time of the frame on display, or nullopt without one.
std::optional<int64_t> shown_pts(const PortValues& v) {
    // The number tells whether there is a frame at all; the time alone cannot, as 0 is a valid
    // time.
    if (v.shown_number.load(std::memory_order_acquire) == PortValues::kNone) return std::nullopt;
    return v.shown_pts_ms.load(std::memory_order_acquire);
}

}  // namespace

// Returns from the getter that uses it. *err is written on failure only, so the caller must clear
// it beforehand to tell a real 0 from an error.
#define PLAYSDK_NEED_OPEN()                                            \
    if (state.load(std::memory_order_acquire) == State::kClosed) {     \
        *err = PLAYSDK_ERR_ORDER;                                      \
        return 0;                                                      \
    }

// Whole seconds. A stream has no length, so it answers with the time of the frame on display, cut
// down; a file's length is rounded: 1499 ms gives 1, 1500 ms gives 2.
uint32_t PortValues::file_time(int* err) const {
    PLAYSDK_NEED_OPEN();
    if (is_stream.load(std::memory_order_acquire)) {
        const std::optional<int64_t> pts = shown_pts(*this);
        return pts ? static_cast<uint32_t>(*pts / 1000) : 0;
    }
    const int64_t joined = joined_ms.load(std::memory_order_acquire);
    const int64_t duration = joined != kNone ? joined : duration_ms.load(std::memory_order_acquire);
    if (duration > 0) return static_cast<uint32_t>((duration + 500) / 1000);
    // No usable duration: the length follows from the frames, 250 at 25 fps making 10 s.
    return static_cast<uint32_t>(std::lround(total() / fps()));
}

// Milliseconds, unlike file_time. A negative timestamp becomes 0, as the unsigned cast would turn
// it into a huge time.
uint32_t PortValues::played_time(int* err) const {
    PLAYSDK_NEED_OPEN();
    const std::optional<int64_t> pts = shown_pts(*this);
    return pts ? static_cast<uint32_t>(std::max<int64_t>(0, *pts)) : 0;
}

uint32_t PortValues::total_frames(int* err) const {
    PLAYSDK_NEED_OPEN();
    return total();
}

uint32_t PortValues::frame_rate(int* err) const {
    PLAYSDK_NEED_OPEN();
    return static_cast<uint32_t>(std::lround(fps()));
}

// Without a frame on display this gives 0 and no error, the same answer as for a frame numbered 0.
uint32_t PortValues::current_frame(int* err) const {
    PLAYSDK_NEED_OPEN();
    const int64_t number = shown_number.load(std::memory_order_acquire);
    return number != kNone ? static_cast<uint32_t>(number) : 0;
}

float PortValues::play_pos(int* err) const {
    PLAYSDK_NEED_OPEN();
    // Asked first, because the last frame's number may fall short of the total, or the total be
    // only an estimate, and the end must still read as exactly 1.
    if (at_end.load(std::memory_order_acquire)) return 1.0f;
    const int64_t number = shown_number.load(std::memory_order_acquire);
    const uint32_t all = total();
    if (number == kNone || all == 0) return 0.0f;
    // Frame 50 of 200 gives 0.25. The cap matters when an estimated total is too low: frame 210 of
    // 200 gives 1, not 1.05.
    return std::min(1.0f, static_cast<float>(static_cast<uint32_t>(number)) / static_cast<float>(all));
}

#undef PLAYSDK_NEED_OPEN

// The same check for getters that read the port itself. The lock is declared in the getter's own
// scope, so it stays held until the getter returns; wrapping the macro in a block would release it
// too early.
#define PLAYSDK_NEED_OPEN()                 \
    std::lock_guard<std::mutex> lock(mu_); \
    if (!is_open()) {                      \
        *err = PLAYSDK_ERR_ORDER;          \
        return 0;                          \
    }

// Moves the port onto a private copy of its values, so that what it stores through values_ from
// then on no longer reaches the shared ones. A second call does nothing.
void Port::detach_values() {
    std::lock_guard<std::mutex> lock(mu_);
    if (values_ == &own_values_) return;
    own_values_.copy_from(*values_);
    values_ = &own_values_;
}

uint32_t Port::buffer_remain(int* err) {
    PLAYSDK_NEED_OPEN();
    return opened_.stream ? static_cast<uint32_t>(opened_.stream->buffered()) : 0;
}

uint32_t Port::buffer_value(int kind, int* err) {
    PLAYSDK_NEED_OPEN();
    switch (kind) {
    case 0:
        return opened_.stream ? static_cast<uint32_t>(opened_.stream->buffered()) : 0;
    case 1:
        return static_cast<uint32_t>(playback_.video.size());
    case 2:
        return opened_.stream ? static_cast<uint32_t>(opened_.stream->capacity()) : 0;
    case 3:
        // Only real-time streams (mode 0) pass their sound through the jitter buffer, so only they
        // have a delay to report.
        return opened_.stream && settings_.stream_mode == 0
                   ? static_cast<uint32_t>(playback_.live_sound.delay_ms())
                   : 0;
    default:
        *err = PLAYSDK_ERR_PARAM;
        return 0;
    }
}

#undef PLAYSDK_NEED_OPEN

int Port::picture_size(int32_t* width, int32_t* height) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!is_open()) return PLAYSDK_ERR_ORDER;
    // A port can be open before its picture size is known; the outputs are then left untouched.
    if (facts_.width <= 0 || facts_.height <= 0) return PLAYSDK_ERR_NO_FRAME;
    *width = facts_.width;
    *height = facts_.height;
    return 0;
}

// ---- pictures ---------------------------------------------------------------------------

int Port::capture(const char* path, int32_t format) {
    if (format != 0 && format != 1) return PLAYSDK_ERR_PARAM;
    std::shared_ptr<const VideoFrame> frame;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!is_open()) return PLAYSDK_ERR_ORDER;
        // Sharing ownership keeps the frame alive while it is encoded and written without the
        // lock, even if the presenter shows another one meanwhile.
        frame = playback_.shown;
    }
    if (!frame) return PLAYSDK_ERR_NO_FRAME;
    const PictureColour colour{frame->colorspace, frame->range};
    if (format == 1)
        return write_jpeg_i420(frame->planes(), frame->width, frame->height, colour, kJpegCaptureQuality, path);
    return write_bmp_i420(frame->planes(), frame->width, frame->height, colour, path);
}

int Port::query_time(char* buffer, int32_t size, int32_t* returned) {
    int64_t base, offset_ms;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!is_open()) return PLAYSDK_ERR_ORDER;
        if (!playback_.shown) return PLAYSDK_ERR_NO_FRAME;
        // Seconds since the epoch; a negative creation time means there is none, and the time of
        // opening stands in.
        base = facts_.creation_time >= 0 ? facts_.creation_time : facts_.opened_time;
        offset_ms = std::max<int64_t>(0, playback_.shown->pts_ms);
    }
    if (size < 24) return PLAYSDK_ERR_PARAM;
    // Whole seconds only: a base of 1000 and a frame at 2500 ms give 1002.
    const std::time_t t = static_cast<std::time_t>(base + offset_ms / 1000);
    std::tm tm{};
    if (!gmtime_r(&t, &tm)) return PLAYSDK_ERR_PARAM;
    // tm counts years from 1900 and months from 0. The fields are in UTC, as gmtime_r gives them.
    const uint32_t fields[6] = {static_cast<uint32_t>(tm.tm_year + 1900), static_cast<uint32_t>(tm.tm_mon + 1),
                                static_cast<uint32_t>(tm.tm_mday), static_cast<uint32_t>(tm.tm_hour),
                                static_cast<uint32_t>(tm.tm_min), static_cast<uint32_t>(tm.tm_sec)};
    // Copied bytewise, since a char buffer need not be aligned for uint32_t.
    std::memcpy(buffer, fields, sizeof fields);
    if (returned) *returned = static_cast<int32_t>(sizeof fields);
    return 0;
}

// ---- stored settings --------------------------------------------------------------------

int Port::set_colour(uint32_t region, const int values[4]) {
    if (region > 1) return PLAYSDK_ERR_PARAM;
    // All four are checked before any is stored, so a refused call leaves the old colours whole.
    for (int i = 0; i < 4; ++i)
        if (values[i] < 0 || values[i] > kColourMax) return PLAYSDK_ERR_PARAM;
    std::lock_guard<std::mutex> lock(mu_);
    std::copy(values, values + 4, settings_.colour[region]);
    return 0;
}

int Port::get_colour(uint32_t region, int values[4]) {
    if (region > 1) return PLAYSDK_ERR_PARAM;
    std::lock_guard<std::mutex> lock(mu_);
    std::copy(settings_.colour[region], settings_.colour[region] + 4, values);
    return 0;
}

int Port::set_region(uint32_t region, const PlaysdkRect* rect, void* window, bool enable) {
    if (region > 1) return PLAYSDK_ERR_PARAM;
    if (rect && (rect->left < 0 || rect->top < 0 || rect->right <= rect->left || rect->bottom <= rect->top))
        return PLAYSDK_ERR_PARAM;
    // Region 1's window is play's second output: refused now, as play would refuse it.
    if (region == 1 && enable) {
        const int rc = check_video_window(window);
        if (rc != 0) return rc;
    }
    std::lock_guard<std::mutex> lock(mu_);
    Region& r = settings_.regions[region];
    r.has_rect = rect != nullptr;
    if (rect) {
        r.rect = *rect;
        // Clipped to a picture of 640x480, a rectangle from left 700 to right 800 becomes 640 to
        // 640. The presenter ignores such an empty one, and does its own clipping for rectangles
        // set before the size was known.
        if (facts_.width > 0 && facts_.height > 0) {
            r.rect.right = std::min(r.rect.right, facts_.width);
            r.rect.bottom = std::min(r.rect.bottom, facts_.height);
            r.rect.left = std::min(r.rect.left, r.rect.right);
            r.rect.top = std::min(r.rect.top, r.rect.bottom);
        }
    }
    // Compared before the new values are stored. The serial makes the presenter reopen outputs, so
    // a change of the rectangle alone, which the next draw picks up, must not raise it.
    if (r.window != window || r.enabled != enable) ++counters_.outputs_serial;
    r.window = window;
    r.enabled = enable;
    return 0;
}

int Port::set_volume(uint16_t volume) {
    std::lock_guard<std::mutex> lock(mu_);
    // Kept even without an output: start_run applies it to the one it opens.
    settings_.volume = volume;
    if (audio_) audio_->set_volume(volume);
    return 0;
}

int Port::check_sound() {
    std::lock_guard<std::mutex> lock(mu_);
    // Reports only an open file whose sound cannot be decoded; closed ports and streams give 0.
    return is_open() && !opened_.is_stream && facts_.sound_undecodable ? PLAYSDK_ERR_DECODER : 0;
}

uint16_t Port::volume() {
    std::lock_guard<std::mutex> lock(mu_);
    return settings_.volume;
}

}  // namespace playsdk
