/*
 * playsdk.h - the play engine: libplaysdk.so on FFmpeg.
 *
 * The engine exports the 51 operations the plug-in resolves by name. Every symbol below has
 * C linkage and default visibility; nothing else in the library is visible.
 *
 * Ports
 *   playsdk_get_free_port hands out a port number 0..PLAYSDK_MAX_PORTS-1; playsdk_release_port
 *   gives it back (it closes whatever is open and ends the port's threads first). A port number
 *   that was never handed out, or was released, is "not allocated": every operation on it fails
 *   with PLAYSDK_ERR_PORT, readable with playsdk_get_last_error(port) while the number is in
 *   range, else with playsdk_get_global_last_error.
 *
 * Results and errors
 *   Status operations return 1 on success and 0 on failure (open_stream, input_data,
 *   set_stream_open_mode, get_free_port: nonzero on success). A failure stores its code for the
 *   port, and every failure, with or without a port, also stores it as the global last error
 *   (the code of the latest failure in the process, which is what a caller that captures
 *   pictures reads); a success leaves the codes alone. Value
 *   operations return 0 when they fail and store the code the same way.
 *
 * States of a port (what each operation does in each state)
 *
 *   closed    allocated, nothing open.
 *   opened    a file or stream is open, no threads run. The frame "on display" is the one a
 *             seek or the last play left there (none right after opening).
 *   playing   a decode thread and a presentation thread run; frames are presented paced by
 *             their timestamps at the current speed (streams in mode 0: as soon as decoded).
 *             A step back in timestamps, or one of more than max(1 s, 4 frame durations),
 *             is a jump: that frame is presented at once and pacing goes on from it.
 *             Out of memory on the engine's threads loses the frame (a seek fails with
 *             PLAYSDK_ERR_MEMORY), or only a callback's copy of it: that callback is not
 *             called for the frame, which is still presented. It never ends the process.
 *   paused    threads run, presentation holds on the frame on display.
 *   stepping  threads run, presentation shows one frame per step call and holds.
 *   stopped   threads ended, the source stays open, the position is back at the start.
 *
 *   operation            closed   opened        playing       paused        stepping      stopped
 *   open_file/stream     ->opened ORDER         ORDER         ORDER         ORDER         ORDER
 *   close_file/stream    ORDER    ->closed      ->closed      ->closed      ->closed      ->closed
 *   play                 ORDER    ->playing     ok (resumes)  ->playing     ->playing     ->playing
 *   pause(1)/pause(0)    ORDER    ORDER         ->paused/ok   ok/->playing  ->paused/->playing ORDER
 *   stop                 ORDER    ->stopped     ->stopped     ->stopped     ->stopped     ok
 *   fast/slow            ORDER    speed x2 / /2 in any open state; ORDER beyond 16 or 1/16
 *   step_forward         ORDER    ->stepping    ->stepping    ->stepping    ->stepping    ->stepping
 *   step_backward        ORDER    sync seek     ->stepping    ->stepping    ->stepping    SEEK
 *   seek (pos/time/frame)ORDER    sync seek     seek          seek          seek          sync seek
 *   refresh              ORDER    ORDER         re-present    re-present    re-present    ORDER
 *   capture_picture      ORDER    frame on display, else NO_FRAME (any open state)
 *   setters of callbacks, colour, regions, sound, volume, stream mode: any allocated port.
 *
 *   step_forward on a stream before its first picture was decoded fails with NO_FRAME at
 *   once, in any state, and changes nothing. After a seek that failed (the frame on display
 *   stays), step_forward shows the frame after the one on display.
 *   "->stepping" from opened or stopped starts the threads first. Step calls, seeks and play
 *   from a paused or stepping state wait (up to PLAYSDK_WAIT_MS) until the asked frame has been
 *   presented, so that the frame on display is the asked one when they return; called from one
 *   of the engine's own callbacks they do not wait. A wait ended by a stop or close of the port
 *   before the frame was presented fails with PLAYSDK_ERR_ORDER. step_backward and seeks need a file; step
 *   backward also needs the complete index (PLAYSDK_ERR_NOT_INDEXED before). A seek in the opened
 *   or stopped state decodes the asked frame on the caller's thread and leaves it on display;
 *   play then continues after it.
 *
 * Threads
 *   Any thread may call any operation. Calls on one port are expected one at a time (the host's
 *   rule); calls on different ports are independent. Callbacks arrive on the engine's threads:
 *   display, draw, region draw and file end on the presentation thread, decode and encode change
 *   on the decode thread, file index on the index thread. No engine lock is held during a
 *   callback, so a callback may call any operation on any port, its own included: stop,
 *   close, open_file/open_stream and play of its own port work from inside it (the file-end
 *   callback may loop the clip or play the next one: stop or close, open, play), and so does
 *   release of its own port. Called from a callback, step, seek and play do not wait for the
 *   asked frame (see above). A run that a callback stopped ends once the callback returns.
 *   Every thread a port starts has been joined when release_port returns, except one that
 *   is itself inside a call on that port from a callback (the calling thread, when a callback
 *   releases its own port): that one is joined once it has ended, at the latest when the
 *   library is unloaded (which also shuts down the ports left allocated).
 *   Pointers handed to a callback are valid only during that call.
 *
 * Windows
 *   play's window and region 1's window are X11 window ids (the Window value in the pointer's
 *   bits) on the display named by $DISPLAY. 0, or no display ($DISPLAY unset, no server), plays
 *   without a picture as before: only the callbacks run. Otherwise the engine makes a child
 *   window inside the host's window that fills it and follows its size, takes no input (the
 *   pointer and keys still reach the host's window), and shows every presented frame in it:
 *   region 0's source rectangle (or the whole picture) in the play window, region 1's in its own
 *   window while region 1 is enabled, each stretched to fill the whole window, aspect ratio
 *   not kept, no borders. A frame counts as presented (steps and seeks return) once the server
 *   has it in the window, or after about 200 ms. An exposed or resized window shows the frame on
 *   display again without calling the display callback; refresh shows it again too.
 *   An id that is not a window of the display fails set_display_region of region 1 with
 *   enable set (nothing changes), and, as play's window or as enabled region 1's when play
 *   starts the threads, fails play with PLAYSDK_ERR_WINDOW (nothing starts); one that
 *   becomes region 1's or play's while playing shows nothing, the callbacks still run. A window
 *   the host destroys while playing, or a server that goes away, leaves the port playing
 *   without a picture; stop and close work as ever. The engine uses one X connection for the
 *   whole process with its own thread, and changes nothing process-wide (no X error handler,
 *   no XInitThreads, no signal handler).
 *
 * Values
 *   Frame data (display and decode callbacks, convert_to_*): I420, type 3: width x height luma
 *   bytes, then the U and V planes of ((width+1)/2) x ((height+1)/2) bytes each.
 *   Audio data (decode callback): interleaved signed 16-bit PCM, type 1.
 *   Pictures wider or taller than 8192 pixels are not decoded: they are skipped as decode errors.
 *   Display stamp: the frame's presentation time in milliseconds from the first frame.
 *   Decode callback frame information (PlaysdkFrameInfo): video: width, height, stamp (ms),
 *   type 3; audio: channel count, sample rate, stamp (ms), type 1; then the frame number.
 *   Drawing context handed to draw and region draw callbacks: a PlaysdkDrawContext* while the
 *   picture goes to a window (see below), 0 while there is none.
 *   File time: seconds. Played time and set_played_time: milliseconds from the first frame.
 *   Play position: frame on display / total frames (1.0 once the last frame was shown).
 *   Colour: four values per region, each 0..255, neutral 128: brightness, contrast, saturation,
 *   hue. Non-neutral values are applied to the picture handed to the display callback and,
 *   the same way, to what the region's window shows (region 0's to the play window).
 *   Display regions: 0 and 1; the source rectangle is clamped to the picture; while a region is
 *   enabled its region draw callback is called once per presented frame.
 *   Volume: 0..0xFFFF per port, see Sound.
 *   get_buffer_value kinds: 0 bytes in the stream buffer, 1 decoded frames waiting for
 *   presentation, 2 the stream buffer's capacity, 3 the delay of a stream's sound in mode 0
 *   in ms (see Sound; 0 for files and mode 1).
 *   PLAY_QueryInfo type 1: six uint32 (year, month, day, hour, minute, second, UTC) of the frame
 *   on display: the container's creation time plus the frame's offset where it has one, else
 *   the time the source was opened plus the offset. buffer must hold 24 bytes.
 *   open_file: local files only. The path is a file's path whatever it looks like (no URL or
 *   other FFmpeg protocol is followed, nor what a container refers to elsewhere); a path that
 *   names nothing fails with PLAYSDK_ERR_OPEN, one that names no regular file or block device
 *   (a FIFO, a folder, a character device) with PLAYSDK_ERR_FILE_TYPE. Opening and probing run
 *   without the port's lock: close or release of the port from another thread cancels an open
 *   in progress (which then fails with PLAYSDK_ERR_OPEN; the close succeeds) and any slow read
 *   of the file, as does stop of a read on the decode thread.
 *   open_stream: the header is not interpreted (the engine probes the stream's own bytes);
 *   buffer_size is the stream buffer's capacity (at least PLAYSDK_MIN_STREAM_BUFFER). input_data
 *   copies the block, or fails with PLAYSDK_ERR_BUFFER_FULL when it does not fit now: retry
 *   later (a block larger than the whole buffer fails with PLAYSDK_ERR_PARAM).
 *   Stream formats, each from its first byte: MPEG-TS, MPEG-PS, raw H.264 and H.265 (these
 *   four also from anywhere in the middle: the probe skips what does not probe), FLV,
 *   Matroska and WebM, AVI, MJPEG, and MP4 or MOV with the index (moov) before the samples,
 *   fragmented or not. An MP4 or MOV whose samples (mdat) or fragments (moof) come first
 *   cannot be played without seeking: once the probe has seen that, or opening it has read
 *   1 MiB without its index, what is buffered is dropped and input_data fails with
 *   PLAYSDK_ERR_STREAM_FORMAT until reset_source_buffer or a new open_stream; a block of
 *   size 0 still marks the end (the file-end callback follows).
 *   A block of size 0 marks the end of the stream: what is buffered plays out and the file-end
 *   callback follows. Data pushed after the mark fails with PLAYSDK_ERR_STREAM_ENDED until
 *   reset_source_buffer or a new open_stream. Stream open mode: 0 real time (present when
 *   decoded, drop frames that queue up), 1 file-like (paced, nothing dropped); set it before
 *   play.
 *   reset_source_buffer drops everything pushed before it, wherever it waits (buffer, probe,
 *   demuxer, decoders, frame queue): what is pushed after it is probed as a new stream.
 *   When a stream's video changes size or codec (H.264 and H.265 either way), the encode
 *   change callback runs once, before the first frame of the new kind; play goes on.
 *
 * Sound
 *   One sound device for the process: SDL2 audio, 48 kHz stereo 16-bit, opened by the first
 *   play_sound or play_shared_sound (only SDL's audio subsystem is started; SDL_AUDIODRIVER
 *   chooses the driver) and closed when the library is unloaded. The engine mixes the ports
 *   itself, on SDL's audio thread, which never waits for a port.
 *   Exclusive sound (play_sound) is heard from one port at a time: turning it on for a port
 *   turns it off for the port that had it; stop_sound turns it off. Shared sound
 *   (play_shared_sound, stop_shared_sound) is heard from every port that has it on, summed. A
 *   port with both is heard once. Either is set in any state of an allocated port and holds
 *   until turned off or the port is released; the port is heard while it plays.
 *   A port's sound is one audio track of its source, in any codec the engine's FFmpeg decodes
 *   (G.711 A-law and u-law, G.726, AAC, MP2, MP3, PCM, ...), channel count and rate, converted
 *   to the device's; mono is heard on both sides at its own level. The track is the one
 *   FFmpeg ranks best for the video (av_find_best_stream): among the tracks of the video's
 *   program (every track when there are no programs, or none of the program's qualifies)
 *   whose rate and channel count are known, first by their marks (a point for not being marked
 *   for the hearing or visually impaired, one for being marked default), then by the frames
 *   probed up to 5, the bit rate, the frames probed, and the first of equals. The track is
 *   chosen whether or not it can be decoded.
 *   Volume scales the port's samples: 0xFFFF as recorded (the default), 0 silent, 0x8000 half
 *   (gain volume/65535, rounded to the nearest sample); the sum of the ports heard is clipped
 *   to 16 bits. It is kept per port in any state.
 *   Sound plays at normal speed only: not while fast or slow, paused, stepping or stopped.
 *   Video is the master clock: a block goes to the device when its time comes on the clock of
 *   the pictures, 50 ms ahead, and a block more than 200 ms late is dropped. Streams in mode 0
 *   show their pictures as soon as decoded, and their sound goes through a jitter buffer: it is
 *   held back by a delay sized from how irregularly the blocks arrive (the latest arrival
 *   against the most punctual over the last 8 s), from 0 to 200 ms, so that a pause in the data (bursty pushes) is played out of what is held. Sound
 *   starts once that delay is held plus 80 ms the ring is kept ahead by, and again so after
 *   the ring ran dry; held beyond that by more than 40 ms (a backlog), the oldest sound is
 *   dropped. The sound lags the pictures by the delay plus the ring's 80 ms; get_buffer_value
 *   kind 3 reads the delay. Each port's ring holds 128 ms (6144 frames); what does not fit is
 *   dropped. Pause, seek, speed change, stop and reset_source_buffer drop what is queued.
 *   Start: the first play_sound or play_shared_sound starts the device on a thread of the
 *   engine's and waits for it 1.5 s at most; a call while it is still starting waits until
 *   that same deadline at most (after it, not at all). Past it the call fails and the start
 *   goes on; once the device is open, later calls succeed (the host calls again). Its usual
 *   start takes milliseconds. What can hold it: SDL's start (SDL_InitSubSystem) asks D-Bus for
 *   the session bus, and a bus that never answers holds it until the bus goes away. With
 *   $DISPLAY set and no bus known (neither DBUS_SESSION_BUS_ADDRESS nor $XDG_RUNTIME_DIR/bus),
 *   libdbus autolaunches one: it forks the host's process to run dbus-launch, which, where
 *   installed, starts a session bus daemon that outlives the host; in a process with many
 *   threads the forked child can hang before it runs it (seen under AddressSanitizer, whose
 *   allocator another thread held at the fork), and the start then never ends (the child
 *   stays until killed). The engine leaves the host's environment alone: a host that wants
 *   neither sets DBUS_SESSION_BUS_ADDRESS before it starts threads (its session bus, or an
 *   address that fails at once, such as unix:path=/nonexistent), or starts SDL itself
 *   (SDL_Init(0)) while it has one thread: SDL asks D-Bus once per process. A start still
 *   blocked when the process ends is left to end with it.
 *   SDL's start would install handlers for SIGINT and SIGTERM (its events part), after which
 *   the host no longer ends on them: where neither the host nor its environment has set
 *   SDL_HINT_NO_SIGNAL_HANDLERS, the engine sets it to 1 for its start and resets it after. A
 *   host that set it (to 0 too) keeps its setting, and SDL acts on it.
 *   Results: play_sound and play_shared_sound fail with PLAYSDK_ERR_NO_SOUND when no sound
 *   device opened (no driver, no sound card; the device is tried once per process) or it is
 *   still starting past the wait, and the port is not heard; pictures play on without sound.
 *   They fail with PLAYSDK_ERR_DECODER, changing nothing, while the port has a file open whose
 *   track cannot be decoded (no decoder for its codec, or the decoder refuses the stream); a
 *   file without audio track is played silent and the calls succeed. A stream's track is known
 *   only once the stream is probed: for a stream the calls succeed, and an undecodable track
 *   is silent.
 *   stop_sound always succeeds; stop_shared_sound and set_volume succeed for any allocated
 *   port.
 *
 * Logging
 *   The engine never sets FFmpeg's log level or callback, which belong to the host process.
 *   Its decoder contexts log AV_LOG_TRACE + 8 - AV_LOG_FATAL levels lower (below any level a
 *   host sets); PLAYSDK_FFMPEG_LOG=1, read once, leaves them at their own levels. FFmpeg's
 *   demuxers and parsers log at their own levels.
 *
 * Picture files
 *   capture_picture, convert_to_jpeg_file and convert_to_bmp_file write the picture to a new
 *   file in path's folder (.playsdk-<pid>-<n>.tmp, mode 0666 less the umask) and rename it to
 *   path once it is complete, replacing a file there. On any failure (PLAYSDK_ERR_FILE_WRITE:
 *   the folder cannot take a file, the disk is full) the new file is deleted: no file is
 *   left at path or beside it, and a file that was at path stays as it was.
 */
