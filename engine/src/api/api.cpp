// The exported operations: port lookup, error bookkeeping, and a call into the Port.
#include <malloc.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>

#include "../../playsdk.h"
#include "audio_out/audio_output.h"
#include "ffmpeg/ffmpeg.h"
#include "picture/frame_pool.h"
#include "source/load.h"
#include "picture/picture_io.h"
#include "port/port.h"

using playsdk::Port;

namespace {

// A port number's slot. Calls find the Port without a lock: each call counts itself in
// `users` before it reads `port`, and a released Port is destroyed only once no call counts
// itself any more, by release or by the last such call. Slots sit on cache lines of their
// own, so that calls on different ports share nothing.
//
// The trivial getters do not count themselves: they read `values`, which outlives every
// port, between two reads of `generation`, which release bumps; a getter that saw it change
// answers as for a released port.
struct alignas(64) PortSlot {
    std::atomic<Port*> port{nullptr};
    std::atomic<uint32_t> users{0};
    std::atomic<bool> retired{false};  // `dying` waits for the last user
    std::atomic<uint32_t> generation{0};
    // The port number's last error: readable whether a port is allocated or not.
    std::atomic<uint32_t> error{0};
    // -- protected by g_table_mu
    std::shared_ptr<Port> owner;       // what `port` points at
    std::shared_ptr<Port> dying;       // released, shut down, maybe still in a call
    // -- written by the slot's port (port_published.h)
    alignas(64) playsdk::PortValues values;
};

std::mutex g_table_mu;  // allocation, release and destruction of ports
std::array<PortSlot, PLAYSDK_MAX_PORTS> g_slots;
std::atomic<int> g_ports_in_use{0};

// At unload (dlclose, or the end of the process) the ports the host left allocated are shut
// down, so that none of their threads outlives the library.
struct ShutDownAtUnload {
    ~ShutDownAtUnload() {
        std::array<std::shared_ptr<Port>, PLAYSDK_MAX_PORTS> ports;
        {
            std::lock_guard<std::mutex> lock(g_table_mu);
            for (size_t i = 0; i < ports.size(); ++i) ports[i] = g_slots[i].owner ? g_slots[i].owner : g_slots[i].dying;
        }
        for (const std::shared_ptr<Port>& p : ports)
            if (p) p->shut_down();
        playsdk::ContiguousCopy::drop_spares();
    }
} g_shut_down_at_unload;

std::atomic<uint32_t> g_global_error{0};

bool in_range(int32_t port) { return port >= 0 && port < PLAYSDK_MAX_PORTS; }

// Stores code unless it is there already: threads failing alike (polling a getter that
// refuses, say) then only read the shared line.
void store_error(std::atomic<uint32_t>& cell, int code) {
    const auto value = static_cast<uint32_t>(code);
    if (cell.load(std::memory_order_relaxed) != value) cell.store(value, std::memory_order_relaxed);
}

void set_error(int32_t port, int code) {
    if (in_range(port)) store_error(g_slots[static_cast<size_t>(port)].error, code);
    store_error(g_global_error, code);
}

// Destroys a released Port if nobody calls into it any more; whoever sees the last user
// leave does it, exactly once.
void reclaim(PortSlot& slot) {
    if (!slot.retired.exchange(false, std::memory_order_seq_cst)) return;
    std::shared_ptr<Port> dead;
    {
        std::lock_guard<std::mutex> lock(g_table_mu);
        dead = std::move(slot.dying);
    }
}

// The Port of a port number for the length of one call.
class PortRef {
public:
    explicit PortRef(int32_t port) {
        if (!in_range(port)) return;
        slot_ = &g_slots[static_cast<size_t>(port)];
        // Counted before the read: release, which clears `port` before it reads `users`,
        // then sees this call whenever the call can see the old Port.
        slot_->users.fetch_add(1, std::memory_order_seq_cst);
        port_ = slot_->port.load(std::memory_order_seq_cst);
    }
    ~PortRef() {
        if (slot_ && slot_->users.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
            slot_->retired.load(std::memory_order_seq_cst))
            reclaim(*slot_);
    }
    PortRef(const PortRef&) = delete;
    PortRef& operator=(const PortRef&) = delete;

