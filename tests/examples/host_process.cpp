#include "host_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

extern char** environ;

namespace examples_test {

HostProcess::HostProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "LD_LIBRARY_PATH=", 16) != 0) envs.emplace_back(*e);
    envs.insert(envs.end(), env.begin(), env.end());
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        // The host's messages on stderr go into the same stream, for the test's report.
        dup2(out[1], 1);
        dup2(out[1], 2);
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    close(out[1]);
    from_ = out[0];
}

HostProcess::~HostProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (from_ >= 0) close(from_);
}

bool HostProcess::next_line(std::string* line) {
    for (;;) {
        const size_t nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            *line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            all_ += *line + "\n";
            return true;
        }
        pollfd p{from_, POLLIN, 0};
        if (from_ < 0 || poll(&p, 1, 60000) <= 0) return false;
        char buf[4096];
        const ssize_t n = read(from_, buf, sizeof buf);
        if (n <= 0) return false;
        buffer_.append(buf, static_cast<size_t>(n));
    }
}

std::string HostProcess::expect(const std::string& prefix) {
    std::string line;
    while (next_line(&line))
        if (line.compare(0, prefix.size(), prefix) == 0) return line;
    return "";
}

bool HostProcess::wait_ready() {
    std::string line;
    while (next_line(&line)) {
        std::istringstream in(line);
        std::string word, name, tag;
        in >> word;
        if (word == "ready") return true;
        if (word == "channel") {
            int index = -1;
            std::string window;
            in >> index >> tag >> window;
            channel_windows[index] = static_cast<uint32_t>(std::stoul(window, nullptr, 16));
        } else if (word == "control") {
            Control c;
            std::string window, at, size;
            in >> name >> tag >> window >> at >> c.x >> c.y >> size >> c.width >> c.height;
            c.window = static_cast<uint32_t>(std::stoul(window, nullptr, 16));
            controls[name] = c;
        }
    }
    return false;
}

int HostProcess::terminate() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    std::string line;
    while (next_line(&line)) {
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

long frame_of(const std::string& line) {
    const size_t at = line.find(" frame ");
    return at == std::string::npos ? -1 : std::strtol(line.c_str() + at + 7, nullptr, 10);
}

bool click(const std::string& display, uint32_t window, int x, int y) {
    const std::string cmd = "DISPLAY=" + display + " xdotool mousemove --window " + std::to_string(window) + " " +
                            std::to_string(x) + " " + std::to_string(y) + " click 1";
    return std::system(cmd.c_str()) == 0;
}

XReader::XReader(const std::string& display) { c_ = xcb_connect(display.c_str(), nullptr); }
XReader::~XReader() { xcb_disconnect(c_); }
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
    pixels->assign(data, data + xcb_get_image_data_length(img));
    std::free(img);
    return pixels->size() == static_cast<size_t>(*width) * static_cast<size_t>(*height) * 4;
}

namespace {

std::vector<uint8_t> run(const std::string& cmd) {
    std::vector<uint8_t> out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
    pclose(p);
    return out;
}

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