#ifndef PLAYSDK_H
#define PLAYSDK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PLAYSDK_API __attribute__((visibility("default")))

enum {
    PLAYSDK_MAX_PORTS = 512,
    PLAYSDK_MIN_STREAM_BUFFER = 4096,
    PLAYSDK_WAIT_MS = 5000
};

/* Error codes, read with playsdk_get_last_error / playsdk_get_global_last_error. */
enum {
    PLAYSDK_OK = 0,
    PLAYSDK_ERR_PARAM = 1,           /* null pointer or value out of range */
    PLAYSDK_ERR_ORDER = 2,           /* not allowed in the port's state (see the table above) */
    PLAYSDK_ERR_PORT = 3,            /* port out of range or not allocated */
    PLAYSDK_ERR_NO_FREE_PORT = 4,    /* all ports are in use */
    PLAYSDK_ERR_OPEN = 5,            /* the file cannot be opened or demuxed */
    PLAYSDK_ERR_NO_VIDEO = 6,        /* no video stream that FFmpeg can decode */
    PLAYSDK_ERR_DECODER = 7,         /* a decoder cannot be set up */
    PLAYSDK_ERR_BUFFER_FULL = 8,     /* the block does not fit in the stream buffer now */
    PLAYSDK_ERR_NOT_INDEXED = 9,     /* needs the complete frame index */
    PLAYSDK_ERR_NO_FRAME = 10,       /* there is no frame on display */
    PLAYSDK_ERR_FILE_WRITE = 11,     /* the picture file cannot be written */
    PLAYSDK_ERR_PIXEL_TYPE = 12,     /* the buffer type is not 3 (I420) */
    PLAYSDK_ERR_ENCODE = 13,         /* the picture cannot be encoded */
    PLAYSDK_ERR_THREAD = 14,         /* a thread cannot be started */
    PLAYSDK_ERR_TIMEOUT = 15,        /* the asked frame was not presented in PLAYSDK_WAIT_MS */
    PLAYSDK_ERR_SEEK = 16,           /* the asked frame or time lies beyond the end */
    PLAYSDK_ERR_NOT_FILE = 17,       /* the operation needs a file, the port has a stream */
    PLAYSDK_ERR_BUSY = 18,           /* no longer returned (play after a stop from a callback works) */
    PLAYSDK_ERR_MEMORY = 19,         /* out of memory */
    PLAYSDK_ERR_WINDOW = 20,         /* the window given to play or a region is not a window */
    PLAYSDK_ERR_FILE_TYPE = 21,      /* the path names no regular file or block device (a FIFO,
                                        a folder, a character device) */
    PLAYSDK_ERR_STREAM_ENDED = 22,   /* data pushed after the end of the stream was marked */
    PLAYSDK_ERR_NO_SOUND = 23,       /* no sound device opened, or not yet (see Sound) */
    PLAYSDK_ERR_STREAM_FORMAT = 24   /* the pushed stream's container cannot be played as a
                                        stream (an MP4 with its index at the end) */
};