    Port& operator*() const { return *port_; }
    Port* operator->() const { return port_; }
    explicit operator bool() const { return port_ != nullptr; }

private:
    PortSlot* slot_ = nullptr;
    Port* port_ = nullptr;
};

void quiet_ffmpeg_once() {
    // A library should not write the decoder's complaints about bad input to the host's
    // stderr, nor change FFmpeg's log level or callback, which are the host's: the engine's
    // contexts log below AV_LOG_TRACE unless PLAYSDK_FFMPEG_LOG=1 (read once, here).
    (void)playsdk::ffmpeg_log_offset();
}

// Runs f(port) -> 0 or an error code; returns 1 or 0 and records the error.
template <class F>
int32_t status(int32_t port, F f) {
    PortRef p(port);
    if (!p) {
        set_error(port, PLAYSDK_ERR_PORT);
        return 0;
    }
    int rc;
    try {
        rc = f(*p);
    } catch (const std::bad_alloc&) {
        rc = PLAYSDK_ERR_MEMORY;
    }
    if (rc) {
        set_error(port, rc);
        return 0;
    }
    return 1;
}

// Runs f(port, &err) -> value; returns the value, or 0 and records err.
template <class T, class F>
T value(int32_t port, F f) {
    PortRef p(port);
    if (!p) {
        set_error(port, PLAYSDK_ERR_PORT);
        return T{};
    }
    int err = 0;
    T v = f(*p, &err);
    if (err) {
        set_error(port, err);
        return T{};
    }
    return v;
}

// Runs f(values, &err) -> value on the published values of the port, without the Port;
// like value() otherwise.
template <class T, class F>
T published(int32_t port, F f) {
    if (in_range(port)) {
        const PortSlot& slot = g_slots[static_cast<size_t>(port)];
        const uint32_t generation = slot.generation.load(std::memory_order_acquire);
        if (slot.port.load(std::memory_order_acquire)) {
            int err = 0;
            const T v = f(slot.values, &err);  // acquire loads (port_values.cpp)
            if (slot.generation.load(std::memory_order_relaxed) == generation) {
                if (!err) return v;
                set_error(port, err);
                return T{};
            }
        }
    }
    set_error(port, PLAYSDK_ERR_PORT);
    return T{};
}

int32_t global_status(int rc) {
    if (rc) {
        store_error(g_global_error, rc);
        return 0;
    }
    return 1;
}

int check_picture_args(const char* data, int32_t width, int32_t height, int32_t type, const char* path) {
    if (!data || !path || width <= 0 || height <= 0 || width > 16384 || height > 16384) return PLAYSDK_ERR_PARAM;
    if (type != PLAYSDK_TYPE_I420) return PLAYSDK_ERR_PIXEL_TYPE;
    return 0;
}

}  // namespace

playsdk::PortValues& playsdk::published_values(int32_t port) { return g_slots[static_cast<size_t>(port)].values; }

int playsdk::ports_in_use() { return g_ports_in_use.load(std::memory_order_relaxed); }

namespace {

// A port's memory goes with it; once no port is left, what the heap kept of every port's
// pictures and demuxers goes back to the system too (glibc keeps freed memory for reuse).
// The heap's own settings are the host's: they stay as they are.
void destroy_port(Port* port) {
    delete port;
    if (g_ports_in_use.load(std::memory_order_relaxed) == 0) malloc_trim(0);
}

}  // namespace

