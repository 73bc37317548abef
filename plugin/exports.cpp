// The exported Play_ interface: the null-handle test of each export, then the channel
// operation of its subsystem. No exception crosses this boundary.
#include <new>

#include "callbacks/callbacks.h"
#include "display/zoom.h"
#include "error/error_registry.h"
#include "playback/playback.h"
#include "plugin/channel.h"
#include "snapshot/snapshot.h"

namespace {

// Runs op on the channel behind h, or answers null_result for a null handle. failure is
// what the host gets should anything throw inside (out of memory building a path, say).
template <class R, class Op>
R on_channel(PLAY_HANDLE h, R null_result, R failure, Op op) noexcept {
    // Tested before the try and without recording anything: a null handle leaves the host's last
    // error as it was.
    if (!h) return null_result;
    try {
        // Only null is caught above, so h has to be a pointer from Play_GetPlayHandle that has not
        // yet gone through Play_FreePlayHandle.
        return op(*static_cast<CPlayChannel*>(h));
    } catch (...) {
        // The function is noexcept, so an exception that got past this handler would end the
        // process. The handler itself records no error.
        return failure;
    }
}

// For exports that answer a status: a null handle and an exception both give -1, so the result
// alone does not tell them apart.
template <class Op>
int32_t status(PLAY_HANDLE h, Op op) noexcept {
    return on_channel<int32_t>(h, -1, -1, op);
}

// For exports that answer a quantity: 0 stands for a null handle and for an exception.
// Play_GetSpecialData also gives 0 for a channel that is not playing, so 0 by itself does not name
// the cause.
template <class Op>
uint64_t value(PLAY_HANDLE h, Op op) noexcept {
    return on_channel<uint64_t>(h, 0, 0, op);
}

}  // namespace

// C linkage gives the host plain symbol names and rules out overloads, so each export needs a name
// of its own.
#define EXPORT extern "C" PLAY_API

// ---- boundary, channel, errors ---------------------------------------------------------

EXPORT int32_t Play_Init(void) {
    // Nothing is shared between channels that would need setting up here; each channel is built
    // whole by Play_GetPlayHandle.
    return 0;
}

// Clears the error records and nothing else. Channels still open stay allocated until the host
// passes each one to Play_FreePlayHandle.
EXPORT int32_t Play_Fini(void) {
    clear_errors();
    return 0;
}

EXPORT PLAY_HANDLE Play_GetPlayHandle(void) {
    try {
        // The nothrow form turns only a failed allocation into null. An exception from the
        // constructor would still come out of this expression, which is why the try is needed as
        // well.
        return new (std::nothrow) CPlayChannel;
    } catch (...) {
        return nullptr;
    }
}

// A null handle answers 0 here, not -1: as with delete, freeing nothing counts as success.
EXPORT int32_t Play_FreePlayHandle(PLAY_HANDLE h) {
    return on_channel<int32_t>(h, 0, 0, [h](CPlayChannel& ch) {
        // Hosts must end a snapshot job first; ending it here as well keeps a burst worker
        // or an armed capture from reaching freed memory.
        snapshot::stop(ch);
        // The destructor closes the stop event that snapshot::stop signals, so the two steps
        // cannot change places. After this line ch refers to a dead object, and the return must
        // use nothing from it.
        delete static_cast<CPlayChannel*>(h);
        return 0;
    });
}

EXPORT int32_t Play_SetStreamOpenMode(PLAY_HANDLE h, int32_t mode) {
    return status(h, [mode](CPlayChannel& ch) {
        // Stored as given, with no range check and no need for an open port, so the mode can be
        // set on a fresh channel.
        ch.m_streamOpenMode.store(mode, std::memory_order_relaxed);
        return 0;
    });
}

EXPORT int32_t Play_SetDisplayBuf(PLAY_HANDLE h, int32_t) {
    // The second argument is ignored: with a non-null handle the call succeeds and changes
    // nothing.
    return status(h, [](CPlayChannel&) { return 0; });
}

