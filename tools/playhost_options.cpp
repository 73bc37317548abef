// playhost's command line.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "playhost.h"

namespace playhost {

void usage() {
    std::fputs(
        "usage: playhost [options] play FILE\n"
        "       playhost [options] stream FILE\n"
        "  play opens FILE as a file; stream pushes FILE's bytes in blocks as a live source.\n"
        "options:\n"
        "  --plugin PATH        libplayplugin.so to load (default: ../plugin/ next to playhost,\n"
        "                       then the dynamic loader's search)\n"
        "  --speed N            -4..4: N times fast (N > 0) or slow (N < 0); 4 is 16x\n"
        "  --snap MODE          single, burst or frames\n"
        "  --snap-dir DIR       folder for snapshots (default .)\n"
        "  --snap-prefix NAME   file name prefix (default snap)\n"
        "  --snap-format F      jpeg (default) or bmp\n"
        "  --snap-count N       burst: pictures; frames: frames to capture (default 3)\n"
        "  --snap-interval MS   burst: milliseconds between pictures (default 200)\n"
        "  --snap-at N          start the snapshot job once N frames were shown (default 5)\n"
        "  --zoom X,Y,W,H       zoom to this region, in fractions of the picture\n"
        "  --frames N           stop after N frames were shown\n"
        "  --time MS            stop after MS milliseconds of played time\n"
        "  --block N            stream: bytes per block (default 4096)\n"
        "  --buffer N           stream: the play library's buffer size (default 1048576)\n"
        "  --realtime           stream: open mode 0 (real time) instead of 1 (file-like)\n"
        "  --quiet              no progress lines\n",
        stderr);
}

namespace {

long number(const char* opt, const char* text, long lo, long hi) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno || !end || *end || v < lo || v > hi) {
        usage();
        fail("%s wants a whole number in %ld..%ld, not '%s'", opt, lo, hi, text);
    }
    return v;
}

}  // namespace

Options parse(int argc, char** argv) {
    Options o;
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                usage();
                fail("%s needs a value", a.c_str());
            }
            return argv[++i];
        };
        if (a == "--plugin") o.plugin = value();
        else if (a == "--speed") o.speed = static_cast<int>(number("--speed", value(), -4, 4));
        else if (a == "--snap") {
            const std::string m = value();
            if (m == "single") o.snap = SnapMode::kSingle;
            else if (m == "burst") o.snap = SnapMode::kBurst;
            else if (m == "frames") o.snap = SnapMode::kFrames;
            else fail("--snap wants single, burst or frames, not '%s'", m.c_str());
        } else if (a == "--snap-dir") o.snap_dir = value();
        else if (a == "--snap-prefix") o.snap_prefix = value();
        else if (a == "--snap-format") {
            const std::string f = value();
            if (f != "jpeg" && f != "bmp") fail("--snap-format wants jpeg or bmp, not '%s'", f.c_str());
            o.snap_bmp = f == "bmp";
        } else if (a == "--snap-count") o.snap_count = static_cast<int>(number("--snap-count", value(), 1, 10000));
        else if (a == "--snap-interval")
            o.snap_interval = static_cast<unsigned>(number("--snap-interval", value(), 1, 3600000));
        else if (a == "--snap-at") o.snap_at_frame = static_cast<int>(number("--snap-at", value(), 1, INT_MAX));
        else if (a == "--zoom") {
            ZoomRect& z = o.zoom_rect;
            const char* text = value();
            if (std::sscanf(text, "%f,%f,%f,%f", &z.x, &z.y, &z.width, &z.height) != 4 || z.x < 0 || z.y < 0 ||
                z.width <= 0 || z.height <= 0 || z.x + z.width > 1 || z.y + z.height > 1)
                fail("--zoom wants X,Y,W,H fractions inside the picture, not '%s'", text);
            z.relative = 1;
            o.zoom = true;
        } else if (a == "--frames") o.frame_limit = number("--frames", value(), 1, LONG_MAX);
        else if (a == "--time") o.time_limit_ms = number("--time", value(), 1, LONG_MAX);
        else if (a == "--block") o.block = static_cast<size_t>(number("--block", value(), 1, 1 << 24));
        else if (a == "--buffer") o.buffer = static_cast<uint64_t>(number("--buffer", value(), 4096, 1 << 28));
        else if (a == "--realtime") o.stream_mode = 0;
        else if (a == "--quiet") o.quiet = true;
        else if (a == "-h" || a == "--help") {
            usage();
            std::exit(0);
        } else if (!a.empty() && a[0] == '-') {
            usage();
            fail("unknown option %s", a.c_str());
        } else rest.push_back(a);
    }
    if (rest.size() != 2 || (rest[0] != "play" && rest[0] != "stream")) {
        usage();
        fail("expected 'play FILE' or 'stream FILE'");
    }
    o.command = rest[0];
    o.file = rest[1];
    return o;
}

}  // namespace playhost
