// The host side of the host-level benchmark: the plug-in loaded as a host loads it, its
// exports looked up by name, clips made with the ffmpeg command line, and the figures printed
// as rows of "case  ours  reference  ratio".
#ifndef HOST_BENCH_HOST_H
#define HOST_BENCH_HOST_H

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "playplugin.h"

namespace hb {

#define HB_EXPORTS(X)                                                                              \
    X(GetPlayHandle) X(FreePlayHandle) X(OpenFile) X(Play) X(Stop) X(Pause) X(Fast)                 \
    X(GetFilePlayPos) X(GetLastError) X(SetDisPlayInfoCallback) X(SetFileEndCallback) X(OpenStream) \
    X(InputStreamData) X(SetStreamOpenMode) X(SetFileCurrentFrame) X(GetFileTotalFrames)            \
    X(GetSourceBufferRemain) X(SetFilePlayPos)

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
double median(std::vector<double> v);
double percentile(std::vector<double> v, double p);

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

// One row of output: a figure of ours against its reference, same units.
void row(const std::string& group, const std::string& name, double ours, double reference,
         const char* unit);
// A figure without a reference (a count, a distribution point).
void fact(const std::string& group, const std::string& name, double value, const char* unit);

// The groups of cases, each a table of rows in its own file.
void run_getters();
void run_snapshots();
void run_decode();
void run_live();
void run_seek();
void run_channels(const std::vector<int>& counts, int seconds);

}  // namespace hb

#endif
