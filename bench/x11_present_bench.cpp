// x11_present_bench: what showing one frame in a window costs the engine, against the least
// any client can pay for it: a bare loop of libswscale into shared memory and
// xcb_shm_put_image, waiting for each put's completion, at the same sizes in the same run
// (1280x720 both as it is and to 960x540). Prints client CPU (the whole process: the engine's
// X event thread counts) and wall time per frame, and the ratio engine / bare loop (goal: at
// most 1.2).
// Uses $DISPLAY when set, else starts its own Xvfb. Usage: x11_present_bench [frames]
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../tests/engine/xvfb.h"
#include "src/ffmpeg/ffmpeg.h"
#include "src/video_out/x11_output.h"

namespace {

struct Size {
    int width, height;
};
struct Job {
    Size picture, window;
};
// The first two jobs copy at full size. The last two shrink the picture, to three quarters (1280
// to 960) and to half (1920 to 960).
const Job kJobs[] = {{{704, 576}, {704, 576}},
                     {{1280, 720}, {1280, 720}},
                     {{1280, 720}, {960, 540}},
                     {{1920, 1080}, {960, 540}}};

double cpu_ms() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}
double wall_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Two different frames of ffmpeg's test pattern, I420.
std::vector<uint8_t> test_frames(Size s) {
    const std::string cmd = "ffmpeg -nostdin -v error -f lavfi -i testsrc=size=" + std::to_string(s.width) + "x" +
                            std::to_string(s.height) + ":rate=25 -frames:v 2 -f rawvideo -pix_fmt yuv420p -";
    // Stays empty or short when ffmpeg cannot run or fails; main finds that by comparing the size
    // with exactly two frames.
    std::vector<uint8_t> out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
    pclose(p);
    return out;
}

struct Cost {
    // The huge start values make the first round's std::min take the measured cost.
    double cpu = 1e30, wall = 1e30;  // ms per frame, best round
};

xcb_window_t make_window(xcb_connection_t* c, const xcb_screen_t* screen, Size s) {
    const xcb_window_t w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, static_cast<uint16_t>(s.width),
                      static_cast<uint16_t>(s.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0,
                      nullptr);
    xcb_map_window(c, w);
    // The reply serves only as a round trip: the server handles a connection's requests in order,
    // so the window is created and mapped before the caller starts its clocks.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return w;
}

// The bare loop: one sws context, one segment, put and wait for the completion.
bool bare(xcb_connection_t* c, const xcb_screen_t* screen, const Job& job, const std::vector<uint8_t>& frames,
          int count, Cost* cost) {
    // This reply belongs to xcb's cache for the connection and must not be freed.
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_shm_id);
    if (!ext || !ext->present) return false;
    const xcb_window_t win = make_window(c, screen, job.window);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    const uint32_t no_exposures = 0;
    xcb_create_gc(c, gc, win, XCB_GC_GRAPHICS_EXPOSURES, &no_exposures);
    // Rounds the row up to a multiple of 4 pixels of 4 bytes: width 960 gives 240 * 16 = 3840
    // bytes, and 962 would give 241 * 16 = 3856, or 964 pixels. The put passes stride / 4 as the
    // image's full width, so the two must stay in step.
    const int stride = (job.window.width + 3) / 4 * 16;
    const size_t bytes = size_t(stride) * job.window.height;
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    auto* mem = static_cast<uint8_t*>(shmat(id, nullptr, 0));
    const xcb_shm_seg_t seg = xcb_generate_id(c);
    // Waiting for the server's answer puts its attach before IPC_RMID below. The segment is then
    // only marked for removal, and the kernel frees it after the last detach, even if the process
    // dies early.
    std::free(xcb_request_check(c, xcb_shm_attach_checked(c, seg, id, 1)));
    shmctl(id, IPC_RMID, nullptr);
    SwsContext* sws = sws_getContext(job.picture.width, job.picture.height, AV_PIX_FMT_YUV420P, job.window.width,
                                     job.window.height, AV_PIX_FMT_BGR0, SWS_BILINEAR, nullptr, nullptr, nullptr);
    // 704x576 pictures use the BT.601 matrix, those of 720 lines or more BT.709. Input is limited
    // range and output full range; brightness 0 and 1 << 16 (1.0 in 16.16 fixed point) for
    // contrast and saturation leave the colours unadjusted.
    sws_setColorspaceDetails(sws, sws_getCoefficients(job.picture.height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601), 0,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    const int w = job.picture.width, h = job.picture.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    // I420 size with chroma rounded up: 704x576 gives 405504 + 2 * 352 * 288 = 608256 bytes. It is
    // also the offset of the second frame.
    const size_t frame_bytes = size_t(w) * h + 2 * size_t(cw) * ch;
    // The clocks start after the window, segment and scaler are set up, so only scaling, putting
    // and waiting are counted.
    const double cpu0 = cpu_ms(), wall0 = wall_ms();
    for (int i = 0; i < count; ++i) {
        const uint8_t* y = frames.data() + (i % 2) * frame_bytes;
        const uint8_t* planes[4] = {y, y + size_t(w) * h, y + size_t(w) * h + size_t(cw) * ch, nullptr};
        const int strides[4] = {w, cw, cw, 0};
        uint8_t* dst[4] = {mem, nullptr, nullptr, nullptr};
        const int dst_stride[4] = {stride, 0, 0, 0};
        sws_scale(sws, planes, strides, 0, h, dst, dst_stride);
        // The 1 before seg asks the server for a completion event; without it the wait below would
        // have nothing to end it.
        xcb_shm_put_image(c, win, gc, static_cast<uint16_t>(stride / 4), static_cast<uint16_t>(job.window.height), 0,
                          0, static_cast<uint16_t>(job.window.width), static_cast<uint16_t>(job.window.height), 0, 0,
                          screen->root_depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 1, seg, 0);
        xcb_flush(c);
        // The next sws_scale writes into the same segment, so the server must have finished
        // reading it first. Other events are dropped, and a null event (broken connection) ends
        // the wait.
        while (xcb_generic_event_t* ev = xcb_wait_for_event(c)) {
            // The mask removes the bit that marks events sent by a client. The extension's event
            // numbers are assigned by the server, hence the offset from first_event.
            const bool done = (ev->response_type & 0x7f) == ext->first_event + XCB_SHM_COMPLETION;
            std::free(ev);
            if (done) break;
        }
    }
    cost->cpu = std::min(cost->cpu, (cpu_ms() - cpu0) / count);
    cost->wall = std::min(cost->wall, (wall_ms() - wall0) / count);
    sws_freeContext(sws);
    xcb_shm_detach(c, seg);
    xcb_free_gc(c, gc);
    xcb_destroy_window(c, win);
    // Another round trip, so the server has finished this cleanup before the next loop is timed on
    // the same connection.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    shmdt(mem);
    return true;
}

