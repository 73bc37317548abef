/*
 * playsdk_double.h - control interface of the play library test double.
 *
 * The double is a real libplaysdk.so (playsdk.dll on Windows) that implements every play
 * library operation the plug-in calls. Each call is recorded and answered from scripts or
 * from realistic defaults; the functions below let a test read the record, script answers
 * and deliver library callbacks.
 *
 * Threads
 *   Every function here and every library operation may be called from any thread at any
 *   time, including from inside a callback that the double is delivering. The double never
 *   holds its lock while a registered callback runs.
 *
 * Operation names
 *   An `op` argument names a library operation by its symbol, e.g. "playsdk_open_stream" or
 *   "PLAY_QueryInfo"; the "playsdk_" prefix may be left out. An unknown name is a fault in
 *   the test: the double prints it and aborts the process.
 *
 * Scripting rule
 *   A scripted result (dbl_set_result / dbl_set_result_once) replaces the default answer of
 *   the operation. A scripted result that means failure (0 for a "nonzero" operation, anything
 *   but 1 for a "1" operation) has no side effect: nothing is written through out-parameters,
 *   nothing remembered, no callback stored, no file written, no port handed out or freed.
 *
 * Defaults (no script)
 *   - Status operations succeed with 1. get_free_port hands out the lowest free port of
 *     0..1023; release_port frees it and forgets everything the port held (remembered values,
 *     callbacks, last error). A port that was never handed out answers like any other.
 *   - Setters are remembered per port and read back by their getters: volume, colour (per
 *     region), play position, current frame, played time; all 0 until set.
 *   - get_picture_size: dbl_set_picture_size. Value queries: 0, the frame rate 25.
 *     get_last_error(port): dbl_set_last_error. get_global_last_error: dbl_set_global_last_error.
 *     A null out-pointer is skipped; get_free_port with a null pointer returns 0.
 *   - capture_picture (format 1 JPEG, any other BMP), convert_to_jpeg_file and
 *     convert_to_bmp_file write a real 2 x 2 picture file at the path; when the file cannot be
 *     created they return 0 and set DBL_ERR_CREATE_FILE.
 *   - PLAY_QueryInfo: see dbl_set_query_mode; in mode 0 only type 1 with a buffer of at least
 *     24 bytes succeeds (the returned length is set to 24), anything else returns 0.
 */
#ifndef PLAYSDK_DOUBLE_H
#define PLAYSDK_DOUBLE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#  if defined(DBL_BUILDING)
#    define DBL_API __declspec(dllexport)
#  else
#    define DBL_API __declspec(dllimport)
#  endif
#else
#  define DBL_API __attribute__((visibility("default")))
#endif

/* Global last error set when capture_picture, convert_to_jpeg_file or convert_to_bmp_file
 * cannot create its file (capture_picture also sets it as its port's last error). */
#define DBL_ERR_CREATE_FILE 2u

/* PLAY_QueryInfo behaviours, see dbl_set_query_mode. */
enum {
    DBL_QUERY_FILL = 0,           /* fill the record with the query time (default) */
    DBL_QUERY_DIVIDE_BY_ZERO = 1, /* a real integer division by zero inside the call */
    DBL_QUERY_FOREIGN_FAULT = 2,  /* a fault that is not a division */
    DBL_QUERY_EMPTY_SUCCESS = 3   /* report success, fill nothing */
};

/* One recorded library call. */
typedef struct DblCall {
    char op[48];          /* symbol name, e.g. "playsdk_open_stream" */
    int32_t nargs;        /* number of arguments recorded in args */
    int64_t args[8];      /* every argument in order, integers sign/zero-extended, pointers as
                             their address; the float of playsdk_set_play_pos is in farg and
                             its slot in args holds 0 */
    float farg;           /* the float argument of playsdk_set_play_pos */
    char text[512];       /* the path argument when the operation has one ("" otherwise),
                             cut to 511 bytes */
    uint64_t thread;      /* OS thread id of the caller (gettid / GetCurrentThreadId) */
    int32_t rect[4];      /* playsdk_set_display_region: the rectangle's left, top, right and
                             bottom as passed (zeros when rect was null, see args[2]) */
} DblCall;

/* ---- the call record ------------------------------------------------------------------ */

/* Forget calls, scripts, callbacks, ports and remembered values; stop every display pump;
 * every default back. */
DBL_API void     dbl_reset(void);
/* Number of recorded calls of op; op NULL: all calls. */
DBL_API size_t   dbl_call_count(const char* op);
/* The call at index over all recorded calls, oldest first. 1 ok, 0 out of range. */
DBL_API int      dbl_get_call(size_t index, DblCall* out);
/* The nth (0-based) recorded call of op (op NULL: of any operation). 1 found, 0 not. */
DBL_API int      dbl_find_call(const char* op, int nth, DblCall* out);
/* Space-separated op names of the log since the last reset/clear, without the "playsdk_" prefix,
   e.g. "get_free_port set_stream_open_mode open_stream set_draw_callback set_display_callback".
   The error queries get_last_error / get_global_last_error are left out of this text.
   Writes at most size - 1 characters and a terminating NUL (nothing when size is 0); returns
   the length of the whole text, so a result >= size means it was cut. */
