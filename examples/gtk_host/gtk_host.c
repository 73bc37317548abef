/* One channel in a GTK 3 window: the picture in a drawing area that has an X window of its
 * own, a Pause/Resume button and a Step button.
 *
 *   gtk_host CLIP
 *
 * It writes what it does to standard output, one line each ("pause frame 12"), with where
 * its buttons are, so that a script can drive it with xdotool (the project's tests do).
 * SIGTERM or SIGINT closes it cleanly. */
#include <playplugin.h>

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <stdint.h>
#include <stdio.h>

typedef struct Host {
    PLAY_HANDLE channel;
    const char* clip;
    GtkWidget* window;
    GtkWidget* video;
    GtkWidget* pause;
    GtkWidget* step;
    int status; /* main's exit status */
} Host;

static void fail(Host* host, const char* call) {
    /* The error code belongs to the calling thread: read it straight after the call. */
    fprintf(stderr, "%s failed: %s\n", call, play_error_name(Play_GetLastError(host->channel)));
}

static void report(Host* host, const char* action) {
    printf("%s frame %llu\n", action, (unsigned long long)Play_GetFileCurrentFrame(host->channel));
}

static void on_pause_toggled(GtkToggleButton* button, gpointer data) {
    Host* host = data;
    const gboolean paused = gtk_toggle_button_get_active(button);
    gtk_button_set_label(GTK_BUTTON(button), paused ? "Resume" : "Pause");
    if (Play_Pause(host->channel, paused ? 1 : 0) != 0) {
        fail(host, "Play_Pause");
        return;
    }
    report(host, paused ? "pause" : "resume");
}

static void on_step_clicked(GtkButton* button, gpointer data) {
    Host* host = data;
    (void)button;
    /* Returns once the next frame is in the window; the channel holds there. */
    if (Play_OneByOne(host->channel) != 0) {
        fail(host, "Play_OneByOne");
        return;
    }
    report(host, "step");
}

/* Closing the window, or the end of main: the video area's X window still exists here. No
 * callback of the channel runs after Play_Stop returns. */
static void on_destroy(GtkWidget* window, gpointer data) {
    Host* host = data;
    (void)window;
    Play_Stop(host->channel);
    host->window = NULL;
    if (gtk_main_level() > 0) gtk_main_quit();
}

static gboolean on_quit_signal(gpointer data) {
    (void)data;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

static void print_control(Host* host, const char* name, GtkWidget* widget) {
    int x = 0, y = 0;
    GtkAllocation box;
    gtk_widget_translate_coordinates(widget, host->window, 0, 0, &x, &y);
    gtk_widget_get_allocation(widget, &box);
    printf("control %s window 0x%lx at %d %d size %d %d\n", name,
           (unsigned long)gdk_x11_window_get_xid(gtk_widget_get_window(host->window)), x, y,
           box.width, box.height);
}

/* The channel could not start: say why and end the program. */
static gboolean give_up(Host* host, const char* why) {
    if (why) fail(host, why);
    host->status = 1;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

/* Once the window is on screen: the drawing area's X window exists and is mapped. */
static gboolean start(gpointer data) {
    Host* host = data;
    GdkWindow* video = gtk_widget_get_window(host->video);
    Window xid;

    /* GTK draws child widgets into their toplevel's window; the engine needs a real one. */
    if (!gdk_window_ensure_native(video)) {
        fprintf(stderr, "the video area has no X window (not running on X11?)\n");
        return give_up(host, NULL);
    }
    xid = gdk_x11_window_get_xid(video);
    /* The engine talks to the X server on a connection of its own: make sure the server has
     * made the window before the engine asks about it. */
    gdk_display_sync(gdk_window_get_display(video));
    if (Play_OpenFile(host->channel, host->clip) != 0) return give_up(host, "Play_OpenFile");
    if (Play_Play(host->channel, (void*)(uintptr_t)xid) != 0) return give_up(host, "Play_Play");
    printf("channel 0 window 0x%lx clip %s\n", (unsigned long)xid, host->clip);
    print_control(host, "pause", host->pause);
    print_control(host, "step", host->step);
    printf("ready\n");
    return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
    Host host = {0};
    GtkWidget *column, *bar;

    setvbuf(stdout, NULL, _IOLBF, 0);
    /* The engine shows pictures in X11 windows: under Wayland, through Xwayland. */
    gdk_set_allowed_backends("x11");
    gtk_init(&argc, &argv);
    if (argc != 2) {
        fprintf(stderr, "usage: gtk_host CLIP\n");
        return 2;
    }
    host.channel = Play_GetPlayHandle();
    if (!host.channel) return 1;

    host.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(host.window), "playplugin GTK host");
    gtk_window_set_default_size(GTK_WINDOW(host.window), 480, 400);
    host.clip = argv[1];
    g_signal_connect(host.window, "destroy", G_CALLBACK(on_destroy), &host);

    host.video = gtk_drawing_area_new();
    host.pause = gtk_toggle_button_new_with_label("Pause");
    host.step = gtk_button_new_with_label("Step");
    g_signal_connect(host.pause, "toggled", G_CALLBACK(on_pause_toggled), &host);
    g_signal_connect(host.step, "clicked", G_CALLBACK(on_step_clicked), &host);

    column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    gtk_box_pack_start(GTK_BOX(column), host.video, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(bar), host.pause, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(bar), host.step, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), bar, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(host.window), column);
    gtk_widget_show_all(host.window);

    g_unix_signal_add(SIGTERM, on_quit_signal, NULL);
    g_unix_signal_add(SIGINT, on_quit_signal, NULL);
    g_idle_add(start, &host);
    gtk_main();

    if (host.window) gtk_widget_destroy(host.window);
    Play_FreePlayHandle(host.channel);
    printf("bye\n");
    return host.status;
}
