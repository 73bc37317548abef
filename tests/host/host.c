/* A small host built from the installed header and package alone: open a clip, play it at
 * 2x, count frames in the display callback, take a JPEG snapshot, seek to the middle, read
 * the played time, close. Prints one line of figures; exits 0 when every step did what the
 * header says.
 *
 *   host CLIP SNAPSHOT_FOLDER/
 */
#define _POSIX_C_SOURCE 200809L
#include <playplugin.h>

#include <stdatomic.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

static atomic_int g_frames;
static atomic_int g_bad_frames;

/* The display thread: one I420 frame, valid only during the call. */
static void on_frame(int64_t reserved, DisplayFrameInfo* info, void* user) {
    const int32_t w = info->width, h = info->height;
    const int32_t expected = w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
    (void)user;
    if (reserved != 0 || info->type != 3 || info->size != expected || !info->buffer)
        atomic_fetch_add(&g_bad_frames, 1);
    atomic_fetch_add(&g_frames, 1);
}

struct Shot {
    char path[512];
    int32_t code;
    int calls;
};

/* A single shot calls back on the thread of Play_StartSnapShot, before it returns. */
static void on_snap(int64_t reserved, const char* path, int32_t code, SnapParam* param,
                    void* user) {
    struct Shot* shot = (struct Shot*)user;
    (void)reserved;
    (void)param;
    snprintf(shot->path, sizeof shot->path, "%s", path);
    shot->code = code;
    shot->calls++;
}

static void sleep_ms(long ms) {
    struct timespec t;
    t.tv_sec = ms / 1000;
    t.tv_nsec = (ms % 1000) * 1000000L;
    nanosleep(&t, NULL);
}

static int wait_frames(int n) {
    int waited;
    for (waited = 0; waited < 10000 && atomic_load(&g_frames) < n; waited += 10) sleep_ms(10);
    return atomic_load(&g_frames) >= n;
}

static int fail(PLAY_HANDLE h, const char* what) {
    const int32_t code = Play_GetLastError(h);
    fprintf(stderr, "host: %s failed: %d %s\n", what, (int)code, play_error_name(code));
    return 1;
}

int main(int argc, char** argv) {
    PLAY_HANDLE h;
    SnapParam snap;
    struct Shot shot;
    unsigned char magic[2] = {0, 0};
    FILE* f;
    uint64_t file_s, played_ms, half_ms;
    int before_seek;

    if (argc != 3) {
        fprintf(stderr, "usage: host CLIP SNAPSHOT_FOLDER/\n");
        return 2;
    }
    printf("playplugin.h %d.%d.%d\n", PLAYPLUGIN_VERSION_MAJOR, PLAYPLUGIN_VERSION_MINOR,
           PLAYPLUGIN_VERSION_PATCH);
    h = Play_GetPlayHandle();
    if (!h) return fail(h, "Play_GetPlayHandle");
    if (Play_SetDisPlayInfoCallback(h, on_frame, NULL) != 1)
        return fail(h, "Play_SetDisPlayInfoCallback");
    if (Play_OpenFile(h, argv[1]) != 0) return fail(h, "Play_OpenFile");
    if (Play_Play(h, NULL) != 0) return fail(h, "Play_Play");
    if (Play_Fast(h) != 0) return fail(h, "Play_Fast");
    if (!wait_frames(10)) return fail(h, "showing 10 frames");

    memset(&snap, 0, sizeof snap);
    snap.format = 0; /* JPEG */
    snap.mode = 0;   /* single shot, now */
    snprintf(snap.folder, sizeof snap.folder, "%s", argv[2]);
    snprintf(snap.prefix, sizeof snap.prefix, "shot");
    memset(&shot, 0, sizeof shot);
    if (Play_StartSnapShot(h, &snap, on_snap, &shot) != 0) return fail(h, "Play_StartSnapShot");
    if (shot.calls != 1 || shot.code != 0) return fail(h, "the snapshot callback");
    f = fopen(shot.path, "rb");
    if (!f || fread(magic, 1, 2, f) != 2 || magic[0] != 0xFF || magic[1] != 0xD8) {
        fprintf(stderr, "host: %s is not a JPEG file\n", shot.path);
        return 1;
    }
    fclose(f);

    /* Seeks of a paused channel return once the frame is on display. */
    if (Play_Pause(h, 1) != 0) return fail(h, "Play_Pause");
    if (Play_SetFilePlayPos(h, 0.5f) != 0) return fail(h, "Play_SetFilePlayPos");
    file_s = Play_GetFileTime(h);
    played_ms = Play_GetFilePlayedTime(h);
    half_ms = file_s * 1000 / 2;
    if (file_s == 0 || played_ms + 200 < half_ms || played_ms > half_ms + 200) {
        fprintf(stderr, "host: played %llu ms of %llu s after the seek to the middle\n",
                (unsigned long long)played_ms, (unsigned long long)file_s);
        return 1;
    }
    before_seek = atomic_load(&g_frames);
    if (Play_Pause(h, 0) != 0) return fail(h, "Play_Pause(0)");
    if (!wait_frames(before_seek + 5)) return fail(h, "playing on after the seek");

    if (Play_Stop(h) != 0) return fail(h, "Play_Stop");
    if (Play_FreePlayHandle(h) != 0) return fail(h, "Play_FreePlayHandle");
    if (atomic_load(&g_bad_frames) != 0) {
        fprintf(stderr, "host: %d frames were not the I420 the header describes\n",
                atomic_load(&g_bad_frames));
        return 1;
    }
    printf("frames %d, snapshot %s, played %llu ms of %llu s after the seek\n",
           atomic_load(&g_frames), shot.path, (unsigned long long)played_ms,
           (unsigned long long)file_s);
    return 0;
}
