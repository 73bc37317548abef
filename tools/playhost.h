// playhost's parts: the plug-in's exports as a host resolves them, output as text or JSON,
// the options, the commands a user gives while it plays, and its X11 windows.
#ifndef PLAYHOST_H
#define PLAYHOST_H

#include <playplugin.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace playhost {

// ---- exit codes (listed by --help) ---------------------------------------------------------

enum Exit {
    kExitOk = 0,          // played to the end, to a limit, or until quit
    kExitPlayFailed = 1,  // a call failed during play, nothing was shown, a snapshot failed
    kExitUsage = 2,       // the command line or a command was not understood
    kExitNoPlugin = 3,    // the plug-in cannot be loaded or lacks an export
    kExitCannotOpen = 4,  // the file cannot be read or the plug-in cannot open it
    kExitDisplay = 5      // the display cannot be reached or the window was refused
};

// ---- the plug-in's exports that a host needs -----------------------------------------------

#define PLAYHOST_EXPORTS(X)                                                                     \
    X(Init) X(Fini) X(GetPlayHandle) X(FreePlayHandle) X(GetLastError) X(SetStreamOpenMode)    \
    X(OpenStream) X(InputStreamData) X(OpenFile) X(Play) X(Stop) X(Pause) X(Fast) X(Slow)      \
    X(OneByOne) X(FileOneByOneBack) X(GetFilePlayPos) X(SetFilePlayPos) X(GetFileTime)        \
    X(GetFileTotalFrames) X(GetFilePlayedTime) X(GetFileCurrentFrame) X(SetFileCurrentFrame)   \
    X(GetCurrentFrameRate) X(GetPictureSize) X(SetColorParam) X(PlaySound) X(PlaySoundShare)   \
    X(StopSound) X(SetVolume) X(GetVolume) X(GetSoundStatus) X(SetFileEndCallback)             \
    X(SetDisPlayInfoCallback) X(SetDrawCallback) X(StartSnapShot) X(StopSnapShot)              \
    X(GetSourceBufferRemain) X(EnterDigitalZoom) X(LeaveDigitalZoom) X(SetDisplayZoom)       \
    X(GetBufferValue)

struct Plugin {
    void* module = nullptr;
#define PLAYHOST_SLOT(name) decltype(&Play_##name) name = nullptr;
    PLAYHOST_EXPORTS(PLAYHOST_SLOT)
#undef PLAYHOST_SLOT
};

// Loads the plug-in from `wanted`, or from ../plugin/ next to playhost and then the dynamic
// loader's search; fails (exits) when it or one of its exports is missing.
Plugin load_plugin(const std::string& wanted);

// ---- output --------------------------------------------------------------------------------

