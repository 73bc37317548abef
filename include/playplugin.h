/*
 * playplugin.h - the C interface that a host loads the playback plug-in through.
 *
 * Modules
 *   Linux: libplayplugin.so (soname libplayplugin.so.1). Windows x64: playplugin.dll. Both
 *   export exactly the 68 Play_ functions below with C linkage and the platform's C calling
 *   convention. Link with `pkg-config --cflags --libs playplugin`, CMake's
 *   find_package(playplugin) and playplugin::plugin, or (Windows) playplugin.dll.a / .lib;
 *   or load the module at run time and use the PFN_ types at the end of this file (define
 *   PLAYPLUGIN_NO_PROTOTYPES to get the types without the prototypes). Installed as
 *   <prefix>/include/playplugin/playplugin.h: #include <playplugin/playplugin.h>, or
 *   <playplugin.h> (playplugin.pc and the CMake targets name both folders).
 *
 *   The plug-in plays through a play library: libplaysdk.so (this project's engine on
 *   FFmpeg) or playsdk.dll. On Linux it is found through the dynamic loader's ordinary
 *   search, so LD_LIBRARY_PATH selects an implementation; without it, the libplaysdk.so next
 *   to the plug-in is used (the plug-in's RUNPATH is $ORIGIN). When no play library can be
 *   loaded every open fails with PLUGIN_ERR_NOT_OPEN; set PLAYPLUGIN_LOG=1 in the environment
 *   and the plug-in says once on stderr why (the loader's message and the name searched).
 *   FFmpeg's log level and callback are the host's: the engine never sets them. Its own
 *   decoders log below AV_LOG_TRACE, so no level shows them (a host's own callback still gets
 *   them, at that level); PLAYSDK_FFMPEG_LOG=1 lets them log at their own levels. Messages of
 *   FFmpeg's demuxers and parsers about damaged input keep their levels: FFmpeg's default
 *   level (AV_LOG_INFO) prints them on stderr; a host that wants none sets
 *   av_log_set_level(AV_LOG_QUIET) or its own callback.
 *
 * Channels
 *   Play_GetPlayHandle gives a channel; every other call passes it back; Play_FreePlayHandle
 *   frees it. A channel plays one source: a file (Play_OpenFile) or a stream whose bytes the
 *   host pushes (Play_OpenStream, Play_Play, then Play_InputStreamData). Play_Init and
 *   Play_Fini are optional. A typical file host:
 *     h = Play_GetPlayHandle(); Play_SetDisPlayInfoCallback(h, on_frame, me);
 *     Play_OpenFile(h, path); Play_Play(h, window); Play_Fast(h);        (2x)
 *     Play_SetFilePlayPos(h, 0.5f); Play_GetFilePlayedTime(h);          (ms)
 *     Play_Stop(h); Play_FreePlayHandle(h);
 *
 * Results
 *   Status functions return 0 on success and -1 on failure. Exceptions: Play_FreePlayHandle
 *   always returns 0; Play_SetDisPlayInfoCallback returns 1 when stored (0 for a null
 *   handle); Play_GetPlayHandle returns a handle (0 on failure). Queries return their value,
 *   and 0 (0.0 for the position, -1 for the volume) when there is none.
 *   A failure that has a cause leaves an error code for the calling thread (not the channel):
 *   Play_GetLastError reads it and resets it to 0; a later failure on the same thread
 *   replaces an unread one. A failure because of the channel's state (not playing, a stream
 *   where a file is needed, backward stepping before the file's index is complete) returns
 *   -1 and records nothing. A null handle is never an error: each function returns its null
 *   result and leaves the thread's code alone. Errors of snapshots taken on other threads
 *   reach the host only as the snapshot callback's code.
 *
 * Error codes (Play_GetLastError; play_error_name gives each one's name)
 *   8000 PLUGIN_ERR_NONE          the play library refused but reported no code
 *   8001 PLUGIN_ERR_PARAM         a required pointer was null, or a snapshot job runs
 *   8034 PLUGIN_ERR_NOT_OPEN      the channel has no library port yet (nothing opened, or no
 *                                 play library could be loaded)
 *   8037 PLUGIN_ERR_UNSUPPORTED   the function is not supported by this plug-in
 *   8099 PLUGIN_ERR_EXCEPTION     Play_GetSpecialData caught a division fault in the library
 *   The play library's own codes pass through: library code 3 reads as 8002, 8 as 8007, 40 as
 *   8011 and 41 as 8006; every other code as it stands. After Play_Fini nothing is translated
 *   (3 reads as 3, and a refusal without a code as 0). PLAYLIB_ERR_* below lists the codes
 *   of this project's engine as they read here.
 *
 * Threads
 *   Any host thread may call any function. Calls for one channel must come one at a time
 *   (the plug-in does not serialise them); calls for different channels are independent.
 *   Callbacks, with this project's engine:
 *     display info, draw, zoom draw, file end   the channel's presentation thread
 *     decoded data, encode change               the channel's decode thread
 *     snapshot done                             single shot: the thread calling
 *                                               Play_StartSnapShot, before it returns;
 *                                               burst: the channel's snapshot worker;
 *                                               frame mode: the presentation thread
 *   The first argument of every callback is 0, the last the user value registered with it.
 *   Pointers given to a callback are valid only during the call; the data is read-only.
 *   A callback may call any function for its own channel or another one, except
 *   Play_FreePlayHandle of its own channel: the file-end callback may loop the clip or play
 *   the next one (Play_Stop, Play_OpenFile, Play_Play). Steps, seeks and play called from a
 *   callback do not wait for their frame; a run the callback stopped ends once it returns.
 *   The presentation thread shows nothing while a callback runs: keep callbacks well under
 *   one frame time (40 ms at 25 fps). The decoder runs up to 6 frames ahead; then files and
 *   mode-1 streams wait, mode-0 streams drop the frames that queue up.
 *
 * Calls that wait (this project's engine)
 *   While a callback of a channel runs, these calls for that channel wait until it returns
 *   (a display-info callback of 2 s made Play_Stop take 2 s): Play_Stop,
 *   Play_FreePlayHandle, Play_OpenFile, Play_OpenStream, the seeks (Play_SetFilePlayPos,
 *   Play_SetFileCurrentFrame, Play_SetPlayedTimeEx), the steps (Play_OneByOne,
 *   Play_FileOneByOneBack), Play_StartSnapShot, Play_StopSnapShot and
 *   Play_SetDisPlayInfoCallback. Calls for other channels do not wait for it, nor do the
 *   other calls (pause, speed, sound, colour, the queries). So a callback must never wait
 *   for a thread that may make one of these calls: a Qt host whose callback blocks on the
 *   GUI thread (Qt::BlockingQueuedConnection) while that thread stops the channel
 *   deadlocks. Hand the work over without waiting (a queued signal, a copy, an atomic) and
 *   return.
 *   Longer waits: a seek or step of a paused channel returns once its frame is on display,
 *   at most 5 s (then PLAYLIB_ERR_TIMEOUT, e.g. while a callback holds the frame); the first
 *   sound call of the process up to 1.5 s (Play_PlaySound).
 *
 * Callbacks and their user values
 *   Registrations belong to the channel: every callback and user value stays through
 *   Play_Stop and later opens of a file or stream, until it is replaced or the channel is
 *   freed. The user value is the host's: the plug-in never reads or frees it. It may be
 *   freed once no call with it can come:
 *     display info    after Play_SetDisPlayInfoCallback with another user value (or a null
 *                     callback) returns: it waits for a call in progress
 *     snapshot done   after Play_StopSnapShot returns (a single shot: after
 *                     Play_StartSnapShot returns)
 *     the others      after Play_Stop or Play_FreePlayHandle returns: they wait for a call
 *                     in progress, and no callback comes until the next Play_Play. Replacing
 *                     one of these does not wait for a call of the old one.
 *   Channels: a channel takes one of the play library's ports at its first open (not at
 *   Play_GetPlayHandle) and keeps it, stopped or not, until Play_FreePlayHandle. This
 *   project's engine has 512: at most 512 channels of a process with a source opened at
 *   once; the 513th open fails with PLUGIN_ERR_NOT_OPEN. Another play library has its own
 *   number.
 *
 * Units (this project's engine)
 *   file time: seconds (rounded); played time and Play_SetPlayedTimeEx: milliseconds from
 *   the first frame; position: frame on display / total frames, 0..1 (1 once the last frame
 *   was shown); frame numbers count from 0; frame rate: the source's frames per second
 *   (rounded), the same at every speed; display stamp: milliseconds from the first frame.
 *
 * Frame data (display-info and decoded-data callbacks, this project's engine)
 *   Video, type 3: I420 without padding or stride: width x height luma bytes, then the U
 *   plane and the V plane of ((width+1)/2) x ((height+1)/2) bytes each; size is the byte
 *   count. The decoded-data callback reports type 3 as 6 (see DecodedFrameInfo).
 *   Audio (decoded-data callback only), type 1: interleaved signed 16-bit PCM.
 *
 * Window handles
 *   Windows: an HWND. Linux: an X11 window id on $DISPLAY, passed as (void*)(uintptr_t)id;
 *   0, or no display, means no window (frames are still decoded, paced and given to the
 *   callbacks). The engine shows the picture in a child window of its own that fills the
 *   host's window, follows its size and takes no input (keys and pointer stay the host's),
 *   stretched, aspect ratio not kept. An id that is no window fails Play_Play with
 *   PLAYLIB_ERR_WINDOW; a window destroyed while playing leaves the channel playing without
 *   a picture. The engine changes no process-wide X state (no error handler, no
 *   XInitThreads). Play_Play with another window while the channel plays moves the picture
 *   there (0: on without a window); play does not stop.
 *   Only X11 window ids: a Wayland surface is none. On a Wayland desktop run the host on
 *   XWayland, with $DISPLAY set:
 *     Qt       QT_QPA_PLATFORM=xcb, and a native widget: setAttribute(Qt::WA_NativeWindow),
 *              then winId() once it is shown
 *     GTK 3    GDK_BACKEND=x11, and a realized widget: gtk_widget_realize,
 *              gdk_window_ensure_native(gtk_widget_get_window(w)), then
 *              gdk_x11_window_get_xid of that window
 *   The engine has an X connection of its own, so a window the toolkit has only just made
 *   may not exist on the server yet: sync the toolkit's connection first (Qt:
 *   QGuiApplication::sync(); GTK: gdk_display_sync), else Play_Play fails with
 *   PLAYLIB_ERR_WINDOW.
 *
 * Paths
 *   Play_OpenFile's path and the snapshot folder and prefix are bytes passed on unchanged:
 *   Linux: UTF-8 (the file system's bytes; the locale does not matter). Windows: the
 *   process's ANSI code page, as the Win32 "A" functions read it (UTF-8 only when the
 *   host's manifest sets activeCodePage UTF-8); a name the code page cannot spell needs its
 *   short name (GetShortPathNameW), where the volume has them.
 *
 * Loading and versions
 *   The 68 exports have no version call. The header's version is PLAYPLUGIN_VERSION below.
 *   The loaded module's: Linux, the soname says the major version (libplayplugin.so.1) and
 *   the file it names has the whole one (libplayplugin.so.1.0.0): dladdr of any export and
 *   realpath of its dli_fname. Windows: the DLL's version resource (FileVersion,
 *   ProductVersion): GetModuleFileName of GetModuleHandle("playplugin.dll"), then
 *   GetFileVersionInfo and VerQueryValue "\\" (VS_FIXEDFILEINFO).
 *   Windows: playplugin.dll imports playsdk.dll when it is loaded, not at the first open. A
 *   host linked with its import library does not start without playsdk.dll (the system
 *   says it is missing; STATUS_DLL_NOT_FOUND, 0xC0000135), and LoadLibrary("playplugin.dll")
 *   fails with ERROR_MOD_NOT_FOUND (126). Linux: the plug-in loads libplaysdk.so at its
 *   first call that reaches the play library (usually the first open), not when it is
 *   loaded; without one every open fails (see Modules above).
 */
