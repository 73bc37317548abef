// playhost with a display: its own windows, keys, a host's window, the wall and its grid, and
// the faults (no window, the server gone), under a private Xvfb each test starts itself.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine_test_util.h"
#include "playhost_child.h"
#include "xvfb.h"

using namespace enginetest;

namespace {

using namespace playhosttest;

// An Xvfb of the test's own, and a connection to it.
class Server {
public:
    // Each early return leaves screen_ null, which is what up() reports. A test has to assert up()
    // before anything else, since make_window() and press() read through screen_ unchecked.
    Server() : xvfb_({}, "1280x1024x24") {
        if (!xvfb_.ok()) return;
        c_ = xcb_connect(xvfb_.display().c_str(), nullptr);
        if (xcb_connection_has_error(c_)) return;
        // The screen data belongs to the connection, so it needs no free and ends with
        // xcb_disconnect.
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    }
    // xcb_connect returns an object even when it fails, so c_ is null only if Xvfb did not start,
    // and a failed connection is released here too. This body runs before xvfb_ is destroyed.
    ~Server() {
        if (c_) xcb_disconnect(c_);
    }
    // Leaves c_ and screen_ as they are: up() tells how the construction went, not whether the
    // server still runs.
    void kill_now() { xvfb_.kill(); }
    bool up() const { return screen_ != nullptr; }
    // No session bus: with a display and none given, D-Bus (which SDL's sound set-up asks for)
    // would launch one by forking the many-threaded player, where the child can hang (and the
    // sound call then fails when its wait runs out).
    std::string env() const {
        // Shell text that goes in front of the command, so each export ends in a semicolon. SDL's
        // dummy driver plays sound without a device.
        return "export DISPLAY=" + xvfb_.display() + "; export SDL_AUDIODRIVER=dummy; export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent;";
    }
    xcb_connection_t* c() const { return c_; }

    // The window belongs to this connection, so it outlives the playhost runs that use it and goes
    // when the Server is destroyed.
    uint32_t make_window(int w, int h) {
        const uint32_t id = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, id, screen_->root, 0, 0, static_cast<uint16_t>(w),
                          static_cast<uint16_t>(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, 0, nullptr);
        xcb_map_window(c_, id);
        // Asking for a reply makes the server work through the requests queued before it. Without
        // this round trip playhost, on its own connection, could be given an id that does not
        // exist yet.
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
        return id;
    }
    struct Box {
        // No real window is -1 wide, so the box of a failed query equals none that a test expects.
        int x = -1, y = -1, w = -1, h = -1;
        bool operator==(const Box& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
    };
    // The position is relative to the window's parent, so the cells of a wall are measured from
    // the corner of the window they split.
    Box geometry(uint32_t window) {
        Box b;
        if (xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window), nullptr)) {
            b = Box{g->x, g->y, g->width, g->height};
            std::free(g);
        }
        return b;
    }
    // Direct children only. The ids lie inside the reply, hence the copy before it is freed.
    std::vector<uint32_t> children(uint32_t window) {
        std::vector<uint32_t> out;
        if (xcb_query_tree_reply_t* r = xcb_query_tree_reply(c_, xcb_query_tree(c_, window), nullptr)) {
            const xcb_window_t* k = xcb_query_tree_children(r);
            out.assign(k, k + xcb_query_tree_children_length(r));
            std::free(r);
        }
        return out;
    }
    // The window's pixels as shown (its children's included), 0x00RRGGBB each.
    std::vector<uint32_t> image(uint32_t window, int w, int h) {
        std::vector<uint32_t> px;
        xcb_get_image_reply_t* r = xcb_get_image_reply(
            c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, static_cast<uint16_t>(w),
                              static_cast<uint16_t>(h), ~0u),
            nullptr);
        // An empty result stands for failure, here and when the data is too short below, so
        // callers compare the size before they index.
        if (!r) return px;
        const auto* data = reinterpret_cast<const uint32_t*>(xcb_get_image_data(r));
        // Four bytes a pixel: a 320x240 image needs 307200 bytes.
        if (xcb_get_image_data_length(r) >= w * h * 4) px.assign(data, data + static_cast<size_t>(w) * h);
        std::free(r);
        // At depth 24 the top byte is padding, which must not count when two images are compared.
        for (uint32_t& p : px) p &= 0xffffff;
        return px;
    }
    // A key press sent to the window, as the server sends one.
    void press(uint32_t window, uint32_t keysym) {
        const xcb_setup_t* setup = xcb_get_setup(c_);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        xcb_get_keyboard_mapping_reply_t* r = xcb_get_keyboard_mapping_reply(
            c_, xcb_get_keyboard_mapping(c_, setup->min_keycode, static_cast<uint8_t>(count)), nullptr);
        ASSERT_NE(nullptr, r);
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r);
        int code = -1;
        // The reply is one flat table with keysyms_per_keycode entries for each key. With 7 per
        // key and a lowest keycode of 8, entry 70 is the first column of keycode 18. Only that
        // first column, the key without modifiers, is accepted, because the event below is sent
        // with no modifier state.
        for (int i = 0; i < xcb_get_keyboard_mapping_keysyms_length(r) && code < 0; ++i)
            if (syms[i] == keysym && i % r->keysyms_per_keycode == 0) code = setup->min_keycode + i / r->keysyms_per_keycode;
        std::free(r);
        ASSERT_GE(code, 0) << "no key for keysym " << keysym;
        xcb_key_press_event_t e{};
        e.response_type = XCB_KEY_PRESS;
        e.detail = static_cast<xcb_keycode_t>(code);
        e.root = screen_->root;
        e.event = window;
        e.same_screen = 1;
        // The mask picks the clients that asked for key presses on this window, and the 0 before
        // the window keeps the event from passing to its parents.
        xcb_send_event(c_, 0, window, XCB_EVENT_MASK_KEY_PRESS, reinterpret_cast<const char*>(&e));
        // xcb only queues requests; unflushed, the key press might not leave while the test waits
        // for its answer.
        xcb_flush(c_);
    }

