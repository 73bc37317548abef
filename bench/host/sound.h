// The sound group's own parts, shared by its files: the figures of one player, the sink every
// player plays into, and where a player's part of a recording starts.
#ifndef HOST_BENCH_SOUND_H
#define HOST_BENCH_SOUND_H

#include <sys/types.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "host.h"
#include "pulse_sink.h"
#include "sound_capture.h"

namespace hb {
namespace sound {

using engine_test::Capture;
using engine_test::SteadyTime;

constexpr double kLevel = 32768.0 / 8;  // ffmpeg's sine source: 1/8 of full scale

struct Figures {
    double holes_per_min = NAN, clicks = NAN, hz = NAN, start_ms = NAN, resume_ms = NAN, seek_ms = NAN;
    double resume_picture_ms = NAN, seek_picture_ms = NAN, normal_ms = NAN, normal_picture_ms = NAN;
    double lip_mean = NAN, lip_max = NAN;
    // A live stream pushed in bursts (stream mode 0 for ours).
    double live_heard_s = NAN, live_holes_per_min = NAN, live_clicks = NAN, live_lag_ms = NAN,
           live_delay_median = NAN, live_delay_max = NAN;
};

struct Sink {
    bool paced = false;
    std::string dir;
    std::unique_ptr<engine_test::PulseSink> pulse;
    std::unique_ptr<Capture> shared;  // the null sink's recording, which every player plays into
    // The environment a player gets to reach the sink; file: where the disk driver writes.
    std::vector<std::string> env(const std::string& file) const {
        if (paced) return {"SDL_AUDIODRIVER=pulseaudio", "PULSE_SERVER=" + pulse->server()};
        return {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + file};
    }
};

// Where a player's part of a recording starts: a paced sink's shared recording is cut by
// time, a disk file from the size it had when the player started.
struct Mark {
    SteadyTime t;
    size_t disk_size;
};
inline Mark mark(const Capture& c) { return {Clock::now(), c.size()}; }

// The recording from `from` to `to`; first: the byte of the recording it starts at.
std::vector<int16_t> stretch(const Capture& c, bool paced, Mark from, SteadyTime to, size_t* first);
double ms_between(SteadyTime a, SteadyTime b);
void sleep_ms(int ms);
// A peer player under the sink's environment (and display); in: its standard input, or -1.
pid_t spawn_peer(const std::vector<std::string>& args, const std::vector<std::string>& env, int in = -1);

// The live rows: a transport stream pushed in bursts, to ours (stream mode 0) or to a peer's
// standard input.
void measure_live_ours(const Sink& sink, const Capture& c, Figures* f);
void measure_live_peer(const Sink& sink, const std::vector<std::string>& env, const std::string& file,
                       const std::vector<std::string>& args, Figures* f);

}  // namespace sound
}  // namespace hb

#endif
