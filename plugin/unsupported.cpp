// Operations this plug-in does not support: each records PLUGIN_ERR_UNSUPPORTED. The FEC_
// group does not look at its handle; the others answer a null handle first.
#include "error/error_registry.h"
#include "playplugin.h"

namespace {

// Returns the -1 itself, so an export can record the error and answer in one expression.
int32_t unsupported() {
    record_error(PLUGIN_ERR_UNSUPPORTED);
    return -1;
}

}  // namespace

#define EXPORT extern "C" PLAY_API

// Null is recorded too: Play_FEC_Enable with a null handle leaves PLUGIN_ERR_UNSUPPORTED behind,
// while Play_ReversePlay with one leaves the record untouched.
EXPORT int32_t Play_FEC_Enable(PLAY_HANDLE) { return unsupported(); }
EXPORT int32_t Play_FEC_Disable(PLAY_HANDLE) { return unsupported(); }
EXPORT int32_t Play_FEC_GetSubPort(PLAY_HANDLE, void*, int32_t, int32_t) { return unsupported(); }
EXPORT int32_t Play_FEC_DelSubPort(PLAY_HANDLE, int32_t) { return unsupported(); }
EXPORT int32_t Play_FEC_GetParam(PLAY_HANDLE, int32_t, void*) { return unsupported(); }
EXPORT int32_t Play_FEC_SetParam(PLAY_HANDLE, int32_t, void*) { return unsupported(); }
EXPORT int32_t Play_FEC_SetWnd(PLAY_HANDLE, int32_t, void*) { return unsupported(); }
EXPORT int32_t Play_FEC_SetCallBack(PLAY_HANDLE, int32_t, void*, void*) { return unsupported(); }

EXPORT int32_t Play_ReversePlay(PLAY_HANDLE h) {
    return h ? unsupported() : -1;
}

// None of the arguments after the handle is read or kept.
EXPORT int32_t Play_SetSecretKey(PLAY_HANDLE h, int32_t, void*, int32_t) {
    return h ? unsupported() : -1;
}

EXPORT uint64_t Play_GetSpecialDataEx(PLAY_HANDLE h) {
    // The -1 is dropped on purpose of the return type: as a uint64_t it would become the largest
    // 64-bit number. With 0 in both cases, only the error record tells an unsupported call from a
    // null handle.
    if (h) unsupported();
    return 0;
}

// Both branches give -1; the test decides only whether the error is recorded.
EXPORT int32_t Play_AdjustWaveAudio(PLAY_HANDLE h, int32_t) { return h ? unsupported() : -1; }
EXPORT int32_t Play_SetDDrawDevice(PLAY_HANDLE h, int32_t) { return h ? unsupported() : -1; }
EXPORT int32_t Play_SetDecodeFrameType(PLAY_HANDLE h, int32_t) { return h ? unsupported() : -1; }
EXPORT int32_t Play_ThrowBFrameNum(PLAY_HANDLE h, int32_t) { return h ? unsupported() : -1; }