#ifndef PLAYPLUGIN_H
#define PLAYPLUGIN_H

#include <stddef.h>
#include <stdint.h>

/* The plug-in's version; the soname's number is the major version. */
#define PLAYPLUGIN_VERSION_MAJOR 1
#define PLAYPLUGIN_VERSION_MINOR 0
#define PLAYPLUGIN_VERSION_PATCH 0
#define PLAYPLUGIN_VERSION \
    (PLAYPLUGIN_VERSION_MAJOR * 10000 + PLAYPLUGIN_VERSION_MINOR * 100 + PLAYPLUGIN_VERSION_PATCH)

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#  if defined(PLAYPLUGIN_BUILDING)
#    define PLAY_API /* exported by playplugin.def, at its pinned ordinals */
#  else
#    define PLAY_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define PLAY_API __attribute__((visibility("default")))
#else
#  define PLAY_API
#endif

/* inline where the language has it; C89 compilers get their own spelling. */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#  define PLAYPLUGIN_INLINE static inline
#elif defined(__GNUC__)
#  define PLAYPLUGIN_INLINE static __inline__
#elif defined(_MSC_VER)
#  define PLAYPLUGIN_INLINE static __inline
#else
#  define PLAYPLUGIN_INLINE static
#endif

#if defined(__cplusplus) && __cplusplus >= 201103L
#  define PLAYPLUGIN_STATIC_ASSERT(c, m) static_assert(c, m)
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#  define PLAYPLUGIN_STATIC_ASSERT(c, m) _Static_assert(c, m)
#else
#  define PLAYPLUGIN_ASSERT_CAT2(a, b) a##b
#  define PLAYPLUGIN_ASSERT_CAT(a, b) PLAYPLUGIN_ASSERT_CAT2(a, b)
#  define PLAYPLUGIN_STATIC_ASSERT(c, m) \
    typedef char PLAYPLUGIN_ASSERT_CAT(playplugin_layout_check_, __LINE__)[(c) ? 1 : -1]