void no_draw(void*, PlaysdkDrawContext*) {}

// The engine's output, as the presenter calls it.
bool engine(xcb_connection_t* c, const xcb_screen_t* screen, const Job& job, const std::vector<uint8_t>& frames,
            int count, Cost* cost) {
    const xcb_window_t win = make_window(c, screen, job.window);
    std::unique_ptr<playsdk::VideoOutput> out;
    if (playsdk::open_x11_output(win, [] {}, &out) != 0 || !out) return false;
    const int w = job.picture.width, h = job.picture.height;
    const size_t frame_bytes = size_t(w) * h + 2 * size_t((w + 1) / 2) * ((h + 1) / 2);
    playsdk::Picture pic;
    pic.width = w;
    pic.height = h;
    const playsdk::OutputSettings settings;
    const playsdk::DrawHook hook{no_draw, nullptr};
    pic.planes = playsdk::i420_planes(frames.data(), w, h);
    // This call is outside the clocks and outside count, which divides only the presents in the
    // loop below.
    out->present(pic, settings, hook);  // sizes the segment and the scaler
    const double cpu0 = cpu_ms(), wall0 = wall_ms();
    for (int i = 0; i < count; ++i) {
        pic.planes = playsdk::i420_planes(frames.data() + (i % 2) * frame_bytes, w, h);
        out->present(pic, settings, hook);
    }
    cost->cpu = std::min(cost->cpu, (cpu_ms() - cpu0) / count);
    cost->wall = std::min(cost->wall, (wall_ms() - wall0) / count);
    // The output goes before the window it was opened on, so it never outlives its target.
    out.reset();
    xcb_destroy_window(c, win);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Anything below 10, including text that atoi reads as 0, becomes 10, so the division by count
    // is always valid.
    const int count = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
    std::unique_ptr<engine_test::Xvfb> server;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        server = std::make_unique<engine_test::Xvfb>();
        if (!server->ok()) {
            std::fprintf(stderr, "x11_present_bench: no $DISPLAY and Xvfb does not start\n");
            return 1;
        }
        // Must come before the connection below, since xcb_connect with a null name reads
        // $DISPLAY.
        setenv("DISPLAY", server->display().c_str(), 1);
    }
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "x11_present_bench: cannot connect to %s\n", std::getenv("DISPLAY"));
        return 1;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    std::printf("%-22s %12s %12s %12s %12s %7s\n", "picture -> window", "bare cpu ms", "engine cpu", "bare wall",
                "engine wall", "ratio");
    bool ok = true;
    for (const Job& job : kJobs) {
        const std::vector<uint8_t> frames = test_frames(job.picture);
        const size_t need = 2 * (size_t(job.picture.width) * job.picture.height +
                                 2 * size_t((job.picture.width + 1) / 2) * ((job.picture.height + 1) / 2));
        // Both loops index two whole frames without checking the size. For 1280x720 that is 2 *
        // (921600 + 460800) = 2764800 bytes.
        if (frames.size() != need) {
            std::fprintf(stderr, "x11_present_bench: ffmpeg made no test frames\n");
            return 1;
        }
        // Fresh for each job, so a best time never carries over from another size.
        Cost b, e;
        // Alternating rounds, the best of each: the two share the machine's state alike.
        for (int round = 0; round < 5; ++round) {
            // The call stands before && ok so that it still runs after an earlier failure, while
            // ok stays false once any round has failed.
            ok = bare(c, screen, job, frames, count, &b) && ok;
            ok = engine(c, screen, job, frames, count, &e) && ok;
        }
        char name[64];
        std::snprintf(name, sizeof name, "%dx%d -> %dx%d", job.picture.width, job.picture.height, job.window.width,
                      job.window.height);
        // The ratio compares CPU time only; the wall times are printed for information.
        std::printf("%-22s %12.3f %12.3f %12.3f %12.3f %6.2fx\n", name, b.cpu, e.cpu, b.wall, e.wall, e.cpu / b.cpu);
    }
    xcb_disconnect(c);
    if (!ok) std::fprintf(stderr, "x11_present_bench: a loop could not run (no MIT-SHM?)\n");
    return ok ? 0 : 1;
}
