/*
 * playplugin.h - the C interface that a host loads the playback plug-in through.
 *
 * Modules: playplugin.dll on Windows x64, libplayplugin.so on Linux. Both export exactly
 * the 68 Play_ functions below with C linkage and the platform's C calling convention.
 *
 * Threads
 *   Any host thread may call any export. The plug-in does not serialise calls for one
 *   channel: the host issues them one at a time per channel. Calls for different channels
 *   are independent. Host callbacks arrive on the play library's threads (display, decode,
 *   drawing, file end, encode change) or on the channel's burst thread (snapshots); a
 *   callback may call back into the plug-in.
 *
 * Results
 *   Status results: 0 success, -1 failure. Every failure that has a cause to report leaves
 *   an error code for the calling thread; Play_GetLastError reads it and resets it to 0.
 *   A null handle is never an error: each export returns its fixed null result and leaves
 *   the thread's last error alone.
 *
 * Records passed to a host callback by pointer are valid only during that call.
 */
#ifndef PLAYPLUGIN_H
#define PLAYPLUGIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#  if defined(PLAYPLUGIN_BUILDING)
#    define PLAY_API __declspec(dllexport)
#  else
#    define PLAY_API __declspec(dllimport)
#  endif
#else
#  define PLAY_API __attribute__((visibility("default")))
#endif

/* The channel handle: the address of a channel object; 0 means no channel. */
typedef void* PLAY_HANDLE;

/* ---- error codes read with Play_GetLastError ---------------------------------------- */
enum {
    PLUGIN_ERR_NONE = 8000,        /* a library call failed while the library reported 0 */
    PLUGIN_ERR_PARAM = 8001,       /* a required pointer was null, or a snapshot job runs */
    PLUGIN_ERR_NOT_OPEN = 8034,    /* the channel holds no library port (nothing opened) */
    PLUGIN_ERR_UNSUPPORTED = 8037, /* the operation is not supported by this plug-in */
    PLUGIN_ERR_EXCEPTION = 8099    /* the stream time query caught a division fault */
};
/* Library codes 3, 41, 8 and 40 read as 8002, 8006, 8007 and 8011 (until Play_Fini);
 * any other library code reads as it stands. */

/* ---- host records -------------------------------------------------------------------- */

/* Capability record filled by Play_GetPluginAbility: 18 int32 entries; entry 6 is left
 * as the host set it. */
typedef struct PluginAbility {
    int32_t entry[18];
} PluginAbility;

/* One displayed frame, built on the caller's stack for each frame. */
typedef struct DisplayFrameInfo {
    int32_t port;     /* library port that came with the frame */
    int32_t padding;  /* not written */
    char* buffer;     /* picture data, owned by the library; valid during the callback */
    int32_t size;
    int32_t width;
    int32_t height;
    int32_t stamp;    /* the library's stamp value, not interpreted */
    int32_t type;     /* the library's frame type, unchanged */
    int32_t reserved; /* zero */
} DisplayFrameInfo;

/* One decoded frame's information. The first three fields are the library's own. */
typedef struct DecodedFrameInfo {
    int32_t field0;
    int32_t field1;
    int32_t field2;
    int32_t type;     /* library type 3 arrives as 6; every other type unchanged */
} DecodedFrameInfo;

/* Snapshot request, copied by Play_StartSnapShot; the host may reuse its record at once. */
typedef struct SnapParam {
    int32_t hostWord0;  /* never read by the plug-in */
    int32_t hostWord1;
    int32_t hostWord2;
    int32_t format;     /* 0 JPEG, any other value BMP */
    int32_t quality;    /* JPEG quality for frame mode, clamped to 0..100 */
    int32_t mode;       /* 0 or 3 single, 1 burst, 2 frames from the display path */
    int32_t count;      /* burst: pictures; frame mode: frames still to capture */
    uint32_t interval;  /* burst: milliseconds between pictures */
    char folder[260];   /* NUL-terminated */
    char prefix[260];   /* NUL-terminated */
} SnapParam;

/* A zoom region in fractions of the picture. absolute takes precedence over relative. */
typedef struct ZoomRect {
    float x;
    float y;
    float width;
    float height;
    uint8_t relative;
    uint8_t absolute;
    uint8_t padding[2];
} ZoomRect;

