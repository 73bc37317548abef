/*
 * Opens a child window inside the host's window and shows decoded pictures in it over XCB.
 * open_x11_output takes the shared connection, queries the host window, creates the child and
 * hands out the output only once the child is registered. From then on present runs the sequence:
 * size the pixel buffer, scale into it, let the hook draw, send it and wait for the server. The
 * window's size, redraw flag and completion number live in a WindowState held jointly with the
 * connection, so present picks up a resize from there rather than asking the server. One pixel
 * buffer serves successive pictures, which is why each put is waited for.
 */
#include "video_out/x11_output.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "ffmpeg/ffmpeg.h"
#include "picture/picture_io.h"
#include "video_out/x11_connection.h"

namespace playsdk {
namespace {

using x11::Connection;
using x11::SigpipeGuard;
using x11::WindowState;

// Upper limit of the wait in put_and_wait, so a server that does not answer delays the presenting
// thread instead of blocking it for good.
constexpr auto kPutWait = std::chrono::milliseconds(200);
constexpr uint32_t kNoId = 0xFFFFFFFFu;  // what xcb_generate_id gives on a dead connection

struct Visual {
    uint8_t depth = 0;
    xcb_visualid_t id = 0;
};

// Depth and storage size differ: depth-24 pixels may be stored in 24 or 32 bits, so the server's
// format list has to be asked. 0 means the depth is not listed.
uint8_t bits_per_pixel(const xcb_setup_t* setup, uint8_t depth) {
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
        if (it.data->depth == depth) return it.data->bits_per_pixel;
    return 0;
}

// A depth-24 true-colour visual with 32-bit pixels of B, G, R, X bytes in memory: the parent's
// own when it is one, else any (never depth 32: its fourth byte is alpha, and a compositor
// would show a picture with alpha 0 as transparent).
bool choose_visual(const xcb_setup_t* setup, xcb_window_t root, xcb_visualid_t parent_visual,
                   uint8_t parent_depth, Visual* out) {
    // With the low byte first, pixel 0x00112233 lies in memory as 33 22 11 00, which is B, G, R,
    // X. On a server with the other order the scaled bytes would come out as wrong colours.
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
    for (auto s = xcb_setup_roots_iterator(setup); s.rem; xcb_screen_next(&s)) {
        // Visuals belong to one screen, so only the screen that holds the host's window counts. If
        // it has no match, no other screen is tried.
        if (s.data->root != root) continue;
        bool found = false;
        for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem; xcb_depth_next(&d)) {
            const uint8_t depth = d.data->depth;
            if (depth != 24 || bits_per_pixel(setup, depth) != 32) continue;
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
                const xcb_visualtype_t* t = v.data;
                if (t->_class != XCB_VISUAL_CLASS_TRUE_COLOR || t->red_mask != 0xFF0000 ||
                    t->green_mask != 0xFF00 || t->blue_mask != 0xFF)
                    continue;
                // The parent's own visual ends the search at once, because the child can then do
                // without a colormap of its own. Another match is only remembered, since the
                // parent's may still come later in the list.
                if (t->visual_id == parent_visual && depth == parent_depth) {
                    *out = {depth, t->visual_id};
                    return true;
                }
                if (!found) {
                    *out = {depth, t->visual_id};
                    found = true;
                }
            }
        }
        return found;
    }
    return false;
}

// Compares sequence numbers across the 32-bit wrap: done 2 against wanted 0xFFFFFFFE gives a
// difference of 4, so it is reached; done 5 against wanted 7 gives -2, so it is not. Valid while
// the two are less than 2^31 apart.
bool reached(uint32_t done, uint32_t wanted) { return static_cast<int32_t>(done - wanted) >= 0; }