EXPORT int32_t Play_GetLastError(PLAY_HANDLE h) {
    // The record is not looked up by channel, so the handle only has to be non-null. A null handle
    // gives the wrapper's -1, not a recorded code.
    return status(h, [](CPlayChannel&) { return read_last_error(); });
}

EXPORT int32_t Play_GetPluginAbility(PluginAbility* ability) {
    // There is no handle to test, so this export does not use on_channel. A null record is skipped
    // and still answers 0.
    if (!ability) return 0;
    static const int32_t kAbility[18] = {1, 1, 1, 1, 1, 0, -1 /* kept */, 1, 1,
                                         0, 0, 0, 0, 0, 1, 1, 1, 1};
    // Entry 6 belongs to the host and is left alone; the -1 in the table only holds its place. If
    // the host set entry 6 to 7 beforehand, it is still 7 afterwards, while entry 5 becomes 0.
    for (int i = 0; i < 18; ++i)
        if (i != 6) ability->entry[i] = kAbility[i];
    return 0;
}

// ---- stream and file sources -----------------------------------------------------------

EXPORT int32_t Play_OpenStream(PLAY_HANDLE h, void*, int32_t, uint64_t buffer_size) {
    // The two unnamed arguments are dropped; only the buffer size reaches the channel.
    return status(h, [=](CPlayChannel& ch) { return playback::open_stream(ch, buffer_size); });
}

EXPORT int32_t Play_InputStreamData(PLAY_HANDLE h, void* data, uint64_t size) {
    // The lambda captures the pointer, not the bytes: this layer neither copies the data nor tests
    // data and size.
    return status(h, [=](CPlayChannel& ch) { return playback::input_stream_data(ch, data, size); });
}

EXPORT uint64_t Play_GetSourceBufferRemain(PLAY_HANDLE h) {
    return value(h, [](CPlayChannel& ch) { return playback::source_buffer_remain(ch); });
}

EXPORT uint64_t Play_GetBufferValue(PLAY_HANDLE h, int32_t kind) {
    return value(h, [=](CPlayChannel& ch) { return playback::buffer_value(ch, kind); });
}

EXPORT int32_t Play_ResetSourceBuffer(PLAY_HANDLE h) {
    return status(h, [](CPlayChannel& ch) { return playback::reset_source_buffer(ch); });
}

EXPORT int32_t Play_OpenFile(PLAY_HANDLE h, const char* path) {
    return status(h, [=](CPlayChannel& ch) { return playback::open_file(ch, path); });
}

// ---- playback control ------------------------------------------------------------------

EXPORT int32_t Play_Play(PLAY_HANDLE h, void* window) {
    return status(h, [=](CPlayChannel& ch) { return playback::play(ch, window); });
}

EXPORT int32_t Play_Stop(PLAY_HANDLE h) {
    // Playback only: a snapshot job has its own end in Play_StopSnapShot, which calls
    // snapshot::stop.
    return status(h, [](CPlayChannel& ch) { return playback::stop(ch); });
}

EXPORT int32_t Play_Pause(PLAY_HANDLE h, uint8_t pause) {
    // The byte goes on as it came, without being reduced to 0 or 1 here.
    return status(h, [=](CPlayChannel& ch) { return playback::pause(ch, pause); });
}

EXPORT int32_t Play_Fast(PLAY_HANDLE h) {
    return status(h, [](CPlayChannel& ch) { return playback::fast(ch); });
}

EXPORT int32_t Play_Slow(PLAY_HANDLE h) {
    return status(h, [](CPlayChannel& ch) { return playback::slow(ch); });
}

EXPORT int32_t Play_OneByOne(PLAY_HANDLE h) {
    return status(h, [](CPlayChannel& ch) { return playback::one_by_one(ch); });
}

EXPORT int32_t Play_FileOneByOneBack(PLAY_HANDLE h) {
    return status(h, [](CPlayChannel& ch) { return playback::one_by_one_back(ch); });
}

EXPORT int32_t Play_RefreshPlay(PLAY_HANDLE h) {
    return status(h, [](CPlayChannel& ch) { return playback::refresh(ch); });
}