#endif

/* The channel handle: the address of a channel object; 0 means no channel. The plug-in
 * does not check a non-null handle: pass only live handles from Play_GetPlayHandle. */
typedef void* PLAY_HANDLE;

/* ---- error codes read with Play_GetLastError ---------------------------------------- */
enum {
    PLUGIN_ERR_NONE = 8000,        /* the library refused and its error query gave 0 */
    PLUGIN_ERR_PARAM = 8001,       /* a required pointer was null, or a snapshot job runs */
    PLUGIN_ERR_NOT_OPEN = 8034,    /* the channel holds no library port (nothing opened) */
    PLUGIN_ERR_UNSUPPORTED = 8037, /* the operation is not supported by this plug-in */
    PLUGIN_ERR_EXCEPTION = 8099    /* the stream time query caught a division fault */
};

/* The play library's codes as Play_GetLastError reads them (before Play_Fini). The values
 * are those of this project's engine (libplaysdk.so); another play library has its own. */
enum {
    PLAYLIB_ERR_PARAM = 1,        /* null pointer or value out of range */
    PLAYLIB_ERR_ORDER = 2,        /* not allowed in the channel's state (e.g. Play_Fast past
                                     16x) or a wait ended by a stop */
    PLAYLIB_ERR_PORT = 8002,      /* library code 3: port not allocated */
    PLAYLIB_ERR_NO_FREE_PORT = 4, /* all of the library's ports are in use */
    PLAYLIB_ERR_OPEN = 5,         /* the file or stream cannot be opened or demuxed */
    PLAYLIB_ERR_NO_VIDEO = 6,     /* no video stream that the engine's FFmpeg decodes */
    PLAYLIB_ERR_DECODER = 7,      /* a decoder cannot be set up */
    PLAYLIB_ERR_BUFFER_FULL = 8007, /* library code 8: the block does not fit now, retry */
    PLAYLIB_ERR_NOT_INDEXED = 9,  /* needs the file's complete frame index */
    PLAYLIB_ERR_NO_FRAME = 10,    /* there is no frame on display to capture */
    PLAYLIB_ERR_FILE_WRITE = 11,  /* the picture file cannot be written */
    PLAYLIB_ERR_PIXEL_TYPE = 12,  /* the frame data is not of type 3 (I420) */
    PLAYLIB_ERR_ENCODE = 13,      /* the picture cannot be encoded */
    PLAYLIB_ERR_THREAD = 14,      /* a thread cannot be started */
    PLAYLIB_ERR_TIMEOUT = 15,     /* the asked frame was not shown within 5 seconds */
    PLAYLIB_ERR_SEEK = 16,        /* the asked frame or time lies beyond the end */
    PLAYLIB_ERR_NOT_FILE = 17,    /* the operation needs a file, the channel has a stream */
    PLAYLIB_ERR_BUSY = 18,        /* not given any more: a callback may stop and play again */
    PLAYLIB_ERR_MEMORY = 19,      /* out of memory */
    PLAYLIB_ERR_WINDOW = 20,      /* the window given to Play_Play or Play_EnterDigitalZoom
                                     is not a window */
    PLAYLIB_ERR_FILE_TYPE = 21,   /* the path names no regular file or block device (a FIFO,
                                     a folder, a device): only local files are opened */
    PLAYLIB_ERR_STREAM_ENDED = 22, /* Play_InputStreamData after the end of the stream was
                                      marked (a block of size 0); reset or reopen it first */
    PLAYLIB_ERR_NO_SOUND = 23,    /* no sound device could be opened: pictures play on silent */
    PLAYLIB_ERR_STREAM_FORMAT = 24, /* Play_InputStreamData: the stream's container cannot be
                                       played as a stream (an MP4 with its index at the end) */
    PLAYLIB_ERR_CODE40 = 8011,    /* library code 40 (this project's engine never gives it) */
    PLAYLIB_ERR_CODE41 = 8006     /* library code 41 (this project's engine never gives it) */
};

/* The name of an error code as a constant string: "PLUGIN_ERR_NOT_OPEN", "PLAYLIB_ERR_OPEN",
 * "none" for 0, "unknown" for a code not listed above. Untranslated library codes (read
 * after Play_Fini) get the same names as their translations. */
PLAYPLUGIN_INLINE const char* play_error_name(int32_t code) {
    switch (code) {
    case 0: return "none";
    case PLUGIN_ERR_NONE: return "PLUGIN_ERR_NONE";
    case PLUGIN_ERR_PARAM: return "PLUGIN_ERR_PARAM";
    case PLUGIN_ERR_NOT_OPEN: return "PLUGIN_ERR_NOT_OPEN";
    case PLUGIN_ERR_UNSUPPORTED: return "PLUGIN_ERR_UNSUPPORTED";
    case PLUGIN_ERR_EXCEPTION: return "PLUGIN_ERR_EXCEPTION";
    case PLAYLIB_ERR_PARAM: return "PLAYLIB_ERR_PARAM";
    case PLAYLIB_ERR_ORDER: return "PLAYLIB_ERR_ORDER";
    case 3: case PLAYLIB_ERR_PORT: return "PLAYLIB_ERR_PORT";
    case PLAYLIB_ERR_NO_FREE_PORT: return "PLAYLIB_ERR_NO_FREE_PORT";
    case PLAYLIB_ERR_OPEN: return "PLAYLIB_ERR_OPEN";
    case PLAYLIB_ERR_NO_VIDEO: return "PLAYLIB_ERR_NO_VIDEO";
    case PLAYLIB_ERR_DECODER: return "PLAYLIB_ERR_DECODER";
    case 8: case PLAYLIB_ERR_BUFFER_FULL: return "PLAYLIB_ERR_BUFFER_FULL";
    case PLAYLIB_ERR_NOT_INDEXED: return "PLAYLIB_ERR_NOT_INDEXED";
    case PLAYLIB_ERR_NO_FRAME: return "PLAYLIB_ERR_NO_FRAME";
    case PLAYLIB_ERR_FILE_WRITE: return "PLAYLIB_ERR_FILE_WRITE";
    case PLAYLIB_ERR_PIXEL_TYPE: return "PLAYLIB_ERR_PIXEL_TYPE";
    case PLAYLIB_ERR_ENCODE: return "PLAYLIB_ERR_ENCODE";
    case PLAYLIB_ERR_THREAD: return "PLAYLIB_ERR_THREAD";
    case PLAYLIB_ERR_TIMEOUT: return "PLAYLIB_ERR_TIMEOUT";
    case PLAYLIB_ERR_SEEK: return "PLAYLIB_ERR_SEEK";
    case PLAYLIB_ERR_NOT_FILE: return "PLAYLIB_ERR_NOT_FILE";
    case PLAYLIB_ERR_BUSY: return "PLAYLIB_ERR_BUSY";
    case PLAYLIB_ERR_MEMORY: return "PLAYLIB_ERR_MEMORY";
    case PLAYLIB_ERR_WINDOW: return "PLAYLIB_ERR_WINDOW";
    case PLAYLIB_ERR_FILE_TYPE: return "PLAYLIB_ERR_FILE_TYPE";
    case PLAYLIB_ERR_STREAM_ENDED: return "PLAYLIB_ERR_STREAM_ENDED";
    case PLAYLIB_ERR_NO_SOUND: return "PLAYLIB_ERR_NO_SOUND";
    case PLAYLIB_ERR_STREAM_FORMAT: return "PLAYLIB_ERR_STREAM_FORMAT";
    case 40: case PLAYLIB_ERR_CODE40: return "PLAYLIB_ERR_CODE40";
    case 41: case PLAYLIB_ERR_CODE41: return "PLAYLIB_ERR_CODE41";
    default: return "unknown";
    }
}