/* Date and time of the frame on display, as the play library's query type 1 fills it. */
typedef struct StreamDateTime {
    uint32_t year;  /* four digits */
    uint32_t month;
    uint32_t day;
    uint32_t hour;
    uint32_t minute;
    uint32_t second;
} StreamDateTime;

#ifdef __cplusplus
#  define PLAYPLUGIN_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#  define PLAYPLUGIN_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
PLAYPLUGIN_STATIC_ASSERT(sizeof(PluginAbility) == 72, "PluginAbility is 72 bytes");
PLAYPLUGIN_STATIC_ASSERT(sizeof(DisplayFrameInfo) == 40, "DisplayFrameInfo is 40 bytes");
PLAYPLUGIN_STATIC_ASSERT(offsetof(DisplayFrameInfo, buffer) == 8, "buffer at 8");
PLAYPLUGIN_STATIC_ASSERT(offsetof(DisplayFrameInfo, size) == 16, "size at 16");
PLAYPLUGIN_STATIC_ASSERT(offsetof(DisplayFrameInfo, width) == 20, "width at 20");
PLAYPLUGIN_STATIC_ASSERT(offsetof(DisplayFrameInfo, height) == 24, "height at 24");
PLAYPLUGIN_STATIC_ASSERT(offsetof(DisplayFrameInfo, stamp) == 28, "stamp at 28");
PLAYPLUGIN_STATIC_ASSERT(offsetof(DisplayFrameInfo, type) == 32, "type at 32");
PLAYPLUGIN_STATIC_ASSERT(sizeof(DecodedFrameInfo) == 16, "DecodedFrameInfo is 16 bytes");
PLAYPLUGIN_STATIC_ASSERT(offsetof(DecodedFrameInfo, type) == 12, "type at 12");
PLAYPLUGIN_STATIC_ASSERT(sizeof(SnapParam) == 552, "SnapParam is 552 bytes");
PLAYPLUGIN_STATIC_ASSERT(offsetof(SnapParam, format) == 12, "format at 12");
PLAYPLUGIN_STATIC_ASSERT(offsetof(SnapParam, quality) == 16, "quality at 16");
PLAYPLUGIN_STATIC_ASSERT(offsetof(SnapParam, mode) == 20, "mode at 20");
PLAYPLUGIN_STATIC_ASSERT(offsetof(SnapParam, count) == 24, "count at 24");
PLAYPLUGIN_STATIC_ASSERT(offsetof(SnapParam, interval) == 28, "interval at 28");
PLAYPLUGIN_STATIC_ASSERT(offsetof(SnapParam, folder) == 32, "folder at 32");
PLAYPLUGIN_STATIC_ASSERT(offsetof(SnapParam, prefix) == 292, "prefix at 292");
PLAYPLUGIN_STATIC_ASSERT(sizeof(ZoomRect) == 20, "ZoomRect is 20 bytes");
PLAYPLUGIN_STATIC_ASSERT(offsetof(ZoomRect, relative) == 16, "relative at 16");
PLAYPLUGIN_STATIC_ASSERT(offsetof(ZoomRect, absolute) == 17, "absolute at 17");
PLAYPLUGIN_STATIC_ASSERT(sizeof(StreamDateTime) == 24, "StreamDateTime is 24 bytes");
PLAYPLUGIN_STATIC_ASSERT(offsetof(StreamDateTime, second) == 20, "second at 20");

/* ---- host callbacks ------------------------------------------------------------------
 * The first argument is always 0; the last is the user value registered with it. */
typedef void (*DrawCallback)(int64_t reserved, void* drawing_context, void* user);
typedef void (*FileEndCallback)(int64_t reserved, void* user);
typedef void (*EncTypeChangeCallback)(int64_t reserved, void* user);
typedef void (*DisplayInfoCallback)(int64_t reserved, DisplayFrameInfo* info, void* user);
typedef void (*DecodeDataCallback)(int64_t reserved, char* data, int32_t size,
                                   DecodedFrameInfo* info, void* user);
