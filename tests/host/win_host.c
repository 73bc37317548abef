/* A small Windows host built from the bundle alone (playplugin.h and an import library),
 * run under Wine with the play library double as playsdk.dll: a channel, a file opened and
 * played at 2x, a JPEG snapshot, a seek to the middle, an unsupported call's error by name,
 * close; the loaded DLL's version read from its version resource, as the header says. Exits 0
 * when every step did what the header says. */
#include <playplugin.h>

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int g_failed = 0;

static void check(int ok, const char* what) {
    printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    if (!ok) g_failed = 1;
}

struct Shot {
    char path[300];
    int32_t code;
    int calls;
};

static void on_snap(int64_t reserved, const char* path, int32_t code, SnapParam* param,
                    void* user) {
    struct Shot* shot = (struct Shot*)user;
    (void)reserved;
    (void)param;
    snprintf(shot->path, sizeof shot->path, "%s", path);
    shot->code = code;
    shot->calls++;
}

/* The version of the playplugin.dll this process loaded: its version resource's FileVersion
 * as MAJOR * 10000 + MINOR * 100 + PATCH (PLAYPLUGIN_VERSION's form), or -1. */
static long loaded_version(void) {
    char path[MAX_PATH];
    DWORD ignored = 0, size;
    void* data;
    VS_FIXEDFILEINFO* info = NULL;
    UINT length = 0;
    long version = -1;
    HMODULE module = GetModuleHandleA("playplugin.dll");
    if (!module || !GetModuleFileNameA(module, path, sizeof path)) return -1;
    size = GetFileVersionInfoSizeA(path, &ignored);
    data = size ? malloc(size) : NULL;
    if (data && GetFileVersionInfoA(path, 0, size, data) &&
        VerQueryValueA(data, "\\", (void**)&info, &length) && length >= sizeof *info)
        version = (long)HIWORD(info->dwFileVersionMS) * 10000 + LOWORD(info->dwFileVersionMS) * 100 +
                  HIWORD(info->dwFileVersionLS);
    free(data);
    return version;
}

int main(void) {
    PLAY_HANDLE h = Play_GetPlayHandle();
    SnapParam snap;
    struct Shot shot;
    unsigned char magic[2] = {0, 0};
    FILE* f;
    int32_t w = 0, hgt = 0, code;

    check(h != 0, "Play_GetPlayHandle");
    check(loaded_version() == PLAYPLUGIN_VERSION, "the loaded DLL's version resource");
    check(Play_OpenFile(h, "clip.mp4") == 0, "Play_OpenFile");
    check(Play_Play(h, NULL) == 0, "Play_Play");
    check(Play_Fast(h) == 0, "Play_Fast");
    check(Play_GetPictureSize(h, &w, &hgt) == 0 && w > 0 && hgt > 0, "Play_GetPictureSize");

    memset(&snap, 0, sizeof snap);
    snap.format = 0;
    snap.mode = 0;
    snprintf(snap.prefix, sizeof snap.prefix, "bundle_shot");
    memset(&shot, 0, sizeof shot);
    check(Play_StartSnapShot(h, &snap, on_snap, &shot) == 0 && shot.calls == 1 && shot.code == 0,
          "Play_StartSnapShot");
    f = fopen(shot.path, "rb");
    check(f && fread(magic, 1, 2, f) == 2 && magic[0] == 0xFF && magic[1] == 0xD8,
          "the snapshot is a JPEG file");
    if (f) fclose(f);

    check(Play_SetFilePlayPos(h, 0.5f) == 0 && Play_GetFilePlayPos(h) == 0.5f, "seek to the middle");
    check(Play_FEC_Enable(h) == -1, "Play_FEC_Enable refused");
    code = Play_GetLastError(h);
    check(code == PLUGIN_ERR_UNSUPPORTED && strcmp(play_error_name(code), "PLUGIN_ERR_UNSUPPORTED") == 0,
          "its error by name");
    check(Play_Stop(h) == 0, "Play_Stop");
    check(Play_FreePlayHandle(h) == 0, "Play_FreePlayHandle");
    return g_failed;
}