EXPORT uint64_t Play_GetCurrentFrameRate(PLAY_HANDLE h) {
    return value(h, [](CPlayChannel& ch) { return playback::current_frame_rate(ch); });
}

EXPORT int32_t Play_SetPlayedTimeEx(PLAY_HANDLE h, uint64_t time) {
    return status(h, [=](CPlayChannel& ch) { return playback::set_played_time(ch, time); });
}

// ---- file position and progress --------------------------------------------------------

EXPORT float Play_GetFilePlayPos(PLAY_HANDLE h) {
    // Alone among the exports, this one has different answers for its two failures: -1.0 for a
    // null handle, 0.0 for an exception.
    return on_channel<float>(h, -1.0f, 0.0f,
                             [](CPlayChannel& ch) { return playback::file_play_pos(ch); });
}

EXPORT int32_t Play_SetFilePlayPos(PLAY_HANDLE h, float position) {
    // The position is not clamped at this level.
    return status(h, [=](CPlayChannel& ch) { return playback::set_file_play_pos(ch, position); });
}

EXPORT uint64_t Play_GetFileTime(PLAY_HANDLE h) {
    return value(h, [](CPlayChannel& ch) { return playback::file_time(ch); });
}

EXPORT uint64_t Play_GetFileTotalFrames(PLAY_HANDLE h) {
    return value(h, [](CPlayChannel& ch) { return playback::file_total_frames(ch); });
}

EXPORT uint64_t Play_GetFilePlayedFrames(PLAY_HANDLE h) {
    return value(h, [](CPlayChannel& ch) { return playback::file_played_frames(ch); });
}

EXPORT uint64_t Play_GetFilePlayedTime(PLAY_HANDLE h) {
    return value(h, [](CPlayChannel& ch) { return playback::file_played_time(ch); });
}

EXPORT uint64_t Play_GetFileCurrentFrame(PLAY_HANDLE h) {
    return value(h, [](CPlayChannel& ch) { return playback::file_current_frame(ch); });
}

EXPORT int32_t Play_SetFileCurrentFrame(PLAY_HANDLE h, uint64_t frame) {
    return status(h, [=](CPlayChannel& ch) { return playback::set_file_current_frame(ch, frame); });
}

// ---- picture, colour and sound ---------------------------------------------------------

EXPORT int32_t Play_GetPictureSize(PLAY_HANDLE h, int32_t* width, int32_t* height) {
    // With a null handle the lambda does not run, so width and height keep what the host had in
    // them. The host should test the status before reading either.
    return status(h, [=](CPlayChannel& ch) { return playback::picture_size(ch, width, height); });
}

EXPORT int32_t Play_GetColorParam(PLAY_HANDLE h, int32_t* v1, int32_t* v2, int32_t* v3,
                                  int32_t* v4) {
    return status(h, [=](CPlayChannel& ch) { return playback::colour(ch, v1, v2, v3, v4); });
}

EXPORT int32_t Play_SetColorParam(PLAY_HANDLE h, int32_t v1, int32_t v2, int32_t v3,
                                  int32_t v4) {
    return status(h, [=](CPlayChannel& ch) { return playback::set_colour(ch, v1, v2, v3, v4); });
}

EXPORT int32_t Play_PlaySound(PLAY_HANDLE h) {
    return status(h, [](CPlayChannel& ch) { return playback::play_sound(ch); });
}

EXPORT int32_t Play_StopSound(PLAY_HANDLE h) {
    return status(h, [](CPlayChannel& ch) { return playback::stop_sound(ch); });
}

EXPORT int32_t Play_PlaySoundShare(PLAY_HANDLE h) {
    return status(h, [](CPlayChannel& ch) { return playback::play_sound_share(ch); });
}

EXPORT int32_t Play_StopSoundShare(PLAY_HANDLE h) {
    return status(h, [](CPlayChannel& ch) { return playback::stop_sound_share(ch); });
}

EXPORT int32_t Play_GetVolume(PLAY_HANDLE h) {
    // The status wrapper carries a value here: whatever playback::volume returns goes to the host
    // unchanged, and -1 means a null handle or an exception.
    return status(h, [](CPlayChannel& ch) { return playback::volume(ch); });
}