// Unspecified: BT.601 below 720 lines, BT.709 from there (as the encoders of such sources do).
int sws_space(int colorspace, int picture_height) {
    // The listed values can go to sws_getCoefficients as they are, because libswscale numbers its
    // colour spaces the same way. Anything else is decided by height: 576 lines give BT.601, 1080
    // give BT.709.
    switch (colorspace) {
    case AVCOL_SPC_BT709:
    case AVCOL_SPC_FCC:
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
    case AVCOL_SPC_SMPTE240M:
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        return colorspace;
    default:
        return picture_height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
}

class X11Output final : public VideoOutput {
public:
    explicit X11Output(std::shared_ptr<Connection> conn)
        : conn_(std::move(conn)), state_(std::make_shared<WindowState>()) {}
    ~X11Output() override;

    // 0 and usable(): shown; 0 and not usable: nothing to show on (no visual, server gone).
    int open(uint32_t window, std::function<void()> wake);
    // True only after open has created the child and added its state to the connection, so a
    // return of 0 from open is not enough to know that pictures can be shown.
    bool usable() const { return registered_; }

    void present(const Picture& pic, const OutputSettings& settings, const DrawHook& draw) override;
    // Reads and clears the flag in one atomic step, so a request that arrives at the same moment
    // is either returned now or kept for the next call.
    bool take_redraw() override { return state_->redraw.exchange(false); }
    bool has_window() const override { return !state_->gone.load() && !conn_->dead(); }

private:
    // What open reads of the host's window (selecting its structure events first).
    struct HostWindow {
        bool is_window = false;
        bool drawable = false;  // a visual to show pictures in
        // Set when the chosen visual is not the host window's own; the child cannot inherit the
        // parent's colormap then.
        bool own_colormap = false;
        Visual visual;
        uint16_t width = 1;
        uint16_t height = 1;
        xcb_window_t root = 0;
    };
    static HostWindow query_host(xcb_connection_t* c, uint32_t window);
    // The child window and its GC; false with open's result in *rc when there is none.
    bool create_child(xcb_connection_t* c, uint32_t window, const HostWindow& host, xcb_window_t* child, int* rc);
    bool ensure_image(int width, int height);
    bool attach_shm(size_t bytes);
    void release_image();
    void scale(const Picture& pic, const PlaysdkRect& rect, const int colour[4]);
    void put_and_wait();

    std::shared_ptr<Connection> conn_;
    std::shared_ptr<WindowState> state_;
    // Tells the destructor whether there is a child to destroy and a state to take off the
    // connection.
    bool registered_ = false;
    uint8_t depth_ = 0;
    xcb_gcontext_t gc_ = 0;
    // Stays 0 when the child shares the parent's visual; the destructor then has nothing to free.
    xcb_colormap_t colormap_ = 0;

    // The picture in the window's format; width_ x height_ pixels, stride_ bytes a row.
    bool try_shm_ = true;
    // Points either into the attached segment or at local_'s data, depending on seg_. Null after
    // release_image.
    uint8_t* pixels_ = nullptr;
    // Bytes available at pixels_, which may be more than the current width_ and height_ need.
    size_t capacity_ = 0;
    xcb_shm_seg_t seg_ = 0;   // nonzero while pixels_ is an attached segment
    std::vector<uint8_t> local_;
    int width_ = 0;
    int height_ = 0;
    int stride_ = 0;

    SwsContext* sws_ = nullptr;
    // The source size, target size, colour space and range that sws_ was built for; scale rebuilds
    // the context when one of them differs.
    int sws_key_[6] = {};
    std::vector<uint8_t> adjusted_;  // the source rectangle, colour-adjusted
};

// Sends its requests before waiting for the first reply, so they share one round trip. The replies
// and errors are malloc'ed by xcb and freed here; what the caller needs is copied into the result.
X11Output::HostWindow X11Output::query_host(xcb_connection_t* c, uint32_t window) {
    const uint32_t parent_mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    // Selected before the size is read, so no resize falls in between.
    const xcb_void_cookie_t select = xcb_change_window_attributes_checked(c, window, XCB_CW_EVENT_MASK, &parent_mask);
    const xcb_get_geometry_cookie_t geo_cookie = xcb_get_geometry(c, window);
    const xcb_get_window_attributes_cookie_t attr_cookie = xcb_get_window_attributes(c, window);
    xcb_generic_error_t* select_error = xcb_request_check(c, select);
    xcb_get_geometry_reply_t* geo = xcb_get_geometry_reply(c, geo_cookie, nullptr);
    xcb_get_window_attributes_reply_t* attr = xcb_get_window_attributes_reply(c, attr_cookie, nullptr);
    HostWindow h;
    // Geometry alone does not prove a window, since X also answers it for pixmaps; the attributes
    // request succeeds only for windows. The next line relies on this check before it reads
    // through geo and attr.
    h.is_window = !select_error && geo && attr;
    h.drawable = h.is_window && choose_visual(xcb_get_setup(c), geo->root, attr->visual, geo->depth, &h.visual);
    h.width = geo ? geo->width : 1;
    h.height = geo ? geo->height : 1;
    // X refuses a child whose visual differs from its parent's unless a colormap made for that
    // visual is given.
    h.own_colormap = h.drawable && h.visual.id != attr->visual;
    h.root = geo ? geo->root : 0;
    std::free(select_error);
    std::free(geo);
    std::free(attr);
    return h;
}

// Ids are chosen by the client, so the window and GC requests go out together and their errors are
// collected afterwards. A false result with *rc 0 means there is nothing to show on, not that the
// window was bad.
bool X11Output::create_child(xcb_connection_t* c, uint32_t window, const HostWindow& h, xcb_window_t* out, int* rc) {
    *rc = 0;
    const xcb_window_t child = xcb_generate_id(c);
    gc_ = xcb_generate_id(c);
    if (h.own_colormap) colormap_ = xcb_generate_id(c);
    if (child == kNoId || gc_ == kNoId || colormap_ == kNoId) return false;
    if (h.own_colormap) xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, colormap_, h.root, h.visual.id);
    depth_ = h.visual.depth;
    // No background: a resize keeps the last picture until the redraw instead of flashing.
    uint32_t mask = XCB_CW_BACK_PIXMAP | XCB_CW_BORDER_PIXEL | XCB_CW_BIT_GRAVITY | XCB_CW_EVENT_MASK;
    // The server reads the values in ascending order of the mask bits, so this order is fixed. The
    // colormap has the highest bit used here and comes last, where it is ignored unless the mask
    // includes it. The explicit border pixel is needed because a border copied from a parent of
    // another depth is an error.
    uint32_t values[5] = {XCB_BACK_PIXMAP_NONE, 0, XCB_GRAVITY_NORTH_WEST,
                          XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY, colormap_};
    if (h.own_colormap) mask |= XCB_CW_COLORMAP;
    const xcb_void_cookie_t create =
        xcb_create_window_checked(c, depth_, child, window, 0, 0, h.width, h.height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                                  h.visual.id, mask, values);
    // Copies made with this GC then bring no GraphicsExposure or NoExposure events.
    const uint32_t no_exposures = 0;
    const xcb_void_cookie_t gc = xcb_create_gc_checked(c, gc_, child, XCB_GC_GRAPHICS_EXPOSURES, &no_exposures);
    xcb_generic_error_t* create_error = xcb_request_check(c, create);
    xcb_generic_error_t* gc_error = xcb_request_check(c, gc);
    const bool created = !create_error && !gc_error;
    const bool create_error_seen = create_error != nullptr;
    std::free(create_error);
    std::free(gc_error);
    if (!created) {
        // Only the GC failed, so the child exists. It must go here: registered_ is still false and
        // the destructor would leave it.
        if (!create_error_seen) xcb_destroy_window(c, child);
        xcb_free_gc(c, gc_);
        // Keeps the destructor from freeing the id a second time. A colormap made above is left
        // for the destructor.
        gc_ = 0;
        *rc = conn_->dead() ? 0 : PLAYSDK_ERR_WINDOW;  // the window went away meanwhile
        return false;
    }
    *out = child;
    return true;
}