/* ---- numbers a host passes -------------------------------------------------------------- */

/* SnapParam.format: the picture files' format. */
#define PLAY_SNAP_FORMAT_JPEG 0
#define PLAY_SNAP_FORMAT_BMP 1        /* as is every value but 0 */

/* SnapParam.mode: the kind of snapshot job (see Play_StartSnapShot). */
#define PLAY_SNAP_MODE_SINGLE 0       /* one picture of the frame on display, now */
#define PLAY_SNAP_MODE_BURST 1        /* count pictures, interval ms apart, on a worker */
#define PLAY_SNAP_MODE_FRAMES 2       /* the next count frames shown */
#define PLAY_SNAP_MODE_SINGLE_3 3     /* the same as PLAY_SNAP_MODE_SINGLE */

/* Play_SetStreamOpenMode: how later Play_OpenStream streams are played. */
#define PLAY_STREAM_MODE_REALTIME 0   /* shown when decoded, late frames dropped (as is every
                                         value but 1) */
#define PLAY_STREAM_MODE_FILE 1       /* paced by timestamps, nothing dropped */

/* Play_GetBufferValue's kind (this project's engine; another kind reads 0). */
#define PLAY_BUFFER_STREAM_BYTES 0    /* bytes waiting in the stream buffer */
#define PLAY_BUFFER_DECODED_FRAMES 1  /* decoded frames waiting to be shown */
#define PLAY_BUFFER_STREAM_CAPACITY 2 /* the stream buffer's capacity in bytes */
#define PLAY_BUFFER_SOUND_DELAY 3     /* a real-time stream's sound delay in ms: its jitter
                                         buffer, 0..200 (0 for files and mode 1) */

/* ---- host records -------------------------------------------------------------------- */

/* The entries of the capability record, by position. The host defines what each entry
 * means; the comment gives the value the plug-in writes. */
enum {
    PLAY_ABILITY_0 = 0,   /* 1 */
    PLAY_ABILITY_1 = 1,   /* 1 */
    PLAY_ABILITY_2 = 2,   /* 1 */
    PLAY_ABILITY_3 = 3,   /* 1 */
    PLAY_ABILITY_4 = 4,   /* 1 */
    PLAY_ABILITY_5 = 5,   /* 0 */
    PLAY_ABILITY_6 = 6,   /* not written: keeps what the host put there */
    PLAY_ABILITY_7 = 7,   /* 1 */
    PLAY_ABILITY_8 = 8,   /* 1 */
    PLAY_ABILITY_9 = 9,   /* 0 */
    PLAY_ABILITY_10 = 10, /* 0 */
    PLAY_ABILITY_11 = 11, /* 0 */
    PLAY_ABILITY_12 = 12, /* 0 */
    PLAY_ABILITY_13 = 13, /* 0 */
    PLAY_ABILITY_14 = 14, /* 1 */
    PLAY_ABILITY_15 = 15, /* 1 */
    PLAY_ABILITY_16 = 16, /* 1 */
    PLAY_ABILITY_17 = 17, /* 1 */
    PLAY_ABILITY_COUNT = 18
};

/* Capability record filled by Play_GetPluginAbility: entry[PLAY_ABILITY_n]. */
typedef struct PluginAbility {
    int32_t entry[PLAY_ABILITY_COUNT];
} PluginAbility;

/* One displayed frame, built on the presentation thread's stack for each frame; valid only
 * during the display-info callback. */
typedef struct DisplayFrameInfo {
    int32_t port;     /* the library's port number of the channel */
    int32_t padding;  /* not written */
    char* buffer;     /* the picture (see "Frame data" above), read-only, owned by the library */
    int32_t size;     /* bytes at buffer */
    int32_t width;    /* pixels */
    int32_t height;
    int32_t stamp;    /* the library's stamp: with this engine, ms from the first frame */
    int32_t type;     /* the library's frame type, unchanged: 3 for I420 */
    int32_t reserved; /* zero */
} DisplayFrameInfo;

/* One decoded frame's information; valid only during the decoded-data callback. The first
 * three fields are the library's own: with this project's engine, video gives width,
 * height and stamp (ms), audio gives channels, sample rate and stamp (ms). */
typedef struct DecodedFrameInfo {
    int32_t field0;
    int32_t field1;
    int32_t field2;
    int32_t type;     /* library type 3 (I420 video) arrives as 6; 1 (PCM audio) and every
                         other type unchanged */
} DecodedFrameInfo;