extern "C" {

int32_t playsdk_get_free_port(int32_t* port) {
    quiet_ffmpeg_once();
    if (!port) return global_status(PLAYSDK_ERR_PARAM);
    std::lock_guard<std::mutex> lock(g_table_mu);
    for (int32_t i = 0; i < PLAYSDK_MAX_PORTS; ++i) {
        PortSlot& slot = g_slots[static_cast<size_t>(i)];
        // A released port still in a call keeps its number until that call returns.
        if (slot.owner || slot.dying) continue;
        try {
            slot.owner = std::shared_ptr<Port>(new Port(i), destroy_port);
        } catch (const std::bad_alloc&) {
            return global_status(PLAYSDK_ERR_MEMORY);
        }
        slot.error.store(PLAYSDK_OK, std::memory_order_relaxed);
        slot.port.store(slot.owner.get(), std::memory_order_seq_cst);
        g_ports_in_use.fetch_add(1, std::memory_order_relaxed);
        *port = i;
        return 1;
    }
    return global_status(PLAYSDK_ERR_NO_FREE_PORT);
}

int32_t playsdk_release_port(int32_t port) {
    std::shared_ptr<Port> p;
    PortSlot* slot = nullptr;
    if (in_range(port)) {
        slot = &g_slots[static_cast<size_t>(port)];
        std::lock_guard<std::mutex> lock(g_table_mu);
        p = std::move(slot->owner);
        slot->port.store(nullptr, std::memory_order_seq_cst);
        if (p) slot->generation.fetch_add(1, std::memory_order_seq_cst);
        if (p) g_ports_in_use.fetch_sub(1, std::memory_order_relaxed);
    }
    if (!p) {
        set_error(port, PLAYSDK_ERR_PORT);
        return 0;
    }
    p->shut_down();
    p->detach_values();
    if (g_ports_in_use.load(std::memory_order_relaxed) == 0) playsdk::ContiguousCopy::drop_spares();
    {
        std::lock_guard<std::mutex> lock(g_table_mu);
        slot->dying = std::move(p);
        slot->retired.store(true, std::memory_order_seq_cst);
    }
    if (slot->users.load(std::memory_order_seq_cst) == 0) reclaim(*slot);
    return 1;
}

uint32_t playsdk_get_last_error(int32_t port) {
    if (!in_range(port)) return PLAYSDK_ERR_PORT;
    return g_slots[static_cast<size_t>(port)].error.load(std::memory_order_relaxed);
}

uint32_t playsdk_get_global_last_error(void) { return g_global_error.load(std::memory_order_relaxed); }

int32_t playsdk_open_file(int32_t port, const char* path) {
    return status(port, [&](Port& p) { return path ? p.open_file(path) : PLAYSDK_ERR_PARAM; });
}

int32_t playsdk_close_file(int32_t port) {
    return status(port, [](Port& p) { return p.close(false); });
}

int32_t playsdk_open_stream(int32_t port, unsigned char* header, uint32_t header_size, uint32_t buffer_size) {
    (void)header;
    (void)header_size;
    return status(port, [&](Port& p) { return p.open_stream(buffer_size); });
}

int32_t playsdk_input_data(int32_t port, unsigned char* data, uint32_t size) {
    return status(port, [&](Port& p) { return p.input(data, size); });
}

int32_t playsdk_close_stream(int32_t port) {
    return status(port, [](Port& p) { return p.close(true); });
}

int32_t playsdk_set_stream_open_mode(int32_t port, uint32_t mode) {
    return status(port, [&](Port& p) { return p.set_stream_mode(mode); });
}

uint32_t playsdk_get_source_buffer_remain(int32_t port) {
    return value<uint32_t>(port, [](Port& p, int* err) { return p.buffer_remain(err); });
}

uint32_t playsdk_get_buffer_value(int32_t port, int32_t kind) {
    return value<uint32_t>(port, [&](Port& p, int* err) { return p.buffer_value(kind, err); });
}

int32_t playsdk_reset_source_buffer(int32_t port) {
    return status(port, [](Port& p) { return p.reset_buffer(); });
}

int32_t playsdk_play(int32_t port, void* window) {
    return status(port, [&](Port& p) { return p.play(window); });
}

int32_t playsdk_stop(int32_t port) {
    return status(port, [](Port& p) { return p.stop(); });
}

int32_t playsdk_pause(int32_t port, uint32_t pause) {
    return status(port, [&](Port& p) { return p.pause(pause != 0); });
}

int32_t playsdk_fast(int32_t port) {
    return status(port, [](Port& p) { return p.change_speed(+1); });
}

int32_t playsdk_slow(int32_t port) {
    return status(port, [](Port& p) { return p.change_speed(-1); });
}

int32_t playsdk_step_forward(int32_t port) {
    return status(port, [](Port& p) { return p.step_forward(); });
}

int32_t playsdk_step_backward(int32_t port) {
    return status(port, [](Port& p) { return p.step_backward(); });
}

int32_t playsdk_refresh(int32_t port) {
    return status(port, [](Port& p) { return p.refresh(); });
}

int32_t playsdk_set_play_pos(int32_t port, float fraction) {
    return status(port, [&](Port& p) { return p.seek_fraction(fraction); });
}

float playsdk_get_play_pos(int32_t port) {
    return published<float>(port, [](const playsdk::PortValues& v, int* err) { return v.play_pos(err); });
}

int32_t playsdk_set_played_time(int32_t port, uint32_t time) {
    return status(port, [&](Port& p) { return p.seek_time(time); });
}

int32_t playsdk_set_current_frame(int32_t port, uint32_t frame) {
    return status(port, [&](Port& p) { return p.seek_frame(frame); });
}

uint32_t playsdk_get_file_time(int32_t port) {
    return published<uint32_t>(port, [](const playsdk::PortValues& v, int* err) { return v.file_time(err); });
}

uint32_t playsdk_get_played_time(int32_t port) {
    return published<uint32_t>(port, [](const playsdk::PortValues& v, int* err) { return v.played_time(err); });
}

uint32_t playsdk_get_total_frames(int32_t port) {
    return published<uint32_t>(port, [](const playsdk::PortValues& v, int* err) { return v.total_frames(err); });
}

uint32_t playsdk_get_frame_rate(int32_t port) {
    return published<uint32_t>(port, [](const playsdk::PortValues& v, int* err) { return v.frame_rate(err); });
}

uint32_t playsdk_get_current_frame(int32_t port) {
    return published<uint32_t>(port, [](const playsdk::PortValues& v, int* err) { return v.current_frame(err); });
}

int32_t playsdk_get_picture_size(int32_t port, int32_t* width, int32_t* height) {
    return status(port, [&](Port& p) { return width && height ? p.picture_size(width, height) : PLAYSDK_ERR_PARAM; });
}

int32_t playsdk_set_display_callback(int32_t port, playsdk_display_cb cb, void* user) {
    return status(port, [&](Port& p) {
        return p.with_callbacks([&](playsdk::Callbacks& c) {
            c.display = cb;
            c.display_user = user;
        });
    });
}

int32_t playsdk_set_draw_callback(int32_t port, playsdk_draw_cb cb, void* user) {
    return status(port, [&](Port& p) {
        return p.with_callbacks([&](playsdk::Callbacks& c) {
            c.draw = cb;
            c.draw_user = user;
        });
    });
}

int32_t playsdk_set_region_draw_callback(int32_t port, uint32_t region, playsdk_region_draw_cb cb, void* user) {
    if (region > 1) {
        // Still a port operation: a bad port reads as such first.
        return status(port, [](Port&) { return PLAYSDK_ERR_PARAM; });
    }
    return status(port, [&](Port& p) {
        return p.with_callbacks([&](playsdk::Callbacks& c) {
            c.region_draw[region] = cb;
            c.region_user[region] = user;
        });
    });
}

int32_t playsdk_set_encode_change_callback(int32_t port, playsdk_notify_cb cb, void* user) {
    return status(port, [&](Port& p) {
        return p.with_callbacks([&](playsdk::Callbacks& c) {
            c.encode_change = cb;
            c.encode_change_user = user;
        });
    });
}

int32_t playsdk_set_file_end_callback(int32_t port, playsdk_notify_cb cb, void* user) {
    return status(port, [&](Port& p) {
        return p.with_callbacks([&](playsdk::Callbacks& c) {
            c.file_end = cb;
            c.file_end_user = user;
        });
    });
}

int32_t playsdk_set_decode_callback(int32_t port, playsdk_decode_cb cb, void* user) {
    return status(port, [&](Port& p) {
        return p.with_callbacks([&](playsdk::Callbacks& c) {
            c.decode = cb;
            c.decode_user = user;
        });
    });
}

int32_t playsdk_set_file_index_callback(int32_t port, playsdk_file_index_cb cb, void* user) {
    return status(port, [&](Port& p) {
        return p.with_callbacks([&](playsdk::Callbacks& c) {
            c.file_index = cb;
            c.file_index_user = user;
        });
    });
}

int32_t playsdk_set_colour(int32_t port, uint32_t region, int32_t v1, int32_t v2, int32_t v3, int32_t v4) {
    const int values[4] = {v1, v2, v3, v4};
    return status(port, [&](Port& p) { return p.set_colour(region, values); });
}

int32_t playsdk_get_colour(int32_t port, uint32_t region, int32_t* v1, int32_t* v2, int32_t* v3, int32_t* v4) {
    return status(port, [&](Port& p) {
        if (!v1 || !v2 || !v3 || !v4) return static_cast<int>(PLAYSDK_ERR_PARAM);
        int values[4];
        if (const int rc = p.get_colour(region, values)) return rc;
        *v1 = values[0];
        *v2 = values[1];
        *v3 = values[2];
        *v4 = values[3];
        return 0;
    });
}

int32_t playsdk_set_display_region(int32_t port, uint32_t region, PlaysdkRect* rect, void* window, int32_t enable) {
    return status(port, [&](Port& p) { return p.set_region(region, rect, window, enable != 0); });
}

int32_t playsdk_set_volume(int32_t port, uint16_t volume) {
    return status(port, [&](Port& p) { return p.set_volume(volume); });
}

uint16_t playsdk_get_volume(int32_t port) {
    return value<uint16_t>(port, [](Port& p, int*) { return p.volume(); });
}

int32_t playsdk_play_sound(int32_t port) {
    return status(port, [](Port& p) {
        if (const int rc = p.check_sound()) return rc;
        return playsdk::audio_play_exclusive(p.id());
    });
}

int32_t playsdk_stop_sound(void) { return global_status(playsdk::audio_stop_exclusive()); }

int32_t playsdk_play_shared_sound(int32_t port) {
    return status(port, [](Port& p) {
        if (const int rc = p.check_sound()) return rc;
        return playsdk::audio_set_shared(p.id(), true);
    });
}

int32_t playsdk_stop_shared_sound(int32_t port) {
    return status(port, [](Port& p) { return playsdk::audio_set_shared(p.id(), false); });
}

int32_t playsdk_capture_picture(int32_t port, const char* path, int32_t format) {
    return status(port, [&](Port& p) { return path ? p.capture(path, format) : PLAYSDK_ERR_PARAM; });
}

int32_t PLAY_QueryInfo(int32_t port, int32_t type, char* buffer, int32_t size, int32_t* returned) {
    return status(port, [&](Port& p) {
        if (type != 1 || !buffer) return static_cast<int>(PLAYSDK_ERR_PARAM);
        return p.query_time(buffer, size, returned);
    });
}

int32_t playsdk_convert_to_bmp_file(char* data, int32_t size, int32_t width, int32_t height, int32_t type,
                                    const char* path) {
    if (const int rc = check_picture_args(data, width, height, type, path)) return global_status(rc);
    if (size < 0 || static_cast<size_t>(size) < playsdk::i420_size(width, height))
        return global_status(PLAYSDK_ERR_PARAM);
    const auto* picture = reinterpret_cast<const uint8_t*>(data);
    return global_status(playsdk::write_bmp_i420(picture, width, height, playsdk::colour_of(picture), path));
}

int32_t playsdk_convert_to_jpeg_file(char* data, int32_t width, int32_t height, int32_t type, int32_t quality,
                                     const char* path) {
    if (const int rc = check_picture_args(data, width, height, type, path)) return global_status(rc);
    const auto* picture = reinterpret_cast<const uint8_t*>(data);
    return global_status(
        playsdk::write_jpeg_i420(picture, width, height, playsdk::colour_of(picture), quality, path));
}

}  // extern "C"