int X11Output::open(uint32_t window, std::function<void()> wake) {
    SigpipeGuard guard;
    xcb_connection_t* c = conn_->xcb();
    const HostWindow host = query_host(c, window);
    // Tested before is_window, because a dead connection yields no replies and would otherwise be
    // reported as a bad window.
    if (conn_->dead()) return 0;
    if (!host.is_window) return PLAYSDK_ERR_WINDOW;
    if (!host.drawable) return 0;
    xcb_window_t child = 0;
    int rc = 0;
    if (!create_child(c, window, host, &child, &rc)) return rc;

    // The state is filled in before add shares it with the connection, so events are never matched
    // against a half-set state.
    state_->parent = window;
    state_->child = child;
    state_->wake = std::move(wake);
    // Width goes in the upper 32 bits and height in the lower, in one atomic value, so present
    // can't combine the width of one size with the height of another.
    state_->size.store(uint64_t{host.width} << 32 | host.height);
    conn_->add(state_);
    registered_ = true;
    xcb_map_window(c, child);
    // A resize that came before the state was routed: read the size once more.
    xcb_get_geometry_reply_t* again = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    if (again) {
        const uint64_t size = uint64_t{again->width} << 32 | again->height;
        // The child was created with the first size read, so it is resized only if the stored size
        // differs from this newer one.
        if (state_->size.exchange(size) != size) {
            const uint32_t wh[2] = {again->width, again->height};
            xcb_configure_window(c, child, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, wh);
        }
        std::free(again);
    }
    xcb_flush(c);
    return 0;
}

