// CPlayChannel: everything the plug-in keeps for one host channel. Its address is the
// host's handle.
//
// Threads: host threads call the exports (one at a time per channel); the play library's
// threads enter through the bridges; the burst worker reads the snapshot fields.
// Lock order: m_captureLock > global capture lock (snapshot) > registry lock (error).
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/playsdk.h"
#include "platform/zol.h"
#include "playplugin.h"

// On cache lines of its own: the fields every export reads share no line with another
// object, nor with the snapshot sequence, which the display thread bumps during a burst.
class alignas(64) CPlayChannel {
public:
    CPlayChannel();
    ~CPlayChannel();
    CPlayChannel(const CPlayChannel&) = delete;
    CPlayChannel& operator=(const CPlayChannel&) = delete;

    // Arm / disarm frame capture: set / clear m_captureArmed under m_captureLock, so both
    // wait for a frame that the display dispatch is handing on.
    void ArmCapture();
    void DisarmCapture();

    // -- host threads; read by the library's and the burst thread (relaxed atomics: the
    //    fields are plain values written whole)
    std::atomic<void*> m_hWnd{nullptr};
    std::atomic<uint64_t> m_streamBufSize{409600};
    std::atomic<int32_t> m_port{-1};
    std::atomic<uint32_t> m_playing{0};
    std::atomic<uint32_t> m_paused{0};
    std::atomic<uint32_t> m_soundOn{0};
    // Release/acquire: a job's last read of m_snapParam comes before it clears the flag.
    std::atomic<uint32_t> m_snapActive{0};
    std::atomic<uint32_t> m_indexReady{1};  // written by the library's file-index thread
    std::atomic<uint32_t> m_fileMode{0};
    std::atomic<int32_t> m_streamOpenMode{0};

    alignas(64) std::atomic<int32_t> m_snapSeq{0};  // burst worker or display thread, one job at a time

    // -- host threads only
    ZoomRect m_zoom;

    // -- written by the snapshot start under m_captureLock; count is lowered by frame capture
    //    under m_captureLock; read by the burst worker while its job runs
    SnapParam m_snapParam;
    ZOL_EVENT m_snapStopEvent;
    ZOL_THREAD m_snapThread = nullptr;  // host threads only

    // -- host callbacks and their user values: written by registration, read by the bridges
    std::atomic<void*> m_snapUser{nullptr};
    std::atomic<void*> m_zoomDrawUser{nullptr};
    std::atomic<void*> m_drawUser{nullptr};
    std::atomic<void*> m_fileEndUser{nullptr};
    std::atomic<void*> m_encChangeUser{nullptr};
    std::atomic<void*> m_decodeUser{nullptr};
    std::atomic<void*> m_displayInfoUser{nullptr};
    std::atomic<SnapDoneCallback> m_snapCallback{nullptr};
    std::atomic<ZoomDrawCallback> m_zoomDrawCallback{nullptr};
    std::atomic<DrawCallback> m_drawCallback{nullptr};
    std::atomic<FileEndCallback> m_fileEndCallback{nullptr};
    std::atomic<EncTypeChangeCallback> m_encChangeCallback{nullptr};
    std::atomic<DecodeDataCallback> m_decodeCallback{nullptr};
    std::atomic<DisplayInfoCallback> m_displayInfoCallback{nullptr};

    std::atomic<uint32_t> m_stepBack{0};
    std::atomic<uint32_t> m_captureArmed{0};  // written under m_captureLock
    ZOL_Mutex m_captureLock;
};

// The default zoom region: the whole picture, relative.
ZoomRect default_zoom();

// ---- the recurring checks of an export ------------------------------------------------
// In this order: no port (records PLUGIN_ERR_NOT_OPEN), a missing state (records nothing),
// then a library refusal (records the library's last error for the port).

// Records PLUGIN_ERR_NOT_OPEN; -1.
int32_t not_open();

// The channel's port, or -1 after recording PLUGIN_ERR_NOT_OPEN.
inline int32_t port_or_not_open(const CPlayChannel& ch) {
    const int32_t port = ch.m_port.load(std::memory_order_relaxed);
    return port >= 0 ? port : not_open();
}

inline bool playing(const CPlayChannel& ch) {
    return ch.m_playing.load(std::memory_order_relaxed) != 0;
}

// The port of a playing channel; -1 otherwise (PLUGIN_ERR_NOT_OPEN recorded only when there
// is no port).
inline int32_t playing_port(const CPlayChannel& ch) {
    const int32_t port = port_or_not_open(ch);
    return port >= 0 && playing(ch) ? port : -1;
}

// Records what the library's get last error answers for port.
void record_library_error(int32_t port);

// 0 when the library answered exactly 1; otherwise records its error for port, -1.
int32_t library_status(int32_t port, int32_t result);
