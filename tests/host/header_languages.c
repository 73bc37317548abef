/* Compiled as C89 ... C11 and C++98 ... C++17 by header_languages.cmake: every type and
 * macro of the host headers used once, in the oldest dialect's terms. */
#include <playplugin.h>
#include <playplugin_draw.h>

#ifdef __cplusplus
extern "C" {
#endif
int header_languages_use(PLAY_HANDLE h, PlayDrawContext* dc);
#ifdef __cplusplus
}
#endif

/* The named numbers are integer constant expressions: case labels, array sizes. */
static int snap_kind(const SnapParam* p) {
    static const char sizes[PLAY_BUFFER_STREAM_CAPACITY + 1] = {0, 0, 0};
    switch (p->mode) {
    case PLAY_SNAP_MODE_SINGLE:
    case PLAY_SNAP_MODE_SINGLE_3: return p->format == PLAY_SNAP_FORMAT_JPEG ? 0 : sizes[0];
    case PLAY_SNAP_MODE_BURST: return PLAY_SNAP_FORMAT_BMP;
    case PLAY_SNAP_MODE_FRAMES: return PLAY_STREAM_MODE_FILE + PLAY_STREAM_MODE_REALTIME;
    default: return PLAY_BUFFER_STREAM_BYTES + PLAY_BUFFER_DECODED_FRAMES;
    }
}

static void on_display(int64_t reserved, DisplayFrameInfo* info, void* user) {
    (void)reserved;
    (void)info;
    (void)user;
}

int header_languages_use(PLAY_HANDLE h, PlayDrawContext* dc) {
    PFN_Play_SetDisPlayInfoCallback set_display = Play_SetDisPlayInfoCallback;
    PFN_Play_GetLastError last_error = Play_GetLastError;
    PluginAbility ability;
    SnapParam snap;
    ZoomRect zoom;
    StreamDateTime when;
    DecodedFrameInfo decoded;
    const char* name = play_error_name(last_error(h));
    ability.entry[PLAY_ABILITY_6] = PLAY_ABILITY_COUNT;
    snap.format = PLAY_SNAP_FORMAT_JPEG;
    snap.mode = PLAY_SNAP_MODE_FRAMES;
    zoom.relative = 1;
    when.year = 2000;
    decoded.type = 6;
    if (dc->format != PLAY_PIXEL_BGRX32 || dc->source.right <= dc->source.left) return -1;
    return set_display(h, on_display, 0) + name[0] + PLAYPLUGIN_VERSION + ability.entry[6] +
           snap.format + snap_kind(&snap) + zoom.relative + (int)when.year + decoded.type + PLUGIN_ERR_NOT_OPEN +
           PLAYLIB_ERR_WINDOW;
}