// The state leaves the connection before its window is destroyed. The requests are only buffered
// until the flush, and the connection itself may live on in other holders of the shared pointer.
X11Output::~X11Output() {
    if (registered_) conn_->remove(state_.get());
    SigpipeGuard guard;
    xcb_connection_t* c = conn_->xcb();
    release_image();
    if (registered_) xcb_destroy_window(c, state_->child);  // already gone with its parent: error ignored
    if (gc_) xcb_free_gc(c, gc_);
    if (colormap_) xcb_free_colormap(c, colormap_);
    xcb_flush(c);
    sws_freeContext(sws_);
}

// Sets pixels_, capacity_ and seg_ only on full success; each failure undoes what was done so far,
// and ensure_image can fall back to local_.
bool X11Output::attach_shm(size_t bytes) {
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* mem = shmat(id, nullptr, 0);
    if (mem == reinterpret_cast<void*>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    xcb_connection_t* c = conn_->xcb();
    const xcb_shm_seg_t seg = xcb_generate_id(c);
    // The checked request waits for the server's answer, so the server has attached the segment
    // before it is marked for removal. The final 1 makes the server's mapping read-only.
    xcb_generic_error_t* error = seg == kNoId ? nullptr : xcb_request_check(c, xcb_shm_attach_checked(c, seg, id, 1));
    // Marked for removal now that both sides have it: it goes when both let go, even after a crash.
    shmctl(id, IPC_RMID, nullptr);
    // The connection is tested separately because a dead one can return no error object, which
    // would look like success.
    if (seg == kNoId || error || conn_->dead()) {
        std::free(error);
        shmdt(mem);
        return false;
    }
    pixels_ = static_cast<uint8_t*>(mem);
    capacity_ = bytes;
    seg_ = seg;
    return true;
}

// Returns to the state of having no buffer. local_ keeps its memory, so a later fallback may not
// need to allocate.
void X11Output::release_image() {
    if (seg_) {
        xcb_shm_detach(conn_->xcb(), seg_);  // after the last put, which the server has by now
        shmdt(pixels_);
        seg_ = 0;
    }
    pixels_ = nullptr;
    capacity_ = 0;
}

// Makes pixels_ large enough for the given size, which must be positive, and records the layout.
// On failure there is no buffer and capacity_ is 0, so the next call tries again.
bool X11Output::ensure_image(int width, int height) {
    // Rows of a multiple of 16 bytes keep libswscale on its aligned paths.
    const int stride = (width + 3) / 4 * 16;
    // For 641 x 480 the stride is (641 + 3) / 4 * 16 = 2576 bytes, or 644 pixels, and the buffer
    // takes 1236480 bytes.
    const size_t bytes = static_cast<size_t>(stride) * height;
    // The buffer only grows: a smaller window reuses it with a new stride, so shrinking costs no
    // new segment.
    if (bytes > capacity_) {
        release_image();
        // One failed attach turns shared memory off for the life of this output, which avoids
        // repeating a failing round trip at each growth.
        if (try_shm_ && conn_->has_shm() && !attach_shm(bytes)) try_shm_ = false;
        if (!seg_) {
            try {
                local_.resize(bytes);
            } catch (const std::bad_alloc&) {
                return false;
            }
            pixels_ = local_.data();
            capacity_ = bytes;
        }
    }
    width_ = width;
    height_ = height;
    stride_ = stride;
    return true;
}

// Fills pixels_ from rectangle r, which must be non-empty and inside the picture; ensure_image
// must have succeeded first. The picture's own planes are only read: a colour adjustment works on
// a copy.
void X11Output::scale(const Picture& pic, const PlaysdkRect& r, const int colour[4]) {
    const int sw = r.right - r.left, sh = r.bottom - r.top;
    const I420Planes& in = pic.planes;
    // Cropped by plane pointers; an odd left or top edge shifts chroma by half a sample.
    const uint8_t* planes[4] = {in.plane[0] + static_cast<ptrdiff_t>(r.top) * in.stride[0] + r.left,
                                in.plane[1] + static_cast<ptrdiff_t>(r.top / 2) * in.stride[1] + r.left / 2,
                                in.plane[2] + static_cast<ptrdiff_t>(r.top / 2) * in.stride[2] + r.left / 2, nullptr};
    int strides[4] = {in.stride[0], in.stride[1], in.stride[2], 0};
    if (!colour_is_neutral(colour)) {
        // Chroma sizes round up so that an odd last column or row keeps its sample: a 5 x 3
        // rectangle has 3 x 2 chroma planes.
        const int scw = (sw + 1) / 2, sch = (sh + 1) / 2;
        const size_t need = i420_size(sw, sh);
        bool ok = true;
        if (adjusted_.size() < need) {
            try {
                adjusted_.resize(need);
            } catch (const std::bad_alloc&) {
                ok = false;  // shown without the adjustment this time
            }
        }
        if (ok) {
            // The planes are packed without padding. For 5 x 3, Y takes bytes 0 to 14, U starts at
            // 15 and V at 15 + 3 * 2 = 21.
            uint8_t* dst[3] = {adjusted_.data(), adjusted_.data() + static_cast<size_t>(sw) * sh,
                               adjusted_.data() + static_cast<size_t>(sw) * sh + static_cast<size_t>(scw) * sch};
            const int rows[3] = {sh, sch, sch}, cols[3] = {sw, scw, scw};
            for (int p = 0; p < 3; ++p)
                for (int row = 0; row < rows[p]; ++row)
                    std::memcpy(dst[p] + static_cast<size_t>(row) * cols[p],
                                planes[p] + static_cast<size_t>(row) * strides[p], cols[p]);
            // The display callback's data gets the same adjustment of the whole picture.
            apply_colour(adjusted_.data(), sw, sh, colour);
            // From here the scaler reads the adjusted copy, whose strides are the plain plane
            // widths.
            for (int p = 0; p < 3; ++p) {
                planes[p] = dst[p];
                strides[p] = cols[p];
            }
        }
    }
    // Uses the height of the whole picture, not of the rectangle, so that cropping a 1080-line
    // picture to 400 lines does not change its colours.
    const int space = sws_space(pic.colorspace, pic.height);
    const int key[6] = {sw, sh, width_, height_, space, pic.range};
    if (!sws_ || !std::equal(key, key + 6, sws_key_)) {
        sws_freeContext(sws_);
        sws_ = sws_getContext(sw, sh, AV_PIX_FMT_YUV420P, width_, height_, AV_PIX_FMT_BGR0, SWS_BILINEAR, nullptr,
                              nullptr, nullptr);
        if (sws_) {
            // The source range follows the picture while the RGB output is full range. Brightness
            // 0 with contrast and saturation at 1 << 16 (1.0 in 16.16 fixed point) change nothing,
            // as the adjustment was already made above.
            sws_setColorspaceDetails(sws_, sws_getCoefficients(space), pic.range == AVCOL_RANGE_JPEG,
                                     sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
            std::copy(key, key + 6, sws_key_);
        }
    }
    if (!sws_) {
        // Without a scaler the picture is black, so that neither the hook nor the window gets an
        // older one. sws_ stays null and the next picture tries again.
        std::memset(pixels_, 0, static_cast<size_t>(stride_) * height_);
        return;
    }
    uint8_t* dst[4] = {pixels_, nullptr, nullptr, nullptr};
    const int dst_stride[4] = {stride_, 0, 0, 0};
    sws_scale(sws_, planes, strides, 0, sh, dst, dst_stride);
}

// Sends pixels_ to the child and waits until the server reports having dealt with it, since the
// next present writes to the same memory.
void X11Output::put_and_wait() {
    SigpipeGuard guard;
    xcb_connection_t* c = conn_->xcb();
    const xcb_window_t child = state_->child;
    // The row length in pixels including padding: 644 for a width of 641.
    const uint16_t total_width = static_cast<uint16_t>(stride_ / 4);
    uint32_t sequence;
    if (seg_) {
        // The 1 before seg_ asks for a completion event, which carries this request's sequence
        // number; the source width and height leave out the padding.
        sequence = xcb_shm_put_image(c, child, gc_, total_width, static_cast<uint16_t>(height_), 0, 0,
                                     static_cast<uint16_t>(width_), static_cast<uint16_t>(height_), 0, 0, depth_,
                                     XCB_IMAGE_FORMAT_Z_PIXMAP, 1, seg_, 0)
                       .sequence;
    } else {
        // In strips that fit one request, then an event to ourselves as the fence.
        const uint32_t room = conn_->max_request_bytes() > 64 ? conn_->max_request_bytes() - 64 : 0;
        // With room for 262076 bytes and a stride of 2560, a strip has 102 rows, and 480 rows take
        // five requests. The minimum of 1 keeps the loop advancing when not even one row fits in
        // room.
        const int rows = std::max(1, static_cast<int>(room / static_cast<uint32_t>(stride_)));
        for (int top = 0; top < height_; top += rows) {
            const int n = std::min(rows, height_ - top);
            // Sends whole rows with their padding, so that the data stays contiguous; the extra
            // pixels fall outside the child's right edge and are clipped.
            xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, child, gc_, total_width, static_cast<uint16_t>(n), 0,
                          static_cast<int16_t>(top), 0, depth_, static_cast<uint32_t>(n) * stride_,
                          pixels_ + static_cast<size_t>(top) * stride_);
        }
        // The server handles one connection's requests in order, so this event can come back only
        // after the strips before it were processed.
        xcb_client_message_event_t fence{};
        fence.response_type = XCB_CLIENT_MESSAGE;
        fence.format = 32;
        fence.window = child;
        fence.type = XCB_ATOM_NONE;
        // An empty event mask sends it to the window's creator: this connection.
        sequence = xcb_send_event(c, 0, child, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&fence)).sequence;
    }
    state_->waited.store(sequence);
    xcb_flush(c);
    WindowState& s = *state_;
    std::unique_lock<std::mutex> lock(s.mu);
    // The condition is tested before sleeping, so a completion that has already arrived ends the
    // wait at once. A destroyed window or a lost connection ends it too, as no completion may come
    // then.
    s.cv.wait_for(lock, kPutWait, [&] { return reached(s.done, sequence) || s.gone.load() || conn_->dead(); });
}