EXPORT int32_t Play_SetVolume(PLAY_HANDLE h, int32_t volume) {
    return status(h, [=](CPlayChannel& ch) { return playback::set_volume(ch, volume); });
}

EXPORT uint8_t Play_GetSoundStatus(PLAY_HANDLE h) {
    // Failure is 0 because -1 would not survive the uint8_t result: it would reach the host as 255
    // and read as a set status.
    return on_channel<uint8_t>(h, 0, 0, [](CPlayChannel& ch) { return playback::sound_status(ch); });
}

// ---- stream time, callbacks, snapshots, zoom -------------------------------------------

EXPORT uint64_t Play_GetSpecialData(PLAY_HANDLE h) {
    // A successful query fills only the low 32 bits. For 2024-03-05 12:30:45 the fields are
    // 24<<26, 3<<22, 5<<17, 12<<12, 30<<6 and 45, together 1623902125. A status other than 1 is
    // sign-extended instead, so a library answer of -1 arrives with all 64 bits set.
    return value(h, [](CPlayChannel& ch) { return playback::special_data(ch); });
}

EXPORT int32_t Play_SetDrawCallback(PLAY_HANDLE h, DrawCallback cb, void* user) {
    return status(h, [=](CPlayChannel& ch) { return callbacks::set_draw(ch, cb, user); });
}

EXPORT int32_t Play_SetFileEndCallback(PLAY_HANDLE h, FileEndCallback cb, void* user) {
    return status(h, [=](CPlayChannel& ch) { return callbacks::set_file_end(ch, cb, user); });
}

EXPORT int32_t Play_SetEncTypeChangeCallBack(PLAY_HANDLE h, EncTypeChangeCallback cb,
                                             void* user) {
    return status(h, [=](CPlayChannel& ch) { return callbacks::set_enc_type_change(ch, cb, user); });
}

EXPORT int32_t Play_SetDecodeDataCallBack(PLAY_HANDLE h, DecodeDataCallback cb, void* user) {
    return status(h, [=](CPlayChannel& ch) { return callbacks::set_decode_data(ch, cb, user); });
}

EXPORT int32_t Play_SetDisPlayInfoCallback(PLAY_HANDLE h, DisplayInfoCallback cb, void* user) {
    // Called directly instead of through status because a null handle answers 0 here, unlike the
    // other callback setters.
    return on_channel<int32_t>(h, 0, 0, [=](CPlayChannel& ch) {
        return callbacks::set_display_info(ch, cb, user);
    });
}

EXPORT int32_t Play_StartSnapShot(PLAY_HANDLE h, SnapParam* param, SnapDoneCallback cb,
                                  void* user) {
    // start copies the record, so the host's SnapParam need only live until this returns. Modes 0
    // and 3 do the work on this thread and report to cb before returning; a burst or frame job
    // returns 0 first and reports from another thread. A null param gives -1 with
    // PLUGIN_ERR_PARAM, provided the channel is playing.
    return status(h, [=](CPlayChannel& ch) { return snapshot::start(ch, param, cb, user); });
}

EXPORT int32_t Play_StopSnapShot(PLAY_HANDLE h) {
    // Also answers 0 when no job runs. It waits for a burst worker to end, except when called from
    // that burst's own callback, where waiting would mean the thread waiting for itself.
    return status(h, [](CPlayChannel& ch) { return snapshot::stop(ch); });
}

EXPORT int32_t Play_EnterDigitalZoom(PLAY_HANDLE h, void* window, ZoomDrawCallback cb,
                                     void* user) {
    return status(h, [=](CPlayChannel& ch) {
        return display::enter_digital_zoom(ch, window, cb, user);
    });
}

EXPORT int32_t Play_LeaveDigitalZoom(PLAY_HANDLE h) {
    return status(h, [](CPlayChannel& ch) { return display::leave_digital_zoom(ch); });
}

EXPORT int32_t Play_SetDisplayZoom(PLAY_HANDLE h, ZoomRect* region) {
    return status(h, [=](CPlayChannel& ch) { return display::set_display_zoom(ch, region); });
}