typedef void (*ZoomDrawCallback)(int64_t reserved, void* drawing_context, void* user);
/* code: 0 when the picture was written, else the library's error; param: the channel's
 * copy of the request (frame mode: count shows the frames still to come). */
typedef void (*SnapDoneCallback)(int64_t reserved, const char* path, int32_t code,
                                 SnapParam* param, void* user);

/* ---- boundary, channel, errors -------------------------------------------------------- */
PLAY_API int32_t Play_Init(void);
PLAY_API int32_t Play_Fini(void);
PLAY_API PLAY_HANDLE Play_GetPlayHandle(void);
/* The host ends any snapshot job and stops playback first; freeing also ends a job. Never
 * free a channel from inside one of its own callbacks: the call under way still uses it. */
PLAY_API int32_t Play_FreePlayHandle(PLAY_HANDLE h);
PLAY_API int32_t Play_SetStreamOpenMode(PLAY_HANDLE h, int32_t mode);
PLAY_API int32_t Play_SetDisplayBuf(PLAY_HANDLE h, int32_t count);
PLAY_API int32_t Play_GetLastError(PLAY_HANDLE h);
PLAY_API int32_t Play_GetPluginAbility(PluginAbility* ability);

/* ---- stream and file sources ---------------------------------------------------------- */
PLAY_API int32_t Play_OpenStream(PLAY_HANDLE h, void* header, int32_t header_size,
                                 uint64_t buffer_size);
PLAY_API int32_t Play_InputStreamData(PLAY_HANDLE h, void* data, uint64_t size);
PLAY_API uint64_t Play_GetSourceBufferRemain(PLAY_HANDLE h);
PLAY_API uint64_t Play_GetBufferValue(PLAY_HANDLE h, int32_t kind);
PLAY_API int32_t Play_ResetSourceBuffer(PLAY_HANDLE h);
PLAY_API int32_t Play_OpenFile(PLAY_HANDLE h, const char* path);

/* ---- playback control ----------------------------------------------------------------- */
PLAY_API int32_t Play_Play(PLAY_HANDLE h, void* window);
PLAY_API int32_t Play_Stop(PLAY_HANDLE h);
PLAY_API int32_t Play_Pause(PLAY_HANDLE h, uint8_t pause);
PLAY_API int32_t Play_Fast(PLAY_HANDLE h);
PLAY_API int32_t Play_Slow(PLAY_HANDLE h);
PLAY_API int32_t Play_OneByOne(PLAY_HANDLE h);
PLAY_API int32_t Play_FileOneByOneBack(PLAY_HANDLE h);
PLAY_API int32_t Play_RefreshPlay(PLAY_HANDLE h);
PLAY_API uint64_t Play_GetCurrentFrameRate(PLAY_HANDLE h);
PLAY_API int32_t Play_SetPlayedTimeEx(PLAY_HANDLE h, uint64_t time);

/* ---- file position and progress ------------------------------------------------------- */
PLAY_API float Play_GetFilePlayPos(PLAY_HANDLE h);
PLAY_API int32_t Play_SetFilePlayPos(PLAY_HANDLE h, float position);
PLAY_API uint64_t Play_GetFileTime(PLAY_HANDLE h);
PLAY_API uint64_t Play_GetFileTotalFrames(PLAY_HANDLE h);
PLAY_API uint64_t Play_GetFilePlayedFrames(PLAY_HANDLE h);
PLAY_API uint64_t Play_GetFilePlayedTime(PLAY_HANDLE h);
PLAY_API uint64_t Play_GetFileCurrentFrame(PLAY_HANDLE h);
PLAY_API int32_t Play_SetFileCurrentFrame(PLAY_HANDLE h, uint64_t frame);

/* ---- picture, colour and sound -------------------------------------------------------- */
PLAY_API int32_t Play_GetPictureSize(PLAY_HANDLE h, int32_t* width, int32_t* height);
PLAY_API int32_t Play_GetColorParam(PLAY_HANDLE h, int32_t* v1, int32_t* v2, int32_t* v3,
                                    int32_t* v4);
PLAY_API int32_t Play_SetColorParam(PLAY_HANDLE h, int32_t v1, int32_t v2, int32_t v3,
                                    int32_t v4);
