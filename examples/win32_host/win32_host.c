/* One channel in a Win32 window: the picture in a child window the play library draws into,
 * and Pause/Resume, Step and Snapshot buttons. Needs playplugin.dll and playsdk.dll beside it.
 *
 *   win32_host [--snap-dir DIR] CLIP
 *
 * A console program, so that it can say what it does on standard output, one line each
 * ("step frame 14"), with where its buttons are on the screen (so that a script can click
 * them: the project's tests do, under Wine). Ctrl+C, or closing the console, closes the
 * window as the user would. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <playplugin.h>

#include <stdio.h>
#include <string.h>

enum { ID_PAUSE = 101, ID_STEP, ID_SNAPSHOT };
enum { BAR_HEIGHT = 36 };

typedef struct Host {
    PLAY_HANDLE channel;
    HWND main;
    HWND video;
    HWND pause;
    BOOL paused;
    const char* snap_dir;
} Host;

/* Window procedures and the console handler have no user pointer of their own here. */
static Host g_host;

static void fail(const char* call) {
    /* The error code belongs to the calling thread: read it straight after the call. */
    fprintf(stderr, "%s failed: %s\n", call, play_error_name(Play_GetLastError(g_host.channel)));
}

static void report(const char* action) {
    printf("%s frame %llu\n", action, (unsigned long long)Play_GetFileCurrentFrame(g_host.channel));
    fflush(stdout);
}

/* A single shot calls back on the thread that asked, before Play_StartSnapShot returns. */
static void on_snapshot(int64_t reserved, const char* path, int32_t code, SnapParam* param,
                        void* user) {
    (void)reserved;
    (void)param;
    (void)user;
    printf("snapshot code %d file %s\n", (int)code, path);
    fflush(stdout);
}

static void snapshot(void) {
    SnapParam param;
    memset(&param, 0, sizeof param);
    param.format = 0; /* JPEG */
    param.mode = 0;
    _snprintf(param.folder, sizeof param.folder - 1, "%s\\", g_host.snap_dir);
    _snprintf(param.prefix, sizeof param.prefix - 1, "win32");
    if (Play_StartSnapShot(g_host.channel, &param, on_snapshot, NULL) != 0) fail("Play_StartSnapShot");
}

static void on_command(int id) {
    switch (id) {
    case ID_PAUSE:
        g_host.paused = !g_host.paused;
        SetWindowTextA(g_host.pause, g_host.paused ? "Resume" : "Pause");
        if (Play_Pause(g_host.channel, g_host.paused ? 1 : 0) != 0) fail("Play_Pause");
        else report(g_host.paused ? "pause" : "resume");
        break;
    case ID_STEP:
        /* Shows the next frame and holds there. */
        g_host.paused = TRUE;
        SetWindowTextA(g_host.pause, "Resume");
        if (Play_OneByOne(g_host.channel) != 0) fail("Play_OneByOne");
        else report("step");
        break;
    case ID_SNAPSHOT:
        snapshot();
        break;
    }
}

static HWND button(HWND parent, const char* text, int id) {
    return CreateWindowA("BUTTON", text, WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 0, 0, 0, 0, parent,
                         (HMENU)(INT_PTR)id, GetModuleHandleA(NULL), NULL);
}

static void layout(int width, int height) {
    const int y = height - BAR_HEIGHT + 6;
    MoveWindow(g_host.video, 0, 0, width, height - BAR_HEIGHT, TRUE);
    MoveWindow(g_host.pause, 6, y, 80, 24, TRUE);
    MoveWindow(GetDlgItem(g_host.main, ID_STEP), 92, y, 80, 24, TRUE);
    MoveWindow(GetDlgItem(g_host.main, ID_SNAPSHOT), 178, y, 80, 24, TRUE);
}

static LRESULT CALLBACK on_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_CREATE:
        g_host.main = window;
        /* The play library draws into this child and follows its size. */
        g_host.video = CreateWindowA("PlayVideo", "", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 0,
                                     0, window, NULL, GetModuleHandleA(NULL), NULL);
        g_host.pause = button(window, "Pause", ID_PAUSE);
        button(window, "Step", ID_STEP);
        button(window, "Snapshot", ID_SNAPSHOT);
        return 0;
    case WM_SIZE:
        layout(LOWORD(lparam), HIWORD(lparam));
        return 0;
    case WM_COMMAND:
        on_command(LOWORD(wparam));
        return 0;
    case WM_DESTROY:
        /* Stop while the video window is still there: no callback runs after Play_Stop. */
        Play_Stop(g_host.channel);
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wparam, lparam);
}

static void print_control(const char* name, HWND control) {
    RECT box;
    GetWindowRect(control, &box);
    printf("control %s screen at %ld %ld size %ld %ld\n", name, (long)box.left, (long)box.top,
           (long)(box.right - box.left), (long)(box.bottom - box.top));
}

static BOOL WINAPI on_console_event(DWORD event) {
    (void)event;
    /* Another thread: ask the window's own thread to close it. */
    PostMessageA(g_host.main, WM_CLOSE, 0, 0);
    return TRUE;
}

static BOOL register_classes(HINSTANCE instance) {
    WNDCLASSA main_class, video_class;
    memset(&main_class, 0, sizeof main_class);
    main_class.lpfnWndProc = on_message;
    main_class.hInstance = instance;
    main_class.hCursor = LoadCursor(NULL, IDC_ARROW);
    main_class.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
    main_class.lpszClassName = "PlayHostWindow";
    video_class = main_class;
    video_class.lpfnWndProc = DefWindowProcA;
    video_class.hbrBackground = (HBRUSH)GetStockObject(BLACK_BRUSH);
    video_class.lpszClassName = "PlayVideo";
    return RegisterClassA(&main_class) && RegisterClassA(&video_class);
}

int main(int argc, char** argv) {
    HINSTANCE instance = GetModuleHandleA(NULL);
    const char* clip;
    MSG message;
    int status = 0;

    g_host.snap_dir = ".";
    if (argc == 4 && strcmp(argv[1], "--snap-dir") == 0) {
        g_host.snap_dir = argv[2];
        clip = argv[3];
    } else if (argc == 2) {
        clip = argv[1];
    } else {
        fprintf(stderr, "usage: win32_host [--snap-dir DIR] CLIP\n");
        return 2;
    }
    g_host.channel = Play_GetPlayHandle();
    if (!g_host.channel || !register_classes(instance)) return 1;
    if (!CreateWindowA("PlayHostWindow", "playplugin Win32 host", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                       CW_USEDEFAULT, CW_USEDEFAULT, 480, 400, NULL, NULL, instance, NULL)) {
        fprintf(stderr, "no window: %lu\n", (unsigned long)GetLastError());
        return 1;
    }
    ShowWindow(g_host.main, SW_SHOW);
    SetConsoleCtrlHandler(on_console_event, TRUE);

    if (Play_OpenFile(g_host.channel, clip) != 0) {
        fail("Play_OpenFile");
        status = 1;
        DestroyWindow(g_host.main);
    } else if (Play_Play(g_host.channel, g_host.video) != 0) {
        fail("Play_Play");
        status = 1;
        DestroyWindow(g_host.main);
    } else {
        printf("channel 0 window %p clip %s\n", (void*)g_host.video, clip);
        print_control("pause", g_host.pause);
        print_control("step", GetDlgItem(g_host.main, ID_STEP));
        print_control("snapshot", GetDlgItem(g_host.main, ID_SNAPSHOT));
        printf("ready\n");
        fflush(stdout);
    }
    while (GetMessageA(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    Play_FreePlayHandle(g_host.channel);
    printf("bye\n");
    return status;
}