private:
    engine_test::Xvfb xvfb_;
    xcb_connection_t* c_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
};

// std::stoul reads decimal and throws when there is no number, which gtest reports as a failed
// test.
uint32_t id_of(const std::string& json_line) { return static_cast<uint32_t>(std::stoul(field(json_line, "id"))); }

// The windows playhost reported, by role, before it played.
std::vector<std::string> windows_until_playing(Child& host, int playing) {
    std::vector<std::string> windows;
    // Only "playing" events advance the count, so a wall of four passes 4 and collects the windows
    // reported up to the fourth.
    for (int seen = 0; seen < playing;) {
        const std::string l = host.expect([](const std::string& s) { return is_event(s, "window") || is_event(s, "playing"); });
        // An empty line means the awaited event did not come. The short list then fails the
        // caller's size check instead of looping on.
        if (l.empty()) break;
        if (is_event(l, "window")) windows.push_back(l);
        else ++seen;
    }
    return windows;
}

// The roles are in the order the windows are reported, and the one size holds for every window of
// the row.
struct WindowRow {
    const char* args;
    std::vector<const char*> roles;
    int width, height;
};

TEST(PlayhostWindow, OpensItsWindowsOfTheAskedSizeAndPlaysInThem) {
    Server x;
    ASSERT_TRUE(x.up());
    const WindowRow rows[] = {
        {"--window 320x240", {"main"}, 320, 240},
        {"--window 200x150 --zoom 0.25,0.25,0.5,0.5", {"main", "zoom"}, 200, 150},
        {"--window 352x288 --osd --colour 200,128,90,128 --sound --volume 30", {"main"}, 352, 288},
    };
    for (const WindowRow& row : rows) {
        SCOPED_TRACE(row.args);
        // Starting paused lets the windows be measured and a step be taken before the clip can run
        // out.
        Child host(x.env(), std::string("--json --paused ") + row.args + " play " + clip("h264.mp4"));
        const std::vector<std::string> windows = windows_until_playing(host, 1);
        ASSERT_EQ(row.roles.size(), windows.size()) << host.all();
        for (size_t i = 0; i < windows.size(); ++i) {
            EXPECT_EQ(row.roles[i], field(windows[i], "role"));
            const Server::Box b = x.geometry(id_of(windows[i]));
            EXPECT_EQ(row.width, b.w);
            EXPECT_EQ(row.height, b.h);
        }
        host.send("step");
        EXPECT_EQ("true", field(host.expect("\"command\":\"step\""), "ok")) << host.all();
        host.send("resume");
        host.send("fast");
        host.send("fast");
        const std::string channel = host.expect("\"type\":\"channel\"");
        // The step and the speed changes must neither lose a frame nor count one twice: the clip
        // has 50.
        EXPECT_EQ("50", field(channel, "frames")) << host.all();
        EXPECT_EQ(std::to_string(id_of(windows[0])), field(channel, "window"));
        // The engine shows the pictures in a child window of its own inside playhost's, and the
        // draw callback comes with a drawing context to draw the OSD on.
        EXPECT_EQ("1", field(channel, "engine_windows")) << channel;
        // Drawing happens inside the draw callback, so the draws can be fewer than the calls but
        // not more.
        if (std::string(row.args).find("--osd") != std::string::npos) {
            EXPECT_GT(std::stol(field(channel, "osd_drawn")), 0) << channel;
            EXPECT_LE(std::stol(field(channel, "osd_drawn")), std::stol(field(channel, "osd_calls"))) << channel;
        }
        // No quit is sent: playhost has to end by itself, with status 0, once the file is over.
        EXPECT_EQ(0, host.wait()) << host.all();
    }
}