/* Snapshot request, copied by Play_StartSnapShot; the host may reuse its record at once. */
typedef struct SnapParam {
    int32_t hostWord0;  /* never read by the plug-in; reach the callback in its copy */
    int32_t hostWord1;
    int32_t hostWord2;
    int32_t format;     /* PLAY_SNAP_FORMAT_JPEG (0), any other value BMP */
    int32_t quality;    /* JPEG quality of frame mode, clamped to 0..100 (single and burst
                           mode use the library's own, 90 with this engine) */
    int32_t mode;       /* PLAY_SNAP_MODE_: 0 or 3 single, 1 burst, 2 frames from the
                           display path */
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

/* Date and time of the frame on display, as the play library's query type 1 fills it;
 * Play_GetSpecialData returns it packed. */
typedef struct StreamDateTime {
    uint32_t year;  /* four digits */
    uint32_t month;
    uint32_t day;
    uint32_t hour;
    uint32_t minute;
    uint32_t second;
} StreamDateTime;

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
 * The first argument is always 0; the last is the user value registered with it. Threads:
 * see the overview. */

/* drawing_context: with this project's engine a PlayDrawContext* (playplugin_draw.h) on the
 * picture just before it reaches the window; 0 while there is no window. */
typedef void (*DrawCallback)(int64_t reserved, void* drawing_context, void* user);
typedef void (*FileEndCallback)(int64_t reserved, void* user);
typedef void (*EncTypeChangeCallback)(int64_t reserved, void* user);
typedef void (*DisplayInfoCallback)(int64_t reserved, DisplayFrameInfo* info, void* user);
/* data and size: see "Frame data" above. */
typedef void (*DecodeDataCallback)(int64_t reserved, char* data, int32_t size,
                                   DecodedFrameInfo* info, void* user);
/* drawing_context: as for DrawCallback, for the whole picture in the zoom window. */
typedef void (*ZoomDrawCallback)(int64_t reserved, void* drawing_context, void* user);
/* path: the picture file; code: 0 when it was written, else the library's error (single
 * shot: -1 when the library gave none); param: the channel's copy of the request (frame
 * mode: count shows the frames still to come). */
typedef void (*SnapDoneCallback)(int64_t reserved, const char* path, int32_t code,
                                 SnapParam* param, void* user);

#ifndef PLAYPLUGIN_NO_PROTOTYPES

/* ---- boundary, channel, errors --------------------------------------------------------
 * Null handle results: -1 for int32 status, 0 for uint64 and bool8, -1.0 for the float
 * position; the exceptions are said per function. */

/* Does nothing; returns 0. Optional. */
PLAY_API int32_t Play_Init(void);
/* Clears every thread's error code and ends the translation of library codes (they then
 * read as the library gives them); returns 0. Channels stay as they are. */
PLAY_API int32_t Play_Fini(void);
/* A new channel, or 0 when it cannot be allocated (nothing recorded). */
PLAY_API PLAY_HANDLE Play_GetPlayHandle(void);
/* Releases the channel's library port and frees the channel; returns 0 (also for 0). Stop
 * playback and snapshot jobs first; never free a channel from one of its own callbacks. */
PLAY_API int32_t Play_FreePlayHandle(PLAY_HANDLE h);
/* Mode for later Play_OpenStream calls: PLAY_STREAM_MODE_FILE (1) file-like (paced by
 * timestamps, nothing dropped), any other value PLAY_STREAM_MODE_REALTIME (0, shown when
 * decoded, late frames dropped). Returns 0. */
PLAY_API int32_t Play_SetStreamOpenMode(PLAY_HANDLE h, int32_t mode);
/* Accepted and ignored; returns 0. */
PLAY_API int32_t Play_SetDisplayBuf(PLAY_HANDLE h, int32_t count);
/* The calling thread's last error code (0 for none), reset to 0 by the read. The handle is
 * only tested for null (then -1, and the code stays). */
PLAY_API int32_t Play_GetLastError(PLAY_HANDLE h);
/* Fills the capability record (entry 6 left as it is); returns 0. */
PLAY_API int32_t Play_GetPluginAbility(PluginAbility* ability);

/* ---- stream and file sources ----------------------------------------------------------
 * The first open of a channel takes a library port (PLUGIN_ERR_NOT_OPEN when none can be
 * had); the channel keeps it until Play_FreePlayHandle. */

/* Opens a stream. header and header_size are ignored (the library probes the bytes);
 * buffer_size is the stream buffer's capacity in bytes: only its low 32 bits go to the
 * library (4 GiB + 1 MiB opens 1 MiB, 4 GiB opens the least), and this engine keeps what it
 * gets within 4096 .. 256 MiB. A stream accepts data only after Play_Play. 0 / -1 with the
 * library's code.
 * What this engine plays pushed, each from its first byte: MPEG-TS and MPEG-PS, raw H.264
 * and H.265 (these two and TS and PS also from anywhere in the middle), FLV, Matroska and
 * WebM, AVI, MJPEG, and MP4 or MOV whose index (moov) comes first, fragmented or not. An MP4
 * or MOV whose samples come before the index (written without "fast start") cannot play as
 * a stream: once the library has seen that, or has read 1 MiB of one without finding the
 * index, Play_InputStreamData fails with PLAYLIB_ERR_STREAM_FORMAT until
 * Play_ResetSourceBuffer or the next Play_OpenStream (a block of size 0 still ends it, and
 * the file-end callback follows). Open such a file with Play_OpenFile. */
PLAY_API int32_t Play_OpenStream(PLAY_HANDLE h, void* header, int32_t header_size,
                                 uint64_t buffer_size);
/* Copies a block into the stream buffer. -1 and PLAYLIB_ERR_BUFFER_FULL when it does not fit
 * now (retry later); -1 without a code before Play_Play; -1 and PLUGIN_ERR_PARAM for a size
 * above 0xFFFFFFFF (the library takes 32-bit sizes: push such data in smaller blocks). A
 * block of size 0 marks the end of the stream: what is buffered plays out, then the file-end
 * callback runs. */
PLAY_API int32_t Play_InputStreamData(PLAY_HANDLE h, void* data, uint64_t size);
/* Bytes waiting in the stream buffer. */
PLAY_API uint64_t Play_GetSourceBufferRemain(PLAY_HANDLE h);
/* kind PLAY_BUFFER_STREAM_BYTES (0): bytes in the stream buffer; PLAY_BUFFER_DECODED_FRAMES
 * (1): decoded frames waiting to be shown; PLAY_BUFFER_STREAM_CAPACITY (2): the stream
 * buffer's capacity; PLAY_BUFFER_SOUND_DELAY (3): in PLAY_STREAM_MODE_REALTIME, how long the
 * sound is held back to ride out irregular pushes, in ms (0..200; the sound lags the pictures
 * by it plus the library's 80 ms device lead) (this engine's kinds). */
PLAY_API uint64_t Play_GetBufferValue(PLAY_HANDLE h, int32_t kind);
/* Drops everything pushed so far; what is pushed next is probed as a new stream. */
PLAY_API int32_t Play_ResetSourceBuffer(PLAY_HANDLE h);
/* Opens a file (a path in the platform's 8-bit encoding). The channel counts as playing
 * from here: the position and frame calls work before Play_Play, and Play_Play starts it.
 * 0 / -1 with the library's code (PLAYLIB_ERR_OPEN, PLAYLIB_ERR_NO_VIDEO, ...). */
PLAY_API int32_t Play_OpenFile(PLAY_HANDLE h, const char* path);

/* ---- playback control -----------------------------------------------------------------
 * Each needs a port (else PLUGIN_ERR_NOT_OPEN) and, except Play_Play, a playing channel
 * (an open file, or a stream after Play_Play; else -1 without a code). */

/* Starts (or resumes) play into window (see "Window handles"), or without one for 0. On a
 * refusal the source is closed: open it again. Also the end of backward stepping. */
PLAY_API int32_t Play_Play(PLAY_HANDLE h, void* window);
/* Stops play and closes the source (the port stays). 0 also when nothing plays; a refusal
 * of the library is recorded and the result is still 0. */
PLAY_API int32_t Play_Stop(PLAY_HANDLE h);
/* Nonzero pauses on the frame on display, 0 resumes. Returns 0 while the channel plays,
 * whatever the library answered (its refusal is recorded). */
PLAY_API int32_t Play_Pause(PLAY_HANDLE h, uint8_t pause);
/* Speed x2 per call, up to 16x; one more fails with PLAYLIB_ERR_ORDER. */
PLAY_API int32_t Play_Fast(PLAY_HANDLE h);
/* Speed /2 per call, down to 1/16; one more fails with PLAYLIB_ERR_ORDER. Play_Fast and
 * Play_Slow undo each other; a new open starts at 1x. */
PLAY_API int32_t Play_Slow(PLAY_HANDLE h);
/* Shows the next frame and holds there; Play_Play or Play_Pause(h, 0) go on playing. On a
 * stream before its first picture has been decoded: -1 with PLAYLIB_ERR_NO_FRAME at once,
 * and the channel is left as it was. After that, a step on a stream waits (at most 5 s) for
 * its picture's data: push it from another thread meanwhile. */
PLAY_API int32_t Play_OneByOne(PLAY_HANDLE h);
/* Shows the previous frame and holds. Files only, once the library has indexed the whole
 * file (shortly after the open); before that, and for streams, -1 without a code. */
PLAY_API int32_t Play_FileOneByOneBack(PLAY_HANDLE h);
/* Shows the frame on display again (and calls the draw callbacks). */
PLAY_API int32_t Play_RefreshPlay(PLAY_HANDLE h);
/* The source's frame rate in frames per second, rounded; not changed by the speed. */
PLAY_API uint64_t Play_GetCurrentFrameRate(PLAY_HANDLE h);
/* Moves a file to a played time in milliseconds (the low 32 bits are used); PLAYLIB_ERR_SEEK
 * past the end. A stream cannot be moved: the stream buffer holds only bytes still to be
 * played, so on a playing stream it returns -1 with PLAYLIB_ERR_NOT_FILE and the stream plays
 * on unchanged (this engine). */
PLAY_API int32_t Play_SetPlayedTimeEx(PLAY_HANDLE h, uint64_t time);

/* ---- file position and progress -------------------------------------------------------
 * Files only: a port (else PLUGIN_ERR_NOT_OPEN) and an open, not stopped file (else 0 / -1
 * without a code). Steps and seeks of a paused channel return once the asked frame is on
 * display (up to 5 s, then PLAYLIB_ERR_TIMEOUT). */

/* Frame on display / total frames, 0..1; 1.0 once the last frame was shown. */
PLAY_API float Play_GetFilePlayPos(PLAY_HANDLE h);
/* Moves to a fraction 0..1 of the file (outside: PLAYLIB_ERR_PARAM). */
PLAY_API int32_t Play_SetFilePlayPos(PLAY_HANDLE h, float position);
/* The file's length in seconds, rounded. */
PLAY_API uint64_t Play_GetFileTime(PLAY_HANDLE h);
/* Frames in the file (estimated from the length until the index is complete). */
PLAY_API uint64_t Play_GetFileTotalFrames(PLAY_HANDLE h);
/* Play_GetFileCurrentFrame + 1. */
PLAY_API uint64_t Play_GetFilePlayedFrames(PLAY_HANDLE h);
/* Milliseconds from the first frame to the frame on display. */
PLAY_API uint64_t Play_GetFilePlayedTime(PLAY_HANDLE h);
/* Number of the frame on display, from 0. */
PLAY_API uint64_t Play_GetFileCurrentFrame(PLAY_HANDLE h);
/* Moves to a frame number (low 32 bits); PLAYLIB_ERR_SEEK past the last frame. */
PLAY_API int32_t Play_SetFileCurrentFrame(PLAY_HANDLE h, uint64_t frame);

/* ---- picture, colour and sound --------------------------------------------------------
 * A null out pointer: PLUGIN_ERR_PARAM. No port: PLUGIN_ERR_NOT_OPEN (except
 * Play_StopSound and Play_GetSoundStatus). The size, colour and volume calls also need a
 * playing channel (else -1 without a code). */

/* The decoded picture's size in pixels; the outputs are written only on success. */
PLAY_API int32_t Play_GetPictureSize(PLAY_HANDLE h, int32_t* width, int32_t* height);
/* Brightness, contrast, saturation, hue of the picture, each 0..255, neutral 128. */
PLAY_API int32_t Play_GetColorParam(PLAY_HANDLE h, int32_t* v1, int32_t* v2, int32_t* v3,
                                    int32_t* v4);
/* Sets them (outside 0..255: PLAYLIB_ERR_PARAM); applied to the window and to the data of
 * the display-info callback. */
PLAY_API int32_t Play_SetColorParam(PLAY_HANDLE h, int32_t v1, int32_t v2, int32_t v3,
                                    int32_t v4);
/* Sound (this engine): one device for the process (SDL2; SDL_AUDIODRIVER picks the driver),
 * one audio track of the source in any codec the library's FFmpeg decodes (G.711, G.726, AAC,
 * MP2, MP3, PCM, ...), heard while the channel plays at normal speed (not fast, slow, paused
 * or stepping); the pictures are the clock. The track is the one FFmpeg's
 * av_find_best_stream ranks best for the video: within the video's program, by marks (not for
 * the hearing or visually impaired, default), frames probed, bit rate, then the first.
 * Play_PlaySound and Play_PlaySoundShare fail with PLAYLIB_ERR_DECODER, changing nothing,
 * while the channel has a file open whose track cannot be decoded (no decoder for its codec,
 * or the decoder refuses it); without a track they succeed and the channel is silent; for a
 * stream (its track is known once it is probed) they succeed. PLAYLIB_ERR_NO_SOUND when no
 * device opens, or when it has not opened 1.5 s after the first of these calls: the device
 * starts on the library's own thread, and once it is open a later call succeeds. SDL's start
 * asks D-Bus for the session bus: a bus that never answers holds it, and with $DISPLAY set
 * and no bus address libdbus forks the host's process to autolaunch one (a session bus
 * daemon where dbus-launch is installed; a forked child that hangs holds it for good). A host
 * that wants neither sets DBUS_SESSION_BUS_ADDRESS before it starts threads (its bus, or
 * unix:path=/nonexistent), or calls SDL_Init(0) itself while it has one thread.
 * Exclusive sound: this channel alone (the channel that had it falls silent). */
PLAY_API int32_t Play_PlaySound(PLAY_HANDLE h);
/* Ends exclusive sound; needs no port. */
PLAY_API int32_t Play_StopSound(PLAY_HANDLE h);
/* Shared sound: heard summed with every other channel that has it on. */
PLAY_API int32_t Play_PlaySoundShare(PLAY_HANDLE h);
PLAY_API int32_t Play_StopSoundShare(PLAY_HANDLE h);
/* Volume 0..100, or -1 on failure. */
PLAY_API int32_t Play_GetVolume(PLAY_HANDLE h);
/* Volume 0..100, scaling the channel's samples (the library gets volume x 655; not
 * clamped: the host keeps it within 0..100). */
PLAY_API int32_t Play_SetVolume(PLAY_HANDLE h, int32_t volume);
/* 1 after a successful Play_PlaySound or Play_PlaySoundShare until a stop of either, else 0
 * (what the host last switched, not what the library plays). */
PLAY_API uint8_t Play_GetSoundStatus(PLAY_HANDLE h);

/* ---- stream time, callbacks, snapshots, zoom ------------------------------------------ */

/* Packed date and time (UTC with this engine) of the frame on display: bits 31-26
 * year-2000, 25-22 month, 21-17 day, 16-12 hour, 11-6 minute, 5-0 second; 0 when none is
 * available (no port: PLUGIN_ERR_NOT_OPEN; a division fault in the library:
 * PLUGIN_ERR_EXCEPTION). */
PLAY_API uint64_t Play_GetSpecialData(PLAY_HANDLE h);
/* The four registrations below refuse a null callback (PLUGIN_ERR_PARAM, the earlier one
 * stays); a later call replaces callback and user value. */
/* Called for each shown frame with its drawing context; effective for any source. */
PLAY_API int32_t Play_SetDrawCallback(PLAY_HANDLE h, DrawCallback cb, void* user);
/* Called once when a file or an ended stream has played out. Before the first open the
 * library refuses it (-1), yet Play_OpenFile installs it for the file. */
PLAY_API int32_t Play_SetFileEndCallback(PLAY_HANDLE h, FileEndCallback cb, void* user);
/* Called once before the first frame of a new picture size or codec in a stream. Register
 * after the channel's first open (before it the library refuses it). */
PLAY_API int32_t Play_SetEncTypeChangeCallBack(PLAY_HANDLE h, EncTypeChangeCallback cb,
                                               void* user);
/* Called for each decoded video frame and audio block, before its time to be shown.
 * Register after the channel's first open (before it the library refuses it). */
PLAY_API int32_t Play_SetDecodeDataCallBack(PLAY_HANDLE h, DecodeDataCallback cb, void* user);
/* Called for each shown frame with a DisplayFrameInfo, except while a frame-mode snapshot
 * is armed (until Play_StopSnapShot or the next open). Returns 1 when stored (0 for a
 * null handle); a null callback stops the reports. */
PLAY_API int32_t Play_SetDisPlayInfoCallback(PLAY_HANDLE h, DisplayInfoCallback cb,
                                             void* user);
/* Starts a snapshot job on a playing channel (PLUGIN_ERR_PARAM while a single or burst job
 * runs; a frame-mode job is replaced). Every picture is reported to cb (may be null).
 *   mode 0/3: one picture of the frame on display, now; path folder+prefix+"_N.jpg" (or
 *     .bmp) with folder and prefix run together (end folder with a separator) and folder
 *     not created; 0 when written, else -1.
 *   mode 1: count pictures, interval ms apart, on the channel's worker; waits while paused.
 *   mode 2: the next count shown frames; afterwards the display-info callback stays silent
 *     until Play_StopSnapShot.
 *   Burst and frame mode create folder level by level and name each file
 *   folder/prefix_THREAD_HANDLE_SECONDSCOUNTER.jpg (or .bmp). */
PLAY_API int32_t Play_StartSnapShot(PLAY_HANDLE h, SnapParam* param, SnapDoneCallback cb,
                                    void* user);
/* Ends the job; returns once no further callback of it can come. Returns 0. */
PLAY_API int32_t Play_StopSnapShot(PLAY_HANDLE h);
/* Shows the whole picture in window (region 1) while Play_SetDisplayZoom picks the part
 * the play window shows; resets that part to the whole picture. cb may be null. -1 and
 * PLAYLIB_ERR_WINDOW at once when window is not a window of the display (this engine). */
PLAY_API int32_t Play_EnterDigitalZoom(PLAY_HANDLE h, void* window, ZoomDrawCallback cb,
                                       void* user);
/* Ends the zoom window; the play window shows the whole picture again. */
PLAY_API int32_t Play_LeaveDigitalZoom(PLAY_HANDLE h);
/* The part of the picture the play window shows. absolute: region as given; relative: a
 * region inside the current one; neither: zoom out by 1/width, 1/height. -1 without a code
 * when the result leaves the picture or is under one pixel. */
PLAY_API int32_t Play_SetDisplayZoom(PLAY_HANDLE h, ZoomRect* region);

/* ---- unsupported: each records PLUGIN_ERR_UNSUPPORTED and returns -1 ------------------ */
PLAY_API uint64_t Play_GetSpecialDataEx(PLAY_HANDLE h);  /* returns 0 */
PLAY_API int32_t Play_ReversePlay(PLAY_HANDLE h);
PLAY_API int32_t Play_SetSecretKey(PLAY_HANDLE h, int32_t a, void* b, int32_t c);
PLAY_API int32_t Play_AdjustWaveAudio(PLAY_HANDLE h, int32_t a);
PLAY_API int32_t Play_SetDDrawDevice(PLAY_HANDLE h, int32_t a);
PLAY_API int32_t Play_SetDecodeFrameType(PLAY_HANDLE h, int32_t a);
PLAY_API int32_t Play_ThrowBFrameNum(PLAY_HANDLE h, int32_t a);
/* The FEC_ group does not look at its handle: a null one records the code too. */
PLAY_API int32_t Play_FEC_Enable(PLAY_HANDLE h);
PLAY_API int32_t Play_FEC_Disable(PLAY_HANDLE h);
PLAY_API int32_t Play_FEC_GetSubPort(PLAY_HANDLE h, void* a, int32_t b, int32_t c);
PLAY_API int32_t Play_FEC_DelSubPort(PLAY_HANDLE h, int32_t a);
PLAY_API int32_t Play_FEC_GetParam(PLAY_HANDLE h, int32_t a, void* b);
PLAY_API int32_t Play_FEC_SetParam(PLAY_HANDLE h, int32_t a, void* b);
PLAY_API int32_t Play_FEC_SetWnd(PLAY_HANDLE h, int32_t a, void* b);
PLAY_API int32_t Play_FEC_SetCallBack(PLAY_HANDLE h, int32_t a, void* b, void* c);

#endif /* PLAYPLUGIN_NO_PROTOTYPES */

/* ---- function-pointer types for hosts that load the module at run time ---------------- */
typedef int32_t (*PFN_Play_Init)(void);
typedef int32_t (*PFN_Play_Fini)(void);
typedef PLAY_HANDLE (*PFN_Play_GetPlayHandle)(void);
typedef int32_t (*PFN_Play_FreePlayHandle)(PLAY_HANDLE h);
typedef int32_t (*PFN_Play_SetStreamOpenMode)(PLAY_HANDLE h, int32_t mode);
typedef int32_t (*PFN_Play_SetDisplayBuf)(PLAY_HANDLE h, int32_t count);
typedef int32_t (*PFN_Play_GetLastError)(PLAY_HANDLE h);
typedef int32_t (*PFN_Play_GetPluginAbility)(PluginAbility* ability);
typedef int32_t (*PFN_Play_OpenStream)(PLAY_HANDLE h, void* header, int32_t header_size,
                                       uint64_t buffer_size);
typedef int32_t (*PFN_Play_InputStreamData)(PLAY_HANDLE h, void* data, uint64_t size);
typedef uint64_t (*PFN_Play_GetSourceBufferRemain)(PLAY_HANDLE h);
typedef uint64_t (*PFN_Play_GetBufferValue)(PLAY_HANDLE h, int32_t kind);
typedef int32_t (*PFN_Play_ResetSourceBuffer)(PLAY_HANDLE h);
typedef int32_t (*PFN_Play_OpenFile)(PLAY_HANDLE h, const char* path);
typedef int32_t (*PFN_Play_Play)(PLAY_HANDLE h, void* window);
typedef int32_t (*PFN_Play_Stop)(PLAY_HANDLE h);
typedef int32_t (*PFN_Play_Pause)(PLAY_HANDLE h, uint8_t pause);
typedef int32_t (*PFN_Play_Fast)(PLAY_HANDLE h);
typedef int32_t (*PFN_Play_Slow)(PLAY_HANDLE h);
typedef int32_t (*PFN_Play_OneByOne)(PLAY_HANDLE h);
typedef int32_t (*PFN_Play_FileOneByOneBack)(PLAY_HANDLE h);
typedef int32_t (*PFN_Play_RefreshPlay)(PLAY_HANDLE h);
typedef uint64_t (*PFN_Play_GetCurrentFrameRate)(PLAY_HANDLE h);
typedef int32_t (*PFN_Play_SetPlayedTimeEx)(PLAY_HANDLE h, uint64_t time);
typedef float (*PFN_Play_GetFilePlayPos)(PLAY_HANDLE h);
typedef int32_t (*PFN_Play_SetFilePlayPos)(PLAY_HANDLE h, float position);
typedef uint64_t (*PFN_Play_GetFileTime)(PLAY_HANDLE h);
typedef uint64_t (*PFN_Play_GetFileTotalFrames)(PLAY_HANDLE h);
typedef uint64_t (*PFN_Play_GetFilePlayedFrames)(PLAY_HANDLE h);
typedef uint64_t (*PFN_Play_GetFilePlayedTime)(PLAY_HANDLE h);
typedef uint64_t (*PFN_Play_GetFileCurrentFrame)(PLAY_HANDLE h);
typedef int32_t (*PFN_Play_SetFileCurrentFrame)(PLAY_HANDLE h, uint64_t frame);
typedef int32_t (*PFN_Play_GetPictureSize)(PLAY_HANDLE h, int32_t* width, int32_t* height);
typedef int32_t (*PFN_Play_GetColorParam)(PLAY_HANDLE h, int32_t* v1, int32_t* v2,
                                          int32_t* v3, int32_t* v4);
typedef int32_t (*PFN_Play_SetColorParam)(PLAY_HANDLE h, int32_t v1, int32_t v2, int32_t v3,
                                          int32_t v4);
typedef int32_t (*PFN_Play_PlaySound)(PLAY_HANDLE h);
typedef int32_t (*PFN_Play_StopSound)(PLAY_HANDLE h);
typedef int32_t (*PFN_Play_PlaySoundShare)(PLAY_HANDLE h);
typedef int32_t (*PFN_Play_StopSoundShare)(PLAY_HANDLE h);
typedef int32_t (*PFN_Play_GetVolume)(PLAY_HANDLE h);
typedef int32_t (*PFN_Play_SetVolume)(PLAY_HANDLE h, int32_t volume);
typedef uint8_t (*PFN_Play_GetSoundStatus)(PLAY_HANDLE h);
typedef uint64_t (*PFN_Play_GetSpecialData)(PLAY_HANDLE h);
typedef int32_t (*PFN_Play_SetDrawCallback)(PLAY_HANDLE h, DrawCallback cb, void* user);
typedef int32_t (*PFN_Play_SetFileEndCallback)(PLAY_HANDLE h, FileEndCallback cb, void* user);
typedef int32_t (*PFN_Play_SetEncTypeChangeCallBack)(PLAY_HANDLE h, EncTypeChangeCallback cb,
                                                     void* user);
typedef int32_t (*PFN_Play_SetDecodeDataCallBack)(PLAY_HANDLE h, DecodeDataCallback cb,
                                                  void* user);
typedef int32_t (*PFN_Play_SetDisPlayInfoCallback)(PLAY_HANDLE h, DisplayInfoCallback cb,
                                                   void* user);
typedef int32_t (*PFN_Play_StartSnapShot)(PLAY_HANDLE h, SnapParam* param, SnapDoneCallback cb,
                                          void* user);
typedef int32_t (*PFN_Play_StopSnapShot)(PLAY_HANDLE h);
typedef int32_t (*PFN_Play_EnterDigitalZoom)(PLAY_HANDLE h, void* window, ZoomDrawCallback cb,
                                             void* user);
typedef int32_t (*PFN_Play_LeaveDigitalZoom)(PLAY_HANDLE h);
typedef int32_t (*PFN_Play_SetDisplayZoom)(PLAY_HANDLE h, ZoomRect* region);
typedef uint64_t (*PFN_Play_GetSpecialDataEx)(PLAY_HANDLE h);
typedef int32_t (*PFN_Play_ReversePlay)(PLAY_HANDLE h);
typedef int32_t (*PFN_Play_SetSecretKey)(PLAY_HANDLE h, int32_t a, void* b, int32_t c);
typedef int32_t (*PFN_Play_AdjustWaveAudio)(PLAY_HANDLE h, int32_t a);
typedef int32_t (*PFN_Play_SetDDrawDevice)(PLAY_HANDLE h, int32_t a);
typedef int32_t (*PFN_Play_SetDecodeFrameType)(PLAY_HANDLE h, int32_t a);
typedef int32_t (*PFN_Play_ThrowBFrameNum)(PLAY_HANDLE h, int32_t a);
typedef int32_t (*PFN_Play_FEC_Enable)(PLAY_HANDLE h);
typedef int32_t (*PFN_Play_FEC_Disable)(PLAY_HANDLE h);
typedef int32_t (*PFN_Play_FEC_GetSubPort)(PLAY_HANDLE h, void* a, int32_t b, int32_t c);
typedef int32_t (*PFN_Play_FEC_DelSubPort)(PLAY_HANDLE h, int32_t a);
typedef int32_t (*PFN_Play_FEC_GetParam)(PLAY_HANDLE h, int32_t a, void* b);
typedef int32_t (*PFN_Play_FEC_SetParam)(PLAY_HANDLE h, int32_t a, void* b);
typedef int32_t (*PFN_Play_FEC_SetWnd)(PLAY_HANDLE h, int32_t a, void* b);
typedef int32_t (*PFN_Play_FEC_SetCallBack)(PLAY_HANDLE h, int32_t a, void* b, void* c);

#ifdef __cplusplus
}
#endif

#endif /* PLAYPLUGIN_H */