/* Types of the data the display and decode callbacks hand over (PlaysdkFrameInfo.type, the
   display callback's type) and convert_to_* take. */
enum {
    PLAYSDK_TYPE_PCM16 = 1,          /* interleaved signed 16-bit PCM */
    PLAYSDK_TYPE_I420 = 3            /* I420 video, laid out as under Values */
};

/* Pixel formats of a drawing context. */
enum {
    PLAYSDK_PIXEL_BGRX32 = 1         /* 4 bytes per pixel: blue, green, red, unused (cairo's RGB24) */
};

typedef struct PlaysdkRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} PlaysdkRect;

typedef struct PlaysdkFrameInfo {
    int32_t width;     /* audio: channels */
    int32_t height;    /* audio: sample rate */
    int32_t stamp;     /* milliseconds from the first frame */
    int32_t type;      /* 3 I420 video, 1 PCM audio */
    uint32_t frame;    /* video: frame number */
} PlaysdkFrameInfo;

/* The drawing context handed to draw and region draw callbacks while the picture goes to a
   window: the picture already scaled to the window, just before it is shown, so what a callback
   draws on these pixels appears with it, without flicker. Valid only during the call. With
   cairo: cairo_image_surface_create_for_data(pixels, CAIRO_FORMAT_RGB24, width, height, stride).
   The play window's draw callback and region 0's region draw callback get the same context,
   in that order. */
