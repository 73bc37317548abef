/*
 * Keeps the host's callbacks and user values in a channel and turns the play library's calls into
 * calls to the host. A registration stores the pair first and then, for file end, encode change
 * and decode, hands the library a bridge with the channel as user value. The bridge casts that
 * value back, loads the pair and calls the host, or does nothing when no callback is stored.
 * Display frames take one of two ways: an armed capture uses up the frame, otherwise the host gets
 * it.
 */
#include "callbacks/callbacks.h"

#include <cstring>

#include "error/error_registry.h"
#include "plugin/channel.h"
#include "snapshot/snapshot.h"

namespace callbacks {
namespace {

// Relaxed makes each single load or store whole, but orders nothing between two fields. Where
// callback and user value must change together a lock is needed, as in set_display_info.
constexpr auto kRelaxed = std::memory_order_relaxed;

CPlayChannel* channel_of(void* user) {
    return static_cast<CPlayChannel*>(user);
}

// The shared shape of the three registrations that also tell the library: a null callback
// is refused and keeps the earlier one; the port is not tested (the library answers for -1).
template <class Callback, class Register, class Bridge>
int32_t store_and_register(CPlayChannel& ch, std::atomic<Callback>& field,
                           std::atomic<void*>& user_field, Callback cb, void* user,
                           Register registration, Bridge bridge) {
    if (!cb) {
        record_error(PLUGIN_ERR_PARAM);
        return -1;
    }
    // Stored before the library is told, since it may call the bridge as soon as it is registered.
    // If the registration fails, the pair stays stored.
    field.store(cb, kRelaxed);
    user_field.store(user, kRelaxed);
    const int32_t port = ch.m_port.load(kRelaxed);
    return library_status(port, registration(port, bridge, &ch));
}

}  // namespace

// Only stores the pair and never calls the library, so it works without a port. Success is 0 here,
// but 1 in set_display_info.
int32_t set_draw(CPlayChannel& ch, DrawCallback cb, void* user) {
    if (!cb) {
        record_error(PLUGIN_ERR_PARAM);
        return -1;
    }
    ch.m_drawCallback.store(cb, kRelaxed);
    ch.m_drawUser.store(user, kRelaxed);
    return 0;
}

int32_t set_file_end(CPlayChannel& ch, FileEndCallback cb, void* user) {
    return store_and_register(ch, ch.m_fileEndCallback, ch.m_fileEndUser, cb, user,
                              playsdk().set_file_end_callback, &file_end_bridge);
}

int32_t set_enc_type_change(CPlayChannel& ch, EncTypeChangeCallback cb, void* user) {
    return store_and_register(ch, ch.m_encChangeCallback, ch.m_encChangeUser, cb, user,
                              playsdk().set_encode_change_callback, &enc_change_bridge);
}

int32_t set_decode_data(CPlayChannel& ch, DecodeDataCallback cb, void* user) {
    return store_and_register(ch, ch.m_decodeCallback, ch.m_decodeUser, cb, user,
                              playsdk().set_decode_callback, &decode_bridge);
}

// Unlike the other setters it accepts null, which ends the delivery: the dispatch then returns
// before calling anything.
int32_t set_display_info(CPlayChannel& ch, DisplayInfoCallback cb, void* user) {
    // The dispatch reads the pair under m_captureLock; take it so that it never sees the
    // new callback with the old user value.
    ZOL_Guard guard(&ch.m_captureLock);
    ch.m_displayInfoCallback.store(cb, kRelaxed);
    ch.m_displayInfoUser.store(user, kRelaxed);
    return 1;
}

void draw_bridge(int32_t, void* drawing_context, void* user) {
    CPlayChannel* ch = channel_of(user);
    if (!ch) return;
    if (DrawCallback cb = ch->m_drawCallback.load(kRelaxed))
        cb(0, drawing_context, ch->m_drawUser.load(kRelaxed));
}

void file_end_bridge(int32_t, void* user) {
    CPlayChannel* ch = channel_of(user);
    if (!ch) return;
    if (FileEndCallback cb = ch->m_fileEndCallback.load(kRelaxed))
        cb(0, ch->m_fileEndUser.load(kRelaxed));
}

void enc_change_bridge(int32_t, void* user) {
    CPlayChannel* ch = channel_of(user);
    if (!ch) return;
    if (EncTypeChangeCallback cb = ch->m_encChangeCallback.load(kRelaxed))
        cb(0, ch->m_encChangeUser.load(kRelaxed));
}

// A null callback is normal here: enter_digital_zoom stores whatever the host gave, and
// leave_digital_zoom clears it.
void zoom_draw_bridge(int32_t, uint32_t, void* drawing_context, void* user) {
    CPlayChannel* ch = channel_of(user);
    if (!ch) return;
    if (ZoomDrawCallback cb = ch->m_zoomDrawCallback.load(kRelaxed))
        cb(0, drawing_context, ch->m_zoomDrawUser.load(kRelaxed));
}

void display_dispatch(int32_t port, char* data, int32_t size, int32_t width, int32_t height,
                      int32_t stamp, int32_t type, void* user) {
    if (!data) return;
    CPlayChannel* ch = channel_of(user);
    if (!ch) return;
    // Held while the host's callback runs, so set_display_info on another thread waits for the
    // current frame, and once it returns the old pair is no longer called from here.
    ZOL_Guard guard(&ch->m_captureLock);
    if (ch->m_captureArmed.load(kRelaxed)) {
        try {
            snapshot::capture_frame(*ch, data, size, width, height, type);
        } catch (...) {
            // Out of memory for the picture's path: this frame takes no picture; nothing
            // may unwind into the library's thread.
        }
        return;
    }
    DisplayInfoCallback cb = ch->m_displayInfoCallback.load(kRelaxed);
    if (!cb) return;
    DisplayFrameInfo info;
    // info lives on this stack frame: the host may use the pointer only until its callback
    // returns.
    std::memset(&info, 0, sizeof info);
    info.port = port;
    info.buffer = data;
    info.size = size;
    info.width = width;
    info.height = height;
    info.stamp = stamp;
    info.type = type;
    cb(0, &info, ch->m_displayInfoUser.load(kRelaxed));
}

// Used on the decode path only; display_dispatch passes the library's type on unchanged. 3 becomes
// 6, and 2 stays 2.
int32_t host_frame_type(int32_t library_type) {
    return library_type == 3 ? 6 : library_type;
}

// A call without frame info is dropped, but null data is passed on to the host as it came.
void decode_bridge(int32_t, char* data, int32_t size, PlaysdkFrameInfo* info, void* user) {
    if (!info) return;
    CPlayChannel* ch = channel_of(user);
    if (!ch) return;
    DecodedFrameInfo frame;
    std::memset(&frame, 0, sizeof frame);
    frame.type = host_frame_type(info->type);
    frame.field0 = info->field0;
    frame.field1 = info->field1;
    frame.field2 = info->field2;
    // Registered only after a non-null callback was stored, and never cleared after.
    if (DecodeDataCallback cb = ch->m_decodeCallback.load(kRelaxed))
        cb(0, data, size, &frame, ch->m_decodeUser.load(kRelaxed));
}

}  // namespace callbacks