DBL_API size_t   dbl_ops(char* buf, size_t size);
/* Forget the recorded calls only. */
DBL_API void     dbl_clear_log(void);
/* Blocks until op (NULL: any) has been called at least n times in total or timeout_ms passed;
   1 when reached. */
DBL_API int      dbl_wait_calls(const char* op, size_t n, int timeout_ms);

/* ---- scripted answers ------------------------------------------------------------------ */

DBL_API void     dbl_set_result(const char* op, int64_t value);      /* persistent result of op */
DBL_API void     dbl_set_result_once(const char* op, int64_t value); /* queue: next call(s) of op;
                                                                         taken before the
                                                                         persistent result */
/* playsdk_get_play_pos only (another op aborts); it and dbl_set_result on that op replace
   each other. */
DBL_API void     dbl_set_float_result(const char* op, float value);
/* Fault injection: from the nth call of op after this one (1: the very next) on, every call
   of op fails: it does nothing and returns 0 (a value operation returns 0 too), and error
   becomes the last error of its port (when it has one) and the global last error. It wins
   over scripts. One fault at a time: a later call replaces it; op NULL removes it (as does
   dbl_reset). */
DBL_API void     dbl_fail_from(const char* op, size_t nth, uint32_t error);
/* Ports handed out by get_free_port and not released. */
DBL_API size_t   dbl_ports_in_use(void);
DBL_API void     dbl_set_last_error(int32_t port, uint32_t code);    /* what get_last_error(port) returns */
DBL_API void     dbl_set_global_last_error(uint32_t code);
DBL_API void     dbl_set_picture_size(int32_t width, int32_t height); /* default 704 x 576 */
/* What PLAY_QueryInfo type 1 reports; default 2000-01-01 00:00:00. */
DBL_API void     dbl_set_query_time(uint32_t year, uint32_t month, uint32_t day,
                                    uint32_t hour, uint32_t minute, uint32_t second);
/* PLAY_QueryInfo behaviour: 0 fill the record with the query time (default); 1 perform a REAL
   integer division by zero (x86-64 idiv by a zero register: SIGFPE with FPE_INTDIV on Linux,
   exception 0xC0000094 on Windows); 2 raise(SIGFPE) on Linux (si_code SI_TKILL, not a
   division) / RaiseException(0xE0000001, 0, 0, NULL) on Windows; 3 report success, fill nothing. */
DBL_API void     dbl_set_query_mode(int mode);

/* While on, a capture_picture, convert_to_jpeg_file or convert_to_bmp_file that a script or
   a fault fails still writes its picture file first: a library that leaves a cut-short
   picture behind (the one exception to the scripting rule). */
DBL_API void     dbl_set_failed_pictures_left(int on);

/* ---- delivering callbacks --------------------------------------------------------------
 * Each fire runs the registered library callback ON THE DOUBLE'S OWN WORKER THREAD and waits
 * until it returned (called from the worker thread itself, it runs inline). The registration
 * is read just before each delivery. Result: number of callbacks delivered (0 when none is
 * registered). Buffers the double makes are valid only during the callback. */

/* count frames of width x height I420 data (size width * height * 3 / 2); stamp counts the
   port's generated frames from 0. */
DBL_API int      dbl_fire_display(int32_t port, int count, int32_t width, int32_t height, int32_t type);
DBL_API int      dbl_fire_display_raw(int32_t port, char* data, int32_t size, int32_t width,
                                      int32_t height, int32_t stamp, int32_t type);
DBL_API int      dbl_fire_draw(int32_t port, void* drawing_context);
DBL_API int      dbl_fire_region_draw(int32_t port, uint32_t region, void* drawing_context);
DBL_API int      dbl_fire_file_end(int32_t port);
DBL_API int      dbl_fire_encode_change(int32_t port);
/* info4: the four int32 of the frame information; NULL gives four zeros. */
DBL_API int      dbl_fire_decode(int32_t port, char* data, int32_t size, const int32_t* info4);
DBL_API int      dbl_fire_file_index(int32_t port, uint32_t status);
/* While on, every fire (and the pump) passes `user` instead of the registered user value. */
DBL_API void     dbl_set_user_override(int on, void* user);
/* OS thread id of the worker thread (started on first use). */
DBL_API uint64_t dbl_worker_thread_id(void);
/* Continuous display frames (as dbl_fire_display, type 0) from a separate pump thread every
   interval_ms until stopped; starting a pump for a port that has one restarts it. */
DBL_API void     dbl_start_display_pump(int32_t port, int interval_ms, int32_t width, int32_t height);
/* Stops the port's pump; returns the number of frames it delivered (0 when none ran). */
DBL_API int      dbl_stop_display_pump(int32_t port);

#ifdef __cplusplus
}
#endif

#endif /* PLAYSDK_DOUBLE_H */