typedef struct PlaysdkDrawContext {
    uint8_t* pixels;     /* first byte of the top row */
    int32_t stride;      /* bytes from one row to the next */
    int32_t format;      /* PLAYSDK_PIXEL_BGRX32 */
    int32_t width;       /* pixels: the window's size */
    int32_t height;
    uint32_t window;     /* X11 id of the child window the picture is shown in */
    PlaysdkRect source;  /* the part of the decoded picture shown, in its pixels */
} PlaysdkDrawContext;

typedef void (*playsdk_display_cb)(int32_t port, char* data, int32_t size, int32_t width,
                                   int32_t height, int32_t stamp, int32_t type, void* user);
typedef void (*playsdk_draw_cb)(int32_t port, void* drawing_context, void* user);
typedef void (*playsdk_region_draw_cb)(int32_t port, uint32_t region, void* drawing_context,
                                       void* user);
typedef void (*playsdk_notify_cb)(int32_t port, void* user);
typedef void (*playsdk_decode_cb)(int32_t port, char* data, int32_t size,
                                  PlaysdkFrameInfo* info, void* user);
typedef void (*playsdk_file_index_cb)(int32_t port, uint32_t status, void* user);

PLAYSDK_API int32_t playsdk_open_file(int32_t port, const char* path);
PLAYSDK_API int32_t playsdk_close_file(int32_t port);
PLAYSDK_API int32_t playsdk_play(int32_t port, void* window);
PLAYSDK_API int32_t playsdk_stop(int32_t port);
PLAYSDK_API int32_t playsdk_pause(int32_t port, uint32_t pause);
PLAYSDK_API int32_t playsdk_fast(int32_t port);
PLAYSDK_API int32_t playsdk_slow(int32_t port);
PLAYSDK_API int32_t playsdk_step_forward(int32_t port);
PLAYSDK_API int32_t playsdk_set_play_pos(int32_t port, float fraction);
PLAYSDK_API float playsdk_get_play_pos(int32_t port);
PLAYSDK_API int32_t playsdk_set_volume(int32_t port, uint16_t volume);
PLAYSDK_API int32_t playsdk_stop_sound(void);
PLAYSDK_API int32_t playsdk_play_sound(int32_t port);
PLAYSDK_API int32_t playsdk_open_stream(int32_t port, unsigned char* header, uint32_t header_size,
                                        uint32_t buffer_size);
