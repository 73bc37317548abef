// An example host as a child process under the test's X server: its standard output read
// line by line, the lines it prints about its windows and controls parsed, clicks sent with
// xdotool, its pixels read back over X.
#ifndef EXAMPLES_TEST_HOST_PROCESS_H
#define EXAMPLES_TEST_HOST_PROCESS_H

#include <xcb/xcb.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "child_process.h"

namespace examples_test {

struct Control {
    uint32_t window = 0;  // the host's top-level window
    int x = 0, y = 0, width = 0, height = 0;
};

class HostProcess {
public:
    // env: NAME=VALUE pairs in place of the test's own, in its environment less LD_LIBRARY_PATH
    // (the host finds the installed plug-in through its own rpath).
    HostProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env);

    // The next line starting with prefix (earlier lines kept in output()); "" when the host
    // ends or stays silent for a minute (a hang, not a speed check).
    std::string expect(const std::string& prefix);
    // Reads "channel N window 0x... clip ..." and "control ..." lines up to "ready".
    bool wait_ready();
    // Sends SIGTERM and waits; the exit status (128 + signal for a signal's death).
    int terminate();
    const std::string& output() const { return process_.output(); }

    std::map<int, uint32_t> channel_windows;
    std::map<std::string, Control> controls;

private:
    engine_test::ChildProcess process_;
};

// Number in "... frame N" (-1 when there is none).
long frame_of(const std::string& line);

// A click at (x, y) of the window through XTest (xdotool); whether xdotool ran.
bool click(const std::string& display, uint32_t window, int x, int y);

// The test's own connection to the server, for reading windows back.
class XReader {
public:
    explicit XReader(const std::string& display);
    ~XReader();
    XReader(const XReader&) = delete;
    XReader& operator=(const XReader&) = delete;
    bool ok() const;
    // The window's size and its pixels as B, G, R, X bytes, width * 4 a row (the server's
    // 24-bit TrueColor layout).
    bool read(uint32_t window, int* width, int* height, std::vector<uint8_t>* pixels);

private:
    xcb_connection_t* c_ = nullptr;
};

// Frame `number` (display order) of clip decoded by the ffmpeg tool and scaled by it to
// width x height as the engine does (bilinear, BT.601 video range), as B, G, R, X bytes.
std::vector<uint8_t> ffmpeg_scaled_frame(const std::string& clip, long number, int width, int height);
// An image file (or a clip's frame when number >= 0) decoded by ffmpeg as R, G, B bytes.
std::vector<uint8_t> ffmpeg_rgb(const std::string& path, long number = -1);

}  // namespace examples_test

#endif