// Pixels of the rectangle that differ between two read-backs by more than a little per channel.
int differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int stride, int x0, int y0, int x1,
              int y1) {
    // The rectangle is half open (x1 and y1 are outside) and the stride is in pixels. Nothing
    // checks the bounds, so both images must reach down to row y1.
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const uint32_t p = a[static_cast<size_t>(y * stride + x)], q = b[static_cast<size_t>(y * stride + x)];
            // A channel may be off by 24: 100 against 124 passes, 100 against 125 counts. The
            // break counts a pixel once, however many of its channels differ.
            for (int shift = 0; shift < 24; shift += 8)
                if (std::abs(static_cast<int>((p >> shift) & 0xff) - static_cast<int>((q >> shift) & 0xff)) > 24) {
                    ++n;
                    break;
                }
        }
    return n;
}

// Frame 30 as shown in a 320x240 window of playhost's, with these options.
std::vector<uint32_t> shown_frame(Server& x, const std::string& args) {
    // Clip, frame and window size are the same in each call, so two results differ only through
    // args.
    Child host(x.env(), "--json --paused --window 320x240 " + args + " play " + clip("h264.mp4"));
    const std::vector<std::string> windows = windows_until_playing(host, 1);
    EXPECT_EQ(1u, windows.size()) << host.all();
    // ASSERT works only in functions returning void, so failure goes back as an empty image, which
    // the caller's size check catches.
    if (windows.empty()) return {};
    // A seek returns once its picture is in the window.
    host.send("frame 30");
    EXPECT_EQ("30", field(host.expect("\"command\":\"frame 30\""), "frame")) << host.all();
    // Taken before quit, while playhost is paused on the frame and its window still exists.
    std::vector<uint32_t> shot = x.image(id_of(windows[0]), 320, 240);
    host.send("quit");
    EXPECT_EQ(0, host.wait()) << host.all();
    return shot;
}

// For 320x240 the top left is 160x40, or 6400 pixels, of which 768 must differ. The lower part is
// 320x160, or 51200 pixels: with the OSD none may differ, with the colour at least 19200 must, and
// the upper limit of 76800 cannot be reached.
struct LookRow {
    const char* args;
    int top_left_min;  // pixels of the top left (half wide, a sixth high) that differ, at least
    int lower_min;     // pixels of the lower two thirds that differ: at least
    int lower_max;     // ... and at most
};