PLAYSDK_API int32_t playsdk_input_data(int32_t port, unsigned char* data, uint32_t size);
PLAYSDK_API int32_t playsdk_close_stream(int32_t port);
PLAYSDK_API uint32_t playsdk_get_file_time(int32_t port);
PLAYSDK_API uint32_t playsdk_get_played_time(int32_t port);
PLAYSDK_API int32_t playsdk_set_display_callback(int32_t port, playsdk_display_cb cb, void* user);
PLAYSDK_API int32_t playsdk_convert_to_bmp_file(char* data, int32_t size, int32_t width,
                                                int32_t height, int32_t type, const char* path);
PLAYSDK_API uint32_t playsdk_get_total_frames(int32_t port);
PLAYSDK_API uint32_t playsdk_get_frame_rate(int32_t port);
PLAYSDK_API int32_t playsdk_set_played_time(int32_t port, uint32_t time);
PLAYSDK_API uint32_t playsdk_get_current_frame(int32_t port);
PLAYSDK_API int32_t playsdk_set_stream_open_mode(int32_t port, uint32_t mode);
PLAYSDK_API uint32_t playsdk_get_last_error(int32_t port);
PLAYSDK_API int32_t playsdk_refresh(int32_t port);
PLAYSDK_API int32_t playsdk_get_picture_size(int32_t port, int32_t* width, int32_t* height);
PLAYSDK_API int32_t playsdk_play_shared_sound(int32_t port);
PLAYSDK_API int32_t playsdk_stop_shared_sound(int32_t port);
PLAYSDK_API uint16_t playsdk_get_volume(int32_t port);
PLAYSDK_API uint32_t playsdk_get_source_buffer_remain(int32_t port);
PLAYSDK_API int32_t playsdk_reset_source_buffer(int32_t port);
PLAYSDK_API int32_t playsdk_step_backward(int32_t port);
PLAYSDK_API int32_t playsdk_set_current_frame(int32_t port, uint32_t frame);
PLAYSDK_API int32_t playsdk_set_display_region(int32_t port, uint32_t region, PlaysdkRect* rect,
                                               void* window, int32_t enable);
