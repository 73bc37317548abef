/*
 * Drives an example host from outside and supplies the pictures it is judged by. Start-up lines on
 * the host's output fill the maps of windows and controls, and later lines report what each click
 * did. Both are taken from one stream in order, so wait_ready comes before the first expect. The
 * window numbers found there go to click and XReader::read, whose bytes have the same layout as
 * ffmpeg_scaled_frame's.
 */
#include "host_process.h"

#include <signal.h>

#include <cstdlib>
#include <sstream>

namespace examples_test {

// The host's messages on stderr go into the same stream, for the test's report.
HostProcess::HostProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env)
    : process_(argv, engine_test::environment_with(env, {"LD_LIBRARY_PATH"}), false) {}

std::string HostProcess::expect(const std::string& prefix) {
    // A line shorter than the prefix compares unequal, so it is passed over without a range check.
    return process_.expect([&](const std::string& line) { return line.compare(0, prefix.size(), prefix) == 0; });
}

bool HostProcess::wait_ready() {
    std::string line;
    while (process_.next_line(&line)) {
        std::istringstream in(line);
        std::string word, name, tag;
        in >> word;
        if (word == "ready") return true;
        if (word == "channel") {
            int index = -1;
            std::string window;
            in >> index >> tag >> window;
            // Base 16 accepts the 0x in front: "0x1a" gives 26.
            channel_windows[index] = static_cast<uint32_t>(std::stoul(window, nullptr, 16));
        } else if (word == "control") {
            Control c;
            // The label words are read only to step over them; extraction splits at blanks, so a
            // control's name must be one word.
            std::string window, at, size;
            in >> name >> tag >> window >> at >> c.x >> c.y >> size >> c.width >> c.height;
            c.window = static_cast<uint32_t>(std::stoul(window, nullptr, 16));
            controls[name] = c;
        }
    }
    return false;
}

int HostProcess::terminate() { return process_.wait(SIGTERM); }

long frame_of(const std::string& line) {
    const size_t at = line.find(" frame ");
    // 7 is the length of " frame ": "step channel 2 frame 41" gives 41. An empty line from a
    // failed expect gives -1.
    return at == std::string::npos ? -1 : std::strtol(line.c_str() + at + 7, nullptr, 10);
}

bool click(const std::string& display, uint32_t window, int x, int y) {
    const std::string cmd = "DISPLAY=" + display + " xdotool mousemove --window " + std::to_string(window) + " " +
                            std::to_string(x) + " " + std::to_string(y) + " click 1";
    return std::system(cmd.c_str()) == 0;
}

XReader::XReader(const std::string& display) { c_ = xcb_connect(display.c_str(), nullptr); }
XReader::~XReader() { xcb_disconnect(c_); }
// xcb_connect returns a connection object even on failure, so the error is asked of it here and
// the destructor can always disconnect.
bool XReader::ok() const { return !xcb_connection_has_error(c_); }

bool XReader::read(uint32_t window, int* width, int* height, std::vector<uint8_t>* pixels) {
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window), nullptr);
    if (!g) return false;
    *width = g->width;
    *height = g->height;
    std::free(g);
    xcb_get_image_reply_t* img = xcb_get_image_reply(
        c_,
        xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, static_cast<uint16_t>(*width),
                      static_cast<uint16_t>(*height), ~0u),
        nullptr);
    if (!img) return false;
    const uint8_t* data = xcb_get_image_data(img);
    // The data lies inside the reply, so it is copied before the free.
    pixels->assign(data, data + xcb_get_image_data_length(img));
    std::free(img);
    // Holds only for four bytes a pixel without row padding: 320x240 must give 307200.
    return pixels->size() == static_cast<size_t>(*width) * static_cast<size_t>(*height) * 4;
}

namespace {

std::vector<uint8_t> run(const std::string& cmd) {
    const std::string out = engine_test::run_command(cmd).output;
    return std::vector<uint8_t>(out.begin(), out.end());
}

// The backslash keeps the comma inside eq() from ending the filter; the last comma joins the next
// one. Frames count from 0.
std::string select_frame(long number) { return "select=eq(n\\," + std::to_string(number) + "),"; }

}  // namespace

std::vector<uint8_t> ffmpeg_scaled_frame(const std::string& clip, long number, int width, int height) {
    return run("ffmpeg -nostdin -v error -i '" + clip + "' -fps_mode passthrough -vf '" + select_frame(number) +
               "scale=" + std::to_string(width) + ":" + std::to_string(height) +
               ":flags=bilinear:in_color_matrix=bt601:in_range=tv,format=bgr0' -frames:v 1 -f rawvideo -");
}

std::vector<uint8_t> ffmpeg_rgb(const std::string& path, long number) {
    const std::string filter = number >= 0 ? "-fps_mode passthrough -vf '" + select_frame(number) + "format=rgb24'"
                                           : "-vf format=rgb24";
    return run("ffmpeg -nostdin -v error -i '" + path + "' " + filter + " -frames:v 1 -f rawvideo -");
}

}  // namespace examples_test