TEST(PlayhostWindow, TheOsdAndTheColourShowOnThePictureInTheWindow) {
    Server x;
    ASSERT_TRUE(x.up());
    const int w = 320, h = 240;
    const std::vector<uint32_t> plain = shown_frame(x, "");
    ASSERT_EQ(static_cast<size_t>(w * h), plain.size());
    const LookRow rows[] = {
        // The time is drawn top left; the rest is the same frame.
        {"--osd", w * h / 100, 0, 0},
        // Brighter everywhere.
        {"--colour 220,128,128,128", w * h / 100, w * h / 4, w * h},
    };
    for (const LookRow& row : rows) {
        SCOPED_TRACE(row.args);
        const std::vector<uint32_t> shot = shown_frame(x, row.args);
        ASSERT_EQ(plain.size(), shot.size());
        EXPECT_GE(differing(plain, shot, w, 0, 0, w / 2, h / 6), row.top_left_min);
        const int lower = differing(plain, shot, w, 0, h / 3, w, h);
        EXPECT_GE(lower, row.lower_min);
        EXPECT_LE(lower, row.lower_max);
    }
}

TEST(PlayhostWindow, KeysInItsWindowAreCommands) {
    Server x;
    ASSERT_TRUE(x.up());
    Child host(x.env(), "--json --paused --window 320x240 play " + clip("h264.mp4"));
    const std::vector<std::string> windows = windows_until_playing(host, 1);
    ASSERT_EQ(1u, windows.size()) << host.all();
    const uint32_t w = id_of(windows[0]);
    // The rows build on each other: 0.5 of 50 frames is 25, a step makes it 26, back returns to
    // 25. For these characters the X keysym equals the character code, so the literals serve as
    // keysyms.
    const struct {
        uint32_t keysym;
        const char* command;
        const char* frame;
    } keys[] = {{'5', "seek 0.5", "25"}, {'.', "step", "26"}, {',', "back", "25"}};
    for (const auto& k : keys) {
        SCOPED_TRACE(k.command);
        std::string reply;
        // One press, one awaited reply, so the two stay paired. The loop ends at the first
        // success, so a step that worked is not pressed again.
        for (int tries = 0; tries < 200; ++tries) {  // back waits for the index, as a user would
            x.press(w, k.keysym);
            reply = host.expect([](const std::string& l) { return is_event(l, "command"); });
            if (field(reply, "ok") == "true") break;
            usleep(20000);
        }
        EXPECT_EQ(k.command, field(reply, "command")) << host.all();
        EXPECT_EQ(k.frame, field(reply, "frame")) << reply;
    }
    x.press(w, 'q');
    EXPECT_EQ("quit", field(host.expect("\"type\":\"done\""), "reason")) << host.all();
    EXPECT_EQ(0, host.wait()) << host.all();
}