PLAYSDK_API int32_t playsdk_set_draw_callback(int32_t port, playsdk_draw_cb cb, void* user);
PLAYSDK_API uint32_t playsdk_get_buffer_value(int32_t port, int32_t kind);
PLAYSDK_API int32_t playsdk_set_encode_change_callback(int32_t port, playsdk_notify_cb cb,
                                                       void* user);
PLAYSDK_API int32_t playsdk_set_colour(int32_t port, uint32_t region, int32_t v1, int32_t v2,
                                       int32_t v3, int32_t v4);
PLAYSDK_API int32_t playsdk_get_colour(int32_t port, uint32_t region, int32_t* v1, int32_t* v2,
                                       int32_t* v3, int32_t* v4);
PLAYSDK_API int32_t playsdk_set_file_end_callback(int32_t port, playsdk_notify_cb cb, void* user);
PLAYSDK_API int32_t PLAY_QueryInfo(int32_t port, int32_t type, char* buffer, int32_t size,
                                   int32_t* returned);
PLAYSDK_API int32_t playsdk_set_decode_callback(int32_t port, playsdk_decode_cb cb, void* user);
PLAYSDK_API int32_t playsdk_get_free_port(int32_t* port);
PLAYSDK_API int32_t playsdk_release_port(int32_t port);
PLAYSDK_API int32_t playsdk_capture_picture(int32_t port, const char* path, int32_t format);
PLAYSDK_API int32_t playsdk_convert_to_jpeg_file(char* data, int32_t width, int32_t height,
                                                 int32_t type, int32_t quality, const char* path);
PLAYSDK_API int32_t playsdk_set_region_draw_callback(int32_t port, uint32_t region,
                                                     playsdk_region_draw_cb cb, void* user);
PLAYSDK_API int32_t playsdk_set_file_index_callback(int32_t port, playsdk_file_index_cb cb,
                                                    void* user);
PLAYSDK_API uint32_t playsdk_get_global_last_error(void);

#ifdef __cplusplus
}
#endif

#endif /* PLAYSDK_H */
