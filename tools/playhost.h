// playhost's parts: the plug-in's exports as a host resolves them, output, and the options.
#ifndef PLAYHOST_H
#define PLAYHOST_H

#include <playplugin.h>

#include <cstdint>
#include <string>

namespace playhost {

// ---- the plug-in's exports that a host needs -----------------------------------------------

#define PLAYHOST_EXPORTS(X)                                                                     \
    X(Init) X(Fini) X(GetPlayHandle) X(FreePlayHandle) X(GetLastError) X(SetStreamOpenMode)    \
    X(OpenStream) X(InputStreamData) X(OpenFile) X(Play) X(Stop) X(Fast) X(Slow)               \
    X(GetFilePlayPos) X(GetFileTime) X(GetFileTotalFrames) X(GetFilePlayedTime)                \
    X(GetFileCurrentFrame) X(GetPictureSize) X(SetFileEndCallback) X(SetDisPlayInfoCallback)   \
    X(StartSnapShot) X(StopSnapShot) X(GetSourceBufferRemain) X(EnterDigitalZoom)              \
    X(LeaveDigitalZoom) X(SetDisplayZoom)

struct Plugin {
    void* module = nullptr;
#define PLAYHOST_SLOT(name) decltype(&Play_##name) name = nullptr;
    PLAYHOST_EXPORTS(PLAYHOST_SLOT)
#undef PLAYHOST_SLOT
};

// Loads the plug-in from `wanted`, or from ../plugin/ next to playhost and then the dynamic
// loader's search; fails (exits) when it or one of its exports is missing.
Plugin load_plugin(const std::string& wanted);

// Output: whole lines, one thread at a time.
void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Prints "playhost: MESSAGE" on stderr and ends the process with status 1.
[[noreturn]] void fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// ---- options -------------------------------------------------------------------------------

enum class SnapMode { kNone, kSingle, kBurst, kFrames };

struct Options {
    std::string command;
    std::string file;
    std::string plugin;
    int speed = 0;  // Fast steps when positive, Slow steps when negative
    SnapMode snap = SnapMode::kNone;
    std::string snap_dir = ".";
    std::string snap_prefix = "snap";
    bool snap_bmp = false;
    int snap_count = 3;
    unsigned snap_interval = 200;
    int snap_at_frame = 5;
    bool zoom = false;
    ZoomRect zoom_rect{};
    long frame_limit = -1;
    long time_limit_ms = -1;
    size_t block = 4096;
    uint64_t buffer = 1 << 20;
    int stream_mode = 1;
    bool quiet = false;
};

void usage();
// Reads the command line; prints the usage and exits on anything it does not understand.
Options parse(int argc, char** argv);

}  // namespace playhost

#endif