TEST(PlayhostWall, SplitsItsWindowIntoAGridThatFollowsItsSize) {
    Server x;
    ASSERT_TRUE(x.up());
    const std::string files = clip("h264.mp4") + " " + clip("hevc.mkv") + " " + clip("mpeg4.avi") + " " + clip("mjpeg.avi");
    Child host(x.env(), "--json --paused --window 640x480 wall " + files);
    const std::vector<std::string> windows = windows_until_playing(host, 4);
    ASSERT_EQ(5u, windows.size()) << host.all();
    const uint32_t top = id_of(windows[0]);
    EXPECT_EQ(4u, x.children(top).size());
    // Cells run row by row: with 320x240 cells, number 3 sits at 3 % 2 * 320 = 320 and 3 / 2 * 240
    // = 240. windows[0] is the top window, hence the + 1.
    auto cells_are = [&](int w, int h) {
        for (int i = 0; i < 4; ++i)
            if (!(x.geometry(id_of(windows[static_cast<size_t>(i) + 1])) == Server::Box{i % 2 * w, i / 2 * h, w, h}))
                return false;
        return true;
    };
    EXPECT_TRUE(cells_are(320, 240));
    // xcb takes the values in the order of the mask bits, width before height.
    const uint32_t size[] = {800, 600};
    xcb_configure_window(x.c(), top, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    xcb_flush(x.c());
    bool followed = false;
    // playhost learns of the new size from the server and moves its cells in its own time, so this
    // asks again for about 5 seconds.
    for (int i = 0; i < 500 && !followed; ++i, usleep(10000)) followed = cells_are(400, 300);
    EXPECT_TRUE(followed) << "the cells did not follow the window to 800x600";
    host.send("resume");
    host.send("fast");
    // The done line adds up the channels: four clips of 50 frames.
    EXPECT_EQ("200", field(host.expect("\"type\":\"done\""), "frames")) << host.all();
    EXPECT_EQ(0, host.wait()) << host.all();
    // Each cell holds the engine's window for its channel.
    int engine_cells = 0;
    std::istringstream lines(host.all());
    for (std::string l; std::getline(lines, l);)
        if (field(l, "type") == "channel" && field(l, "engine_windows") == "1") ++engine_cells;
    EXPECT_EQ(4, engine_cells) << host.all();
}

TEST(PlayhostWall, PlaysInAHostsWindowGivenById) {
    Server x;
    ASSERT_TRUE(x.up());
    const uint32_t w = x.make_window(300, 200);
    const std::string id = std::to_string(w);
    {
        Child host(x.env(), "--json --speed 2 --wid " + id + " play " + clip("h264.mp4"));
        EXPECT_EQ("50", field(host.expect("\"type\":\"done\""), "frames")) << host.all();
        EXPECT_EQ(0, host.wait()) << host.all();
    }
    Child host(x.env(), "--json --paused --wid " + id + " wall " + clip("h264.mp4") + " " + clip("hevc.mkv"));
    const std::vector<std::string> windows = windows_until_playing(host, 2);
    // Two windows, not three: the top window is the host's, so only the cells are reported and
    // windows[1] is the second one.
    ASSERT_EQ(2u, windows.size()) << host.all();
    EXPECT_EQ(2u, x.children(w).size());
    EXPECT_TRUE((x.geometry(id_of(windows[1])) == Server::Box{150, 0, 150, 200})) << "cell 1 of 2: side by side";
    host.send("quit");
    EXPECT_EQ(0, host.wait()) << host.all();
}

TEST(PlayhostFaults, NoWindowAndAVanishedServerEndWithTheDisplayStatus) {
    Server x;
    ASSERT_TRUE(x.up());
    {
        // playhost itself looks at the window it splits.
        Child host(x.env(), "--wid 0x1fffffff wall " + clip("h264.mp4"));
        EXPECT_EQ(5, host.wait()) << host.all();
        EXPECT_NE(std::string::npos, host.all().find("not a window")) << host.all();
    }
    {
        // The engine refuses it when play starts.
        Child host(x.env(), "--wid 0x1fffffff play " + clip("h264.mp4"));
        EXPECT_EQ(5, host.wait()) << host.all();
        EXPECT_NE(std::string::npos, host.all().find("refused the window 0x1fffffff")) << host.all();
    }
    {
        Child host(x.env(), "--paused --window 320x240 play " + clip("h264.mp4"));
        // Without --json the line is plain text. Waiting for it makes the server vanish during
        // play and not during start-up, and the pause keeps the clip from ending first.
        ASSERT_NE("", host.expect("playing ")) << host.all();
        x.kill_now();
        EXPECT_EQ(5, host.wait()) << host.all();
        EXPECT_NE(std::string::npos, host.all().find("X connection broke")) << host.all();
    }
    {
        // Replaces x.env() altogether, so that DISPLAY names a server that is not there.
        Child host("export DISPLAY=:999999; ", "--window 320x240 play " + clip("h264.mp4"));
        EXPECT_EQ(5, host.wait()) << host.all();
        EXPECT_NE(std::string::npos, host.all().find("cannot reach the X display")) << host.all();
    }
}

}  // namespace
