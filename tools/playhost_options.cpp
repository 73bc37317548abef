// playhost's command line.
#include <cerrno>
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "playhost.h"

namespace playhost {

// Goes to stdout for --help and to stderr ahead of an error. The defaults and ranges are written
// out by hand, so a change in Options or in parse has to be repeated in this text.
void usage(std::FILE* to) {
    std::fputs(
        "usage: playhost [options] play FILE\n"
        "       playhost [options] stream FILE\n"
        "       playhost [options] wall FILE...\n"
        "  play opens FILE as a file; stream pushes FILE's bytes in blocks as a live source;\n"
        "  wall plays every FILE at once, one channel each, in one window split into a grid.\n"
        "options:\n"
        "  --plugin PATH        libplayplugin.so to load (default: ../plugin/ next to playhost,\n"
        "                       then the dynamic loader's search)\n"
        "  --speed N            -4..4: N times fast (N > 0) or slow (N < 0); 4 is 16x\n"
        "  --paused             pause as soon as it plays (commands go on from there)\n"
        "  --snap MODE          single, burst or frames\n"
        "  --snap-dir DIR       folder for snapshots (default .)\n"
        "  --snap-prefix NAME   file name prefix (default snap; wall: NAME-N for file N)\n"
        "  --snap-format F      jpeg (default) or bmp\n"
        "  --snap-count N       burst: pictures; frames: frames to capture (default 3)\n"
        "  --snap-interval MS   burst: milliseconds between pictures (default 200)\n"
        "  --snap-at N          start the snapshot job once N frames were shown (default 5)\n"
        "  --zoom X,Y,W,H       zoom to this region, in fractions of the picture; with a window\n"
        "                       the region fills it and a second window shows the whole picture\n"
        "  --frames N           stop after N frames were shown\n"
        "  --time MS            stop after MS milliseconds of played time\n"
        "  --block N            stream: bytes per block (default 4096)\n"
        "  --buffer N           stream: the play library's buffer size (default 1048576)\n"
        "  --realtime           stream: open mode 0 (real time) instead of 1 (file-like)\n"
        "display and sound:\n"
        "  --window WxH         play in a window of its own of this size (wall: 1280x720 unless\n"
        "                       given); without $DISPLAY it plays headless\n"
        "  --wid ID             play in an existing X11 window (decimal or 0x hex), as a host does\n"
        "  --headless           no window even with a display (wall)\n"
        "  --colour B,C,S,H     brightness, contrast, saturation, hue, each 0..255 (128 neutral)\n"
        "  --sound              play the sound (exclusive: wall plays the first file's)\n"
        "  --sound-shared       play the sound mixed with other channels' (wall: every file's)\n"
        "  --volume N           0..100\n"
        "  --osd                draw the played time on the picture (through the draw callback)\n"
        "output:\n"
        "  --json               one JSON object per line: progress, events, the result, errors\n"
        "  --quiet              no progress lines\n"
        "commands while it plays (lines on standard input; keys in playhost's window):\n"
        "  pause, resume        (space toggles)       fast, slow        (+ and -)\n"
        "  step, back           (. and , or arrows)   seek F (0..1)     (0-9: F = key/10)\n"
        "  frame N              frame number N        snap              (s) a single snapshot\n"
        "  quit                 (q or Escape, or closing the window)\n"
        "  Wall: a command goes to every channel.\n"
        "exit status:\n"
        "  0  played to the end, to a limit, or until quit\n"
        "  1  a call failed while playing, no frame was shown, or a snapshot failed\n"
        "  2  the command line was not understood\n"
        "  3  the plug-in cannot be loaded or lacks an export\n"
        "  4  a file cannot be read, or the plug-in cannot open it\n"
        "  5  the display cannot be reached, or the window was refused\n",
        to);
}

namespace {

// Declared apart from its definition because GCC accepts an attribute after the parameter list
// only on a declaration. With it the compiler checks the arguments against the format.
[[noreturn]] void bad_usage(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void bad_usage(const char* fmt, ...) {
    // The message is built first and printed last, so it ends up below the long usage text where
    // the user sees it.
    char message[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(message, sizeof message, fmt, ap);
    va_end(ap);
    usage(stderr);
    // The finished message may contain percent signs from the command line, so it is passed as an
    // argument and not as the format.
    fail(kExitUsage, "%s", message);
}

// Both bounds are inclusive. Callers cast the result to narrower types and rely on the range they
// pass to make it fit, as with INT_MAX for --snap-at.
long number(const char* opt, const char* text, long lo, long hi) {
    char* end = nullptr;
    // Cleared first because strtol only sets errno, to ERANGE when the text does not fit a long.
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    // The end pointer must have reached the end of the text, so "12x" is refused instead of being
    // read as 12.
    if (errno || !end || *end || v < lo || v > hi) {
        usage(stderr);
        fail(kExitUsage, "%s wants a whole number in %ld..%ld, not '%s'", opt, lo, hi, text);
    }
    return v;
}

// The extra %c catches trailing text: "640x480" converts 2 items and passes, "640x480px" converts
// 3 and "640" only 1, and both are refused. The numbers land directly in the options, which is
// harmless on failure because bad_usage does not return.
void window_size(const char* text, Options* o) {
    char tail = 0;
    if (std::sscanf(text, "%dx%d%c", &o->window_width, &o->window_height, &tail) != 2 ||
        o->window_width < 16 || o->window_height < 16 || o->window_width > 8192 || o->window_height > 8192)
        bad_usage("--window wants WIDTHxHEIGHT, each 16..8192, not '%s'", text);
}

}  // namespace

// Options and plain words may be mixed in any order, since the words are collected in rest and
// judged after the loop. When an option is repeated, the later value replaces the earlier one.
Options parse(int argc, char** argv) {
    Options o;
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Advances i, so the loop does not see the value as an argument of its own; it must run
        // just once per option. The next argument is taken whatever it looks like, which lets
        // "--speed -2" work.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) bad_usage("%s needs a value", a.c_str());
            return argv[++i];
        };
        if (a == "--plugin") o.plugin = value();
        else if (a == "--speed") o.speed = static_cast<int>(number("--speed", value(), -4, 4));
        else if (a == "--snap") {
            const std::string m = value();
            if (m == "single") o.snap = SnapMode::kSingle;
            else if (m == "burst") o.snap = SnapMode::kBurst;
            else if (m == "frames") o.snap = SnapMode::kFrames;
            else bad_usage("--snap wants single, burst or frames, not '%s'", m.c_str());
        } else if (a == "--snap-dir") o.snap_dir = value();
        else if (a == "--snap-prefix") o.snap_prefix = value();
        else if (a == "--snap-format") {
            const std::string f = value();
            if (f != "jpeg" && f != "bmp") bad_usage("--snap-format wants jpeg or bmp, not '%s'", f.c_str());
            // Assigned both ways, so a later "--snap-format jpeg" undoes an earlier bmp.
            o.snap_bmp = f == "bmp";
        } else if (a == "--snap-count") o.snap_count = static_cast<int>(number("--snap-count", value(), 1, 10000));
        else if (a == "--snap-interval")
            o.snap_interval = static_cast<unsigned>(number("--snap-interval", value(), 1, 3600000));
        else if (a == "--snap-at") o.snap_at_frame = static_cast<int>(number("--snap-at", value(), 1, INT_MAX));
        else if (a == "--zoom") {
            ZoomRect& z = o.zoom_rect;
            const char* text = value();
            // The region must have a size and lie within the picture: 0.5,0.5,0.5,0.5 just fits,
            // as both sums are 1, while 0.6,0,0.5,1 is refused because 0.6 + 0.5 exceeds 1.
            if (std::sscanf(text, "%f,%f,%f,%f", &z.x, &z.y, &z.width, &z.height) != 4 || z.x < 0 || z.y < 0 ||
                z.width <= 0 || z.height <= 0 || z.x + z.width > 1 || z.y + z.height > 1)
                bad_usage("--zoom wants X,Y,W,H fractions inside the picture, not '%s'", text);
            z.relative = 1;
            o.zoom = true;
        } else if (a == "--frames") o.frame_limit = number("--frames", value(), 1, LONG_MAX);
        else if (a == "--time") o.time_limit_ms = number("--time", value(), 1, LONG_MAX);
        else if (a == "--block") o.block = static_cast<size_t>(number("--block", value(), 1, 1 << 24));
        else if (a == "--buffer") o.buffer = static_cast<uint64_t>(number("--buffer", value(), 4096, 1 << 28));
        else if (a == "--realtime") o.stream_mode = 0;
        else if (a == "--quiet") o.quiet = true;
        else if (a == "--json") o.json = true;
        else if (a == "--paused") o.paused = true;
        else if (a == "--window") window_size(value(), &o);
        else if (a == "--wid") {
            const char* text = value();
            char* end = nullptr;
            errno = 0;
            // Base 0 lets the prefix choose: 0x means hex, a leading 0 octal and anything else
            // decimal, so "010" is window 8.
            const unsigned long id = std::strtoul(text, &end, 0);
            // 0 is refused because it stands for "no window" in the options. X resource ids leave
            // the top three bits of 32 clear, hence the upper bound, which also turns away "-1"
            // after strtoul has wrapped it to a huge value.
            if (errno || !end || *end || id == 0 || id > 0x1fffffffUL)
                bad_usage("--wid wants an X11 window id, not '%s'", text);
            o.wid = static_cast<uint32_t>(id);
        } else if (a == "--headless") o.headless = true;
        else if (a == "--colour" || a == "--color") {
            const char* text = value();
            int* v = o.colour_values;
            char tail = 0;
            // As with the window size, the %c makes a fifth item out of trailing text, so
            // "128,128,128,128x" is refused.
            if (std::sscanf(text, "%d,%d,%d,%d%c", &v[0], &v[1], &v[2], &v[3], &tail) != 4)
                bad_usage("--colour wants B,C,S,H, each 0..255, not '%s'", text);
            for (int k = 0; k < 4; ++k)
                if (v[k] < 0 || v[k] > 255) bad_usage("--colour wants B,C,S,H, each 0..255, not '%s'", text);
            // Set only once all four values have passed, so the flag implies that each is within
            // 0..255.
            o.colour = true;
        } else if (a == "--sound") o.sound = true;
        else if (a == "--sound-shared") o.sound_shared = true;
        else if (a == "--volume") o.volume = static_cast<int>(number("--volume", value(), 0, 100));
        else if (a == "--osd") o.osd = true;
        else if (a == "-h" || a == "--help") {
            // Takes effect when it is reached: a mistake earlier on the command line is reported
            // first, and later arguments are not looked at.
            usage(stdout);
            std::exit(kExitOk);
        } else if (!a.empty() && a[0] == '-') {
            // There is no "--" to end the options, so a file whose name starts with a dash has to
            // be given with a path, such as ./-clip.
            bad_usage("unknown option %s", a.c_str());
        } else rest.push_back(a);
    }
    // The test for an empty list comes first and guards rest[0]. After the check below, play and
    // stream have exactly one file and wall has at least one.
    const bool known = !rest.empty() && (rest[0] == "play" || rest[0] == "stream" || rest[0] == "wall");
    if (!known || rest.size() < 2 || (rest[0] != "wall" && rest.size() != 2))
        bad_usage("expected 'play FILE', 'stream FILE' or 'wall FILE...'");
    // A non-zero width here means --window was given, since window_size accepts nothing below 16.
    // Checks on pairs of options wait until the loop is over, so their order on the command line
    // does not matter.
    if (o.wid && o.window_width) bad_usage("--window and --wid exclude each other");
    if (o.sound && o.sound_shared) bad_usage("--sound and --sound-shared exclude each other");
    o.command = rest[0];
    o.files.assign(rest.begin() + 1, rest.end());
    // Only a wall gets a default size; play and stream keep width 0 unless --window was given.
    // --headless does not prevent the default, so a non-zero width alone does not mean that a
    // window is wanted.
    if (o.command == "wall" && o.window_width == 0 && o.wid == 0) {
        o.window_width = 1280;
        o.window_height = 720;
    }
    return o;
}

}  // namespace playhost