// One progress line or event: printed as the given text, or with --json as one JSON object
// {"type": TYPE, fields...} on one line. Lines from different threads never mix.
class Line {
public:
    explicit Line(const char* type);
    Line& add(const char* key, const std::string& value);
    Line& add(const char* key, const char* value) { return add(key, std::string(value ? value : "")); }
    Line& add(const char* key, double value);
    Line& add(const char* key, long long value);
    Line& add(const char* key, int value) { return add(key, static_cast<long long>(value)); }
    Line& add(const char* key, long value) { return add(key, static_cast<long long>(value)); }
    Line& add(const char* key, unsigned long long value) { return add(key, static_cast<long long>(value)); }
    Line& add(const char* key, bool value);
    // text: printf-style, a newline is added.
    void print(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

private:
    std::string json_;
};

void set_json(bool on);
bool json();
// Prints "playhost: MESSAGE" on stderr (and an error object with --json) and ends the
// process with `code`.
[[noreturn]] void fail(Exit code, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Prints "playhost: MESSAGE" on stderr; playing goes on.
void warn(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// ---- options -------------------------------------------------------------------------------

enum class SnapMode { kNone, kSingle, kBurst, kFrames };

struct Options {
    std::string command;             // play, stream or wall
    std::vector<std::string> files;  // one, except for wall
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
    bool json = false;
    bool paused = false;
    // Display: a window of its own (width > 0), a host's window (wid), or none.
    int window_width = 0;
    int window_height = 0;
    uint32_t wid = 0;
    bool headless = false;
    bool colour = false;
    int colour_values[4] = {128, 128, 128, 128};
    bool sound = false;
    bool sound_shared = false;
    int volume = -1;  // 0..100 when given
    bool osd = false;
};

void usage(std::FILE* to);
// Reads the command line; prints the usage and exits on anything it does not understand.
Options parse(int argc, char** argv);

// ---- commands while it plays ---------------------------------------------------------------

enum class CommandKind { kNone, kPause, kResume, kToggle, kFaster, kSlower, kStep, kBack, kSeek, kFrame, kSnap, kQuit };

struct Command {
    CommandKind kind = CommandKind::kNone;
    double fraction = 0;  // kSeek
    uint64_t frame = 0;   // kFrame
    std::string text;     // as given, for the report
};

// A line such as "pause", "seek 0.5", "frame 12"; false when it is not a command.
bool parse_command(const std::string& line, Command* out);
// A key pressed in the window, by its X keysym; kNone for a key without a command.
Command key_command(uint32_t keysym);

// Lines on standard input, read without blocking (called from the play loop).
class StdinLines {
public:
    StdinLines();
    int fd() const { return open_ ? 0 : -1; }
    // Reads what is there; appends whole lines.
    void read(std::vector<std::string>* lines);

private:
    bool open_ = false;
    std::string pending_;
};

// ---- X11 windows ---------------------------------------------------------------------------

class Display {
public:
    // Connects to $DISPLAY; nullptr when it is unset. Fails (exits) when it is set and the
    // server cannot be reached.
    static std::unique_ptr<Display> connect();
    ~Display();
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    // A top-level window of its own, mapped; its id.
    uint32_t open_window(int width, int height, const std::string& title);
    // `cells` child windows of `parent` in a grid that fills it and follows its size.
    std::vector<uint32_t> split(uint32_t parent, int cells);
    // The window's size; false when it is no window.
    bool size(uint32_t window, int* width, int* height);
    // Waits until the server has made everything asked so far, so another connection (the
    // engine's) finds the windows.
    void sync();
    int fd() const;
    // Handles what arrived: keys become commands, the window manager's close becomes quit.
    void poll_events(std::vector<Command>* commands);
    // The server went away or closed the connection.
    bool broken() const;
    // Windows inside `window` that playhost did not make: the engine's pictures.
    int foreign_children(uint32_t window);

private:
    explicit Display(void* connection);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// ---- on-screen display ---------------------------------------------------------------------

// The played time drawn on the picture from the draw callback, with cairo.
struct Osd {
    std::atomic<long long> stamp_ms{-1};  // the stamp of the frame just reported shown
    std::atomic<long> calls{0};
    std::atomic<long> drawn{0};  // calls that came with a drawing context
    // The cairo surface over the last context's pixels, kept while they stay the same.
    std::mutex mu;
    void* surface = nullptr;
    void* context = nullptr;
    const void* pixels = nullptr;
    ~Osd();
};
void osd_draw(int64_t reserved, void* drawing_context, void* user);

// ---- channels ------------------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

// One file played on one plug-in channel. The callbacks write only the atomics; everything
// else belongs to the main thread.
struct Channel {
    int index = 0;
    std::string file;
    std::string snap_prefix;
    PLAY_HANDLE h = nullptr;
    uint32_t window = 0;       // where it plays; 0 headless
    uint32_t zoom_window = 0;  // the whole picture while zoomed; 0 none
    bool streaming = false;
    bool named = false;  // a wall's: its lines carry its number

    std::atomic<long> frames{0};
    std::atomic<bool> ended{false};
    std::atomic<int> snapshots{0};
    std::atomic<int> snapshot_failures{0};
    std::atomic<int> snap_expected{0};
    std::atomic<int> last_width{0};
    std::atomic<int> last_height{0};
    std::atomic<long long> anchor_ms{0};  // steady clock minus the first frame's stamp
    std::atomic<long> late{0};
    Osd osd;

    bool zoomed = false;
    bool snap_started = false;
    bool snap_stopped = false;
    bool paused = false;
    bool finished = false;  // at its end or limit: its figures are final
    bool end_reported = false;
    bool commanded = false;  // a command changed its pace: its late count means nothing
    std::string reason = "end of file";
    long final_frames = 0;
    long first_frames = -1;  // frames counted when the first was seen, for the rate
    Clock::time_point started{}, first_at{}, finished_at{}, ended_at{};

    // Frames shown; a file's position counts too, since a frame-mode snapshot job keeps the
    // display reports to itself.
    long shown(const Plugin& p) const;
    bool snaps_pending() const;
};

// The display report goes in before the source opens; file end, and draw with --osd, need
// the open source.
void register_display(const Plugin& p, Channel& ch);
void register_callbacks(const Plugin& p, Channel& ch, bool osd);
// One turn of the play loop for a channel: zoom and snapshots when due, its progress line,
// its end and limits.
void tend(const Plugin& p, const Options& o, Channel& ch, Clock::time_point now, bool progress_due);
// Runs a command on the channel and reports it; false for quit.
bool run_command(const Plugin& p, const Options& o, Channel& ch, const Command& cmd);
// Starts the options' snapshot job, or a single shot for the snap command.
int32_t start_snapshot(const Plugin& p, const Options& o, Channel& ch, SnapMode mode);

}  // namespace playhost

#endif