// Calls draw exactly once on either path, with null when there is nothing to show the picture on.
void X11Output::present(const Picture& pic, const OutputSettings& settings, const DrawHook& draw) {
    const uint64_t size = state_->size.load();
    const int width = static_cast<int>(size >> 32), height = static_cast<int>(size & 0xFFFFFFFFu);
    PlaysdkRect r{0, 0, pic.width, pic.height};
    if (settings.has_rect) {
        const PlaysdkRect& s = settings.rect;
        // On a 1280 x 720 picture, {-10, 0, 2000, 500} becomes {0, 0, 1280, 500}. One wholly
        // outside, such as left 1300 and right 1400, collapses to 1280 and 1280, is empty, and the
        // whole picture is shown.
        const PlaysdkRect c{std::clamp(s.left, 0, pic.width), std::clamp(s.top, 0, pic.height),
                            std::clamp(s.right, 0, pic.width), std::clamp(s.bottom, 0, pic.height)};
        if (c.right > c.left && c.bottom > c.top) r = c;
    }
    // ensure_image comes last because it may allocate and needs the positive sizes tested before
    // it.
    if (!has_window() || !pic.planes.plane[0] || pic.width <= 0 || pic.height <= 0 || width <= 0 || height <= 0 ||
        !ensure_image(width, height)) {
        draw(nullptr);
        return;
    }
    scale(pic, r, settings.colour);
    // The hook gets the live buffer, so what it draws is part of what is sent next. The pointer
    // holds only during the call: a later, larger window replaces the buffer.
    PlaysdkDrawContext context{pixels_, stride_, PLAYSDK_PIXEL_BGRX32, width_, height_, state_->child, r};
    draw(&context);
    put_and_wait();
}

}  // namespace

