/*
 * Sets up and tears down a channel, and turns the play library's answers into the plug-in's own
 * results. A new channel starts without a port; the destructor releases whichever port it still
 * holds. Failures go into the error record, and the caller gets -1.
 */
#include "plugin/channel.h"

#include <cstring>

#include "error/error_registry.h"

ZoomRect default_zoom() {
    ZoomRect zoom{};
    zoom.x = 0.0f;
    zoom.y = 0.0f;
    zoom.width = 1.0f;
    zoom.height = 1.0f;
    zoom.relative = 1;
    zoom.absolute = 0;
    return zoom;
}

CPlayChannel::CPlayChannel() : m_zoom(default_zoom()) {
    std::memset(&m_snapParam, 0, sizeof m_snapParam);
    m_snapParam.quality = 80;
    // Not checked: the channel is usable without it, and the event calls accept null.
    m_snapStopEvent = ZOL_CreateEvent(0);
}

CPlayChannel::~CPlayChannel() {
    ZOL_CloseEvent(m_snapStopEvent);
    m_snapStopEvent = nullptr;
    const int32_t port = m_port.load(std::memory_order_relaxed);
    // Port 0 is a real port, so the test is for a negative value, not for zero.
    if (port >= 0) {
        playsdk().release_port(port);
        m_port.store(-1, std::memory_order_relaxed);
    }
}

void CPlayChannel::ArmCapture() {
    ZOL_Guard guard(&m_captureLock);
    m_captureArmed.store(1, std::memory_order_relaxed);
}

void CPlayChannel::DisarmCapture() {
    ZOL_Guard guard(&m_captureLock);
    m_captureArmed.store(0, std::memory_order_relaxed);
}

// The -1 also serves as the port value in port_or_not_open, so it must stay negative.
int32_t not_open() {
    record_error(PLUGIN_ERR_NOT_OPEN);
    return -1;
}

void record_library_error(int32_t port) {
    record_error(static_cast<int32_t>(playsdk().get_last_error(port)));
}

int32_t library_status(int32_t port, int32_t result) {
    if (result == 1) return 0;
    record_library_error(port);
    return -1;
}
