// Stream and file sources: the channel's library port and the opens.
#include "callbacks/callbacks.h"
#include "error/error_registry.h"
#include "playback/playback.h"
#include "plugin/channel.h"

namespace playback {
namespace {

// Opens a stream or file on the channel's library port, then feeds and queries its source buffer.
// Both opens set m_fileMode before acquire_port, which reads it to choose what to register, and
// install the draw and display callbacks only after the library accepts the source. The library
// holds the channel's address as the callbacks' user pointer, so the channel must outlive them.
// Its atomics are accessed relaxed and order no other data.
constexpr auto kRelaxed = std::memory_order_relaxed;

// The channel keeps its port across stops and opens. Callers test m_port afterwards, so
// every failure here reaches the host as PLUGIN_ERR_NOT_OPEN.
void acquire_port(CPlayChannel& ch) {
    const PlaySdk& sdk = playsdk();
    int32_t port = ch.m_port.load(kRelaxed);
    if (port < 0) {
        int32_t fresh = 0;
        // m_port is still negative here, which is how the caller learns of the failure.
        if (sdk.get_free_port(&fresh) == 0) return;
        port = fresh;
    }
    if (ch.m_fileMode.load(kRelaxed)) {
        sdk.set_file_index_callback(port, &file_index_bridge, &ch);
    } else {
        const uint32_t mode = ch.m_streamOpenMode.load(kRelaxed) == 1 ? 1 : 0;
        // A refusal gives up even a port kept from an earlier open; storing -1 makes the next open
        // ask for a fresh one.
        if (sdk.set_stream_open_mode(port, mode) == 0) {
            sdk.release_port(port);
            ch.m_port.store(-1, kRelaxed);
            return;
        }
    }
    ch.m_port.store(port, kRelaxed);
}

void install_callbacks(CPlayChannel& ch) {
    const PlaySdk& sdk = playsdk();
    const int32_t port = ch.m_port.load(kRelaxed);
    sdk.set_draw_callback(port, &callbacks::draw_bridge, &ch);
    // A capture armed for the previous source never carries over to the new one.
    ch.DisarmCapture();
    sdk.set_display_callback(port, &callbacks::display_dispatch, &ch);
}

}  // namespace

int32_t open_stream(CPlayChannel& ch, uint64_t buffer_size) {
    ch.m_fileMode.store(0, kRelaxed);
    ch.m_streamBufSize.store(buffer_size, kRelaxed);
    acquire_port(ch);
    const int32_t port = port_or_not_open(ch);
    if (port < 0) return -1;
    // The host's header is never passed on: the library probes the stream itself.
    const uint32_t size = static_cast<uint32_t>(buffer_size);
    // The error is recorded before the close, so it describes the failed open. The port stays with
    // the channel for the next attempt.
    if (playsdk().open_stream(port, nullptr, 0, size) == 0) {
        record_library_error(port);
        playsdk().close_stream(port);
        return -1;
    }
    install_callbacks(ch);
    return 0;
}

int32_t open_file(CPlayChannel& ch, const char* path) {
    // A 1 left from the previous file would make the next play step forward first.
    ch.m_stepBack.store(0, kRelaxed);
    ch.m_fileMode.store(1, kRelaxed);
    acquire_port(ch);
    // Cleared before the library opens the file, so that an index notice arriving during or after
    // the open is not wiped out.
    ch.m_indexReady.store(0, kRelaxed);
    const int32_t port = port_or_not_open(ch);
    if (port < 0) return -1;
    const PlaySdk& sdk = playsdk();
    if (sdk.open_file(port, path) != 1) {
        record_library_error(port);
        sdk.close_file(port);
        return -1;
    }
    sdk.set_file_end_callback(port, &callbacks::file_end_bridge, &ch);
    install_callbacks(ch);
    // A file counts as playing from its open, so position queries answer before play is called;
    // open_stream leaves this flag alone.
    ch.m_playing.store(1, kRelaxed);
    return 0;
}

void file_index_bridge(int32_t, uint32_t status, void* user) {
    auto* ch = static_cast<CPlayChannel*>(user);
    // Other status values change nothing; one_by_one_back refuses to step until this flag is set.
    if (ch && status == 1) ch->m_indexReady.store(1, kRelaxed);
}

int32_t input_stream_data(CPlayChannel& ch, void* data, uint64_t size) {
    const int32_t port = playing_port(ch);
    if (port < 0) return -1;
    // The library takes 32-bit lengths: cut down, the block would lose data (or become the
    // end-of-stream mark) while the push reports success.
    if (size > UINT32_MAX) {
        record_error(PLUGIN_ERR_PARAM);
        return -1;
    }
    if (playsdk().input_data(port, static_cast<unsigned char*>(data),
                             static_cast<uint32_t>(size)) != 0)
        return 0;
    record_library_error(port);
    return -1;
}

// A result of 0 means either an empty buffer or a channel without a port; only the latter records
// PLUGIN_ERR_NOT_OPEN.
uint64_t source_buffer_remain(CPlayChannel& ch) {
    const int32_t port = port_or_not_open(ch);
    if (port < 0) return 0;
    return playsdk().get_source_buffer_remain(port);
}

uint64_t buffer_value(CPlayChannel& ch, int32_t kind) {
    const int32_t port = port_or_not_open(ch);
    if (port < 0) return 0;
    return playsdk().get_buffer_value(port, kind);
}

// Needs a port but not the playing state, so it also works between open_stream and play.
int32_t reset_source_buffer(CPlayChannel& ch) {
    const int32_t port = port_or_not_open(ch);
    if (port < 0) return -1;
    return library_status(port, playsdk().reset_source_buffer(port));
}

}  // namespace playback