int check_x11_window(uint32_t window) {
    std::shared_ptr<Connection> conn;
    try {
        conn = Connection::get();
    } catch (const std::bad_alloc&) {
        return PLAYSDK_ERR_MEMORY;
    }
    if (!conn) return 0;
    SigpipeGuard guard;
    xcb_connection_t* c = conn->xcb();
    xcb_get_geometry_reply_t* geo = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    xcb_get_window_attributes_reply_t* attr =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    // Both replies are needed, because a pixmap id would pass the geometry request alone.
    const bool is_window = geo && attr;
    std::free(geo);
    std::free(attr);
    // A connection that died during the requests counts as having no display, so it gives 0 and
    // not a window error.
    return is_window || conn->dead() ? 0 : PLAYSDK_ERR_WINDOW;
}

int open_x11_output(uint32_t window, std::function<void()> wake, std::unique_ptr<VideoOutput>* out) {
    // Emptied first, so that the early returns and errors below leave no earlier output behind.
    out->reset();
    try {
        std::shared_ptr<Connection> conn = Connection::get();
        if (!conn) return 0;
        std::unique_ptr<X11Output> output(new X11Output(std::move(conn)));
        const int rc = output->open(window, std::move(wake));
        // An output that opened with 0 but is not usable is destroyed on return, which frees what
        // open had made; the caller sees 0 and an empty *out.
        if (rc == 0 && output->usable()) *out = std::move(output);
        return rc;
    } catch (const std::bad_alloc&) {
        return PLAYSDK_ERR_MEMORY;
    }
}

}  // namespace playsdk
