// The host side of the host-level benchmark: the plug-in loaded as a host loads it, its
// exports looked up by name, clips made with the ffmpeg command line, and the figures printed
// as rows of "case  ours  reference  ratio".
#ifndef HOST_BENCH_HOST_H
#define HOST_BENCH_HOST_H

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "playplugin.h"

namespace hb {

#define HB_EXPORTS(X)                                                                              \
    X(GetPlayHandle) X(FreePlayHandle) X(OpenFile) X(Play) X(Stop) X(Pause) X(Fast)                 \
    X(GetFilePlayPos) X(GetLastError) X(SetDisPlayInfoCallback) X(SetFileEndCallback) X(OpenStream) \
    X(InputStreamData) X(SetStreamOpenMode) X(SetFileCurrentFrame) X(GetFileTotalFrames)            \
    X(GetSourceBufferRemain) X(SetFilePlayPos) X(PlaySound) X(StopSound) X(SetVolume)               \
    X(GetFilePlayedTime) X(Slow) X(GetBufferValue)

struct Plugin {
#define HB_MEMBER(name) decltype(&::Play_##name) name = nullptr;
    HB_EXPORTS(HB_MEMBER)
#undef HB_MEMBER
};
// The plug-in, loaded at the first call; exits the program when it cannot be.
const Plugin& plugin();
// The engine the plug-in loaded (its picture conversions are what frame capture calls).
void* engine_library();

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t);
double cpu_seconds();         // this process, user + system
double rss_mb();              // this process, resident now
// Of it, the pages of mapped files: libraries' code and data, read once by a process that
// uses them, shared with other processes and taken back by the kernel when it needs them.
double file_rss_mb();
// With HOST_BENCH_SMAPS=DIR: this process's /proc/self/smaps as DIR/label.smaps and glibc's
// malloc_info (every heap arena, its free chunks and size) as DIR/label.minfo.
void save_smaps(const std::string& label);
double median(std::vector<double> v);
double percentile(std::vector<double> v, double p);

// The end of a play, waited for without polling: the waiting thread's wake-ups would count
// in this process's CPU time, which is the figure.
class EndSignal {
public:
    // A file-end callback for the plug-in, with the signal as its user value.
    static void on_end(int64_t, void* user);
    // True when the end came within seconds.
    bool wait(double seconds);

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool ended_ = false;
};

// A clip of the benchmark, made once into the clip folder.
struct ClipRecipe {
    const char* name;     // file name: its extension picks the container
    int width, height, seconds;
    const char* codec;    // ffmpeg encoder options
};
std::string clip(const ClipRecipe& recipe);
std::string clip_dir();
// The I420 bytes of one frame as ffmpeg decodes it.
std::vector<uint8_t> ffmpeg_frame(const std::string& path, int number);
std::vector<char> file_bytes(const std::string& path);
// CPU seconds of this process for decoding every video frame of path with FFmpeg in-process.
double ffmpeg_decode_cpu(const std::string& path, int threads, int* frames);

// A child process (args[0] looked up in PATH) with this process's standard streams.
pid_t spawn(const std::vector<std::string>& args);
// Waits for the child: its CPU seconds, user + system, from wait4; -1 when it failed.
double wait_cpu(pid_t child);

// A clip pushed as a live source: where each packet ends in the file and when it is due (from
// ffprobe: the latest timestamp of the packets so far), and the pushing on that schedule.
struct PushPoint {
    size_t end;     // bytes up to here may go
    double due_ms;  // from the first packet
};
// streams: ffprobe's stream specifier ("v:0": the video's packets; "": every packet).
std::vector<PushPoint> push_schedule(const std::string& path, size_t file_size, const std::string& streams = "v:0");
// Pushes bytes on schedule from t0; push(data, n) -> false when the receiver is full.
void push_on_schedule(const std::vector<char>& bytes, const std::vector<PushPoint>& schedule, Clock::time_point t0,
                      const std::function<bool(const char*, size_t)>& push);

// One row of output: a figure of ours against its reference, same units.
void row(const std::string& group, const std::string& name, double ours, double reference,
         const char* unit);
// A figure and its reference measured in turn, round after round, so that both see the
// machine's drift alike: the row is their medians and the median of the per-round ratios.
struct Rounds {
    std::vector<double> ours, reference;
    void add(double o, double r) {
        ours.push_back(o);
        reference.push_back(r);
    }
};
void row(const std::string& group, const std::string& name, const Rounds& rounds, const char* unit);
// A figure without a reference (a count, a distribution point).
void fact(const std::string& group, const std::string& name, double value, const char* unit);

// The groups of cases, each a table of rows in its own file.
void run_getters();
void run_snapshots();
void run_decode(int rounds);
void run_realtime(int rounds);
void run_live();
void run_seek();
void run_channels(const std::vector<int>& counts, int seconds);
void run_channels_1080p(int seconds);
// sink: "disk" (SDL's disk driver) or "pulse" (a PulseAudio null sink of its own); its table
// goes to $HOST_BENCH_OUT/sound.tsv.
void run_sound(const std::string& sink, bool live_only);
void run_recordings();
void run_recordings_rss(bool plain, int seconds);

}  // namespace hb

#endif