PLAY_API int32_t Play_PlaySound(PLAY_HANDLE h);
PLAY_API int32_t Play_StopSound(PLAY_HANDLE h);
PLAY_API int32_t Play_PlaySoundShare(PLAY_HANDLE h);
PLAY_API int32_t Play_StopSoundShare(PLAY_HANDLE h);
PLAY_API int32_t Play_GetVolume(PLAY_HANDLE h);   /* 0..100, or -1 */
PLAY_API int32_t Play_SetVolume(PLAY_HANDLE h, int32_t volume);
PLAY_API uint8_t Play_GetSoundStatus(PLAY_HANDLE h);

/* ---- stream time, callbacks, snapshots, zoom ------------------------------------------ */
/* Packed time of the frame on display: bits 31-26 year-2000, 25-22 month, 21-17 day,
 * 16-12 hour, 11-6 minute, 5-0 second; 0 when no time is available. */
PLAY_API uint64_t Play_GetSpecialData(PLAY_HANDLE h);
PLAY_API int32_t Play_SetDrawCallback(PLAY_HANDLE h, DrawCallback cb, void* user);
PLAY_API int32_t Play_SetFileEndCallback(PLAY_HANDLE h, FileEndCallback cb, void* user);
PLAY_API int32_t Play_SetEncTypeChangeCallBack(PLAY_HANDLE h, EncTypeChangeCallback cb,
                                               void* user);
PLAY_API int32_t Play_SetDecodeDataCallBack(PLAY_HANDLE h, DecodeDataCallback cb, void* user);
/* Returns 1 when stored (0 for a null handle); a null callback stops the reports. */
PLAY_API int32_t Play_SetDisPlayInfoCallback(PLAY_HANDLE h, DisplayInfoCallback cb,
                                             void* user);
PLAY_API int32_t Play_StartSnapShot(PLAY_HANDLE h, SnapParam* param, SnapDoneCallback cb,
                                    void* user);
PLAY_API int32_t Play_StopSnapShot(PLAY_HANDLE h);
PLAY_API int32_t Play_EnterDigitalZoom(PLAY_HANDLE h, void* window, ZoomDrawCallback cb,
                                       void* user);
PLAY_API int32_t Play_LeaveDigitalZoom(PLAY_HANDLE h);
PLAY_API int32_t Play_SetDisplayZoom(PLAY_HANDLE h, ZoomRect* region);

/* ---- unsupported: each records PLUGIN_ERR_UNSUPPORTED --------------------------------- */
PLAY_API uint64_t Play_GetSpecialDataEx(PLAY_HANDLE h);  /* 0 */
PLAY_API int32_t Play_ReversePlay(PLAY_HANDLE h);
PLAY_API int32_t Play_SetSecretKey(PLAY_HANDLE h, int32_t a, void* b, int32_t c);
PLAY_API int32_t Play_AdjustWaveAudio(PLAY_HANDLE h, int32_t a);
PLAY_API int32_t Play_SetDDrawDevice(PLAY_HANDLE h, int32_t a);
PLAY_API int32_t Play_SetDecodeFrameType(PLAY_HANDLE h, int32_t a);
PLAY_API int32_t Play_ThrowBFrameNum(PLAY_HANDLE h, int32_t a);
/* The FEC_ group does not look at its handle. */
PLAY_API int32_t Play_FEC_Enable(PLAY_HANDLE h);
PLAY_API int32_t Play_FEC_Disable(PLAY_HANDLE h);
PLAY_API int32_t Play_FEC_GetSubPort(PLAY_HANDLE h, void* a, int32_t b, int32_t c);
PLAY_API int32_t Play_FEC_DelSubPort(PLAY_HANDLE h, int32_t a);
PLAY_API int32_t Play_FEC_GetParam(PLAY_HANDLE h, int32_t a, void* b);
PLAY_API int32_t Play_FEC_SetParam(PLAY_HANDLE h, int32_t a, void* b);
PLAY_API int32_t Play_FEC_SetWnd(PLAY_HANDLE h, int32_t a, void* b);
PLAY_API int32_t Play_FEC_SetCallBack(PLAY_HANDLE h, int32_t a, void* b, void* c);

#ifdef __cplusplus
}
#endif

#endif /* PLAYPLUGIN_H */
