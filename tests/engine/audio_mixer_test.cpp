// The mixer as a unit: its rings, heard flags, volume and clipping, sample for sample; its
// fades at every cut; following a device's clock that runs fast or slow.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <cmath>
#include <thread>
#include <vector>

#include "src/audio_out/audio_mixer.h"
#include "tone.h"

using playsdk::AudioMixer;
using playsdk::MixerChannel;

namespace {
// Allocations through operator new while counting is on (see SteadyStateAllocatesNothing).
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
}  // namespace

// The replacement pair of the new below: GCC cannot tell and takes free for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(size_t size) {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

constexpr int kRate = MixerChannel::kRate;

// frames stereo frames, every one (left, right).
std::vector<int16_t> constant(int frames, int16_t left, int16_t right) {
    std::vector<int16_t> v(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        v[2 * i] = left;
        v[2 * i + 1] = right;
    }
    return v;
}

std::vector<int16_t> mix(AudioMixer& mixer, int frames) {
    std::vector<int16_t> out(static_cast<size_t>(frames) * 2, 12345);  // mix must overwrite it
    mixer.mix(out.data(), frames);
    return out;
}

// A mixer that cuts instead of fading, for the cases that check every sample as it was queued.
struct CutMixer : AudioMixer {
    explicit CutMixer(int ring_frames = kDefaultRingFrames) : AudioMixer(ring_frames, 512, 0) {}
};

void queue(MixerChannel& ch, const std::vector<int16_t>& stereo) {
    ASSERT_EQ(ch.queue(stereo.data(), static_cast<int>(stereo.size() / 2), 2, kRate),
              static_cast<int>(stereo.size() / 2));
}

}  // namespace

// Which ports are heard: per case the heard flags, the output is the sum of the heard ports'
// own constant (port p plays left 100 * (p + 1), right -10 * (p + 1)).
TEST(AudioMixer, HeardPortsAreMixed) {
    struct Case {
        const char* name;
        int32_t exclusive;
        std::vector<int32_t> shared;
        std::vector<int32_t> heard;
    } cases[] = {
        {"nothing on", -1, {}, {}},
        {"exclusive 1", 1, {}, {1}},
        {"shared 0 and 2", -1, {0, 2}, {0, 2}},
        {"exclusive 2 with shared 0", 2, {0}, {0, 2}},
        {"shared every port", -1, {0, 1, 2}, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CutMixer mixer;
        std::vector<std::unique_ptr<MixerChannel>> channels;
        for (int32_t p = 0; p < 3; ++p) {
            channels.push_back(mixer.open(p));
            ASSERT_TRUE(channels.back());
            queue(*channels.back(), constant(300, static_cast<int16_t>(100 * (p + 1)),
                                             static_cast<int16_t>(-10 * (p + 1))));
        }
        mixer.set_exclusive(c.exclusive);
        for (int32_t p : c.shared) ASSERT_TRUE(mixer.set_shared(p, true));
        int16_t left = 0, right = 0;
        for (int32_t p : c.heard) {
            left = static_cast<int16_t>(left + 100 * (p + 1));
            right = static_cast<int16_t>(right - 10 * (p + 1));
        }
        for (int32_t p = 0; p < 3; ++p) {
            const bool heard = std::find(c.heard.begin(), c.heard.end(), p) != c.heard.end();
            EXPECT_EQ(mixer.heard(p), heard) << "port " << p;
        }
        EXPECT_EQ(mix(mixer, 300), constant(300, left, right));
        // Everything was either played or dropped as unheard.
        for (auto& ch : channels) EXPECT_EQ(ch->queued_frames(), 0);
    }
}

TEST(AudioMixer, ExclusiveSoundMovesFromPortToPort) {
    CutMixer mixer;
    auto a = mixer.open(0);
    auto b = mixer.open(1);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(mixer.set_exclusive(0), -1);
    queue(*a, constant(100, 1000, 1000));
    queue(*b, constant(100, 2000, 2000));
    EXPECT_EQ(mix(mixer, 100), constant(100, 1000, 1000));
    EXPECT_EQ(mixer.set_exclusive(1), 0);
    EXPECT_FALSE(mixer.heard(0));
    queue(*a, constant(100, 1000, 1000));
    // Port 1's block waited unheard while port 0 played: it was dropped then, so only what is
    // queued from now on is heard.
    EXPECT_EQ(mix(mixer, 100), constant(100, 0, 0));
    queue(*b, constant(100, 2000, 2000));
    EXPECT_EQ(mix(mixer, 100), constant(100, 2000, 2000));
    // Releasing another port leaves the exclusive one; releasing it turns it off.
    mixer.set_shared(0, true);
    mixer.release(0);
    EXPECT_FALSE(mixer.heard(0));
    EXPECT_TRUE(mixer.heard(1));
    mixer.release(1);
    EXPECT_FALSE(mixer.heard(1));
    EXPECT_EQ(mixer.set_exclusive(1), -1);
    EXPECT_EQ(mixer.set_exclusive(-1), 1);
    EXPECT_FALSE(mixer.heard(1));
    EXPECT_FALSE(mixer.set_shared(512, true));
    EXPECT_FALSE(mixer.set_shared(-1, true));
}

// Volume scales every sample, rounded to the nearest; 0xFFFF leaves it as it is.
TEST(AudioMixer, VolumeScalesSamples) {
    const std::vector<int16_t> in = {-32768, -1000, -1, 0, 1, 999, 32767};
    struct Case {
        uint16_t volume;
        std::vector<int16_t> out;
    } cases[] = {
        {0xFFFF, {-32768, -1000, -1, 0, 1, 999, 32767}},
        {0x8000, {-16384, -500, -1, 0, 1, 500, 16384}},
        {0x4000, {-8192, -250, 0, 0, 0, 250, 8192}},
        {0x0001, {0, 0, 0, 0, 0, 0, 0}},
        {0x0002, {-1, 0, 0, 0, 0, 0, 1}},
        {0, {0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.volume);
        CutMixer mixer;
        auto ch = mixer.open(7);
        ASSERT_TRUE(ch);
        mixer.set_exclusive(7);
        ch->set_volume(c.volume);
        EXPECT_EQ(ch->volume(), c.volume);
        std::vector<int16_t> block;
        for (int16_t s : in) block.insert(block.end(), {s, s});
        queue(*ch, block);
        const std::vector<int16_t> out = mix(mixer, static_cast<int>(in.size()));
        for (size_t i = 0; i < in.size(); ++i) {
            EXPECT_EQ(out[2 * i], c.out[i]) << "sample " << in[i];
            EXPECT_EQ(out[2 * i + 1], c.out[i]) << "sample " << in[i];
        }
    }
}

// Shared ports add up; the sum is clipped to 16 bits, each port's volume applied first.
TEST(AudioMixer, SharedSumIsClipped) {
    struct Case {
        int16_t a, b;
        uint16_t volume_a;
        int16_t out;
    } cases[] = {
        {20000, 20000, 0xFFFF, 32767},
        {-20000, -20000, 0xFFFF, -32768},
        {32767, 32767, 0xFFFF, 32767},
        {20000, 20000, 0x8000, 30000},
        {20000, -20000, 0xFFFF, 0},
        {-32768, 1, 0xFFFF, -32767},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " + " << c.b);
        CutMixer mixer;
        auto a = mixer.open(3);
        auto b = mixer.open(4);
        ASSERT_TRUE(a && b);
        mixer.set_shared(3, true);
        mixer.set_shared(4, true);
        a->set_volume(c.volume_a);
        queue(*a, constant(64, c.a, c.b));
        queue(*b, constant(64, c.b, c.a));
        EXPECT_EQ(mix(mixer, 64), constant(64, c.out, c.out));
    }
}

TEST(AudioMixer, FlushPauseAndShortRing) {
    CutMixer mixer;
    auto ch = mixer.open(0);
    ASSERT_TRUE(ch);
    mixer.set_exclusive(0);

    queue(*ch, constant(500, 700, 700));
    EXPECT_EQ(ch->queued_frames(), 500);
    ch->flush();
    EXPECT_EQ(ch->queued_frames(), 0);
    EXPECT_EQ(mix(mixer, 500), constant(500, 0, 0));
    // After a flush what is queued plays again.
    queue(*ch, constant(200, 800, 800));
    EXPECT_EQ(mix(mixer, 200), constant(200, 800, 800));

    // Paused: silent, the ring kept.
    queue(*ch, constant(100, 900, 900));
    ch->set_paused(true);
    EXPECT_EQ(mix(mixer, 100), constant(100, 0, 0));
    EXPECT_EQ(ch->queued_frames(), 100);
    ch->set_paused(false);
    // Running short: the rest is silence.
    std::vector<int16_t> expect = constant(100, 900, 900);
    const std::vector<int16_t> silence = constant(50, 0, 0);
    expect.insert(expect.end(), silence.begin(), silence.end());
    EXPECT_EQ(mix(mixer, 150), expect);

    // A flush while paused drops the ring too.
    queue(*ch, constant(100, 900, 900));
    ch->set_paused(true);
    ch->flush();
    ch->set_paused(false);
    EXPECT_EQ(mix(mixer, 100), constant(100, 0, 0));

    // A closed channel is no longer mixed.
    queue(*ch, constant(100, 900, 900));
    ch.reset();
    EXPECT_EQ(mix(mixer, 100), constant(100, 0, 0));
}

// A small ring: what does not fit is dropped, and the ring wraps around exactly.
TEST(AudioMixer, RingKeepsOrderAcrossItsEnd) {
    CutMixer mixer(8);
    auto ch = mixer.open(0);
    ASSERT_TRUE(ch);
    mixer.set_exclusive(0);
    EXPECT_EQ(ch->capacity_frames(), 8);
    std::vector<int16_t> ramp;
    for (int16_t i = 1; i <= 16; ++i) ramp.insert(ramp.end(), {i, static_cast<int16_t>(-i)});
    EXPECT_EQ(ch->queue(ramp.data(), 6, 2, kRate), 6);
    std::vector<int16_t> out = mix(mixer, 4);
    EXPECT_EQ(out, std::vector<int16_t>(ramp.begin(), ramp.begin() + 8));
    // Frames 5 and 6 wait: of frames 7..14 offered, 7..12 fit.
    EXPECT_EQ(ch->queue(ramp.data() + 12, 8, 2, kRate), 6);
    EXPECT_EQ(ch->queued_frames(), 8);
    EXPECT_EQ(ch->queue(ramp.data(), 1, 2, kRate), 0);
    out = mix(mixer, 8);
    EXPECT_EQ(out, std::vector<int16_t>(ramp.begin() + 8, ramp.begin() + 24));
}

// Blocks in other formats are converted: the tone keeps its pitch and level, a mono source is
// heard on both sides, and about rate ratio times the frames reach the ring.
TEST(AudioMixer, ConvertsOtherFormats) {
    struct Case {
        int channels;
        int rate;
        double hz;
    } cases[] = {
        {1, 8000, 440}, {1, 16000, 1000}, {2, 44100, 1000}, {1, 48000, 440}, {6, 48000, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels at " << c.rate);
        AudioMixer mixer(kRate);  // one second
        auto ch = mixer.open(0);
        ASSERT_TRUE(ch);
        mixer.set_exclusive(0);
        // Half a second in blocks of 20 ms, amplitude 10000 on every channel.
        const int block = c.rate / 50;
        std::vector<int16_t> pcm(static_cast<size_t>(block) * c.channels);
        int queued = 0;
        for (int b = 0; b < 25; ++b) {
            for (int i = 0; i < block; ++i)
                for (int k = 0; k < c.channels; ++k)
                    pcm[static_cast<size_t>(i) * c.channels + k] = static_cast<int16_t>(
                        std::lround(10000 * std::sin(2 * M_PI * c.hz * (b * block + i) / c.rate)));
            queued += ch->queue(pcm.data(), block, c.channels, c.rate);
        }
        EXPECT_NEAR(queued, kRate / 2, kRate / 100);
        const std::vector<int16_t> out = mix(mixer, queued);
        // Past the converter's start-up.
        const int16_t* steady = out.data() + 2 * 960;
        const size_t frames = static_cast<size_t>(queued - 960);
        for (int side = 0; side < 2; ++side) {
            const double level = tone::level(steady, frames, 2, side, kRate, c.hz);
            // Five channels and more are mixed down to two: each side gets a share of several.
            if (c.channels <= 2) EXPECT_NEAR(level, 10000, 300) << "side " << side;
            else EXPECT_GT(level, 3000) << "side " << side;
            EXPECT_LT(tone::level(steady, frames, 2, side, kRate, c.hz * 1.5), 100);
        }
    }
}

// Once every channel has seen its largest block, queueing (converted or not) and mixing
// allocate nothing: the mix runs on the device's thread every 21 ms. So too while following a
// device's clock (a pull every 21 ms, 1 % fast), where every block is resampled.
TEST(AudioMixer, SteadyStateAllocatesNothing) {
    for (bool follow : {false, true}) {
        SCOPED_TRACE(follow ? "following a device" : "no device");
        AudioMixer mixer;
        auto direct = mixer.open(0);
        auto converted = mixer.open(1);
        ASSERT_TRUE(direct && converted);
        mixer.set_shared(0, true);
        mixer.set_shared(1, true);
        const std::vector<int16_t> stereo = constant(1024, 1000, -1000);
        const std::vector<int16_t> mono(160, 500);  // 20 ms of G.711's 8 kHz
        std::vector<int16_t> out(2 * 1024);
        int64_t now = 0;
        auto round = [&] {
            direct->queue(stereo.data(), 1024, 2, kRate);
            converted->queue(mono.data(), 160, 1, 8000);
            if (follow) mixer.mix(out.data(), 1024, now += 1024 * 1'000'000'000LL / (kRate * 101 / 100));
            else mixer.mix(out.data(), 1024);
        };
        // Past the device clock's first measurement.
        for (int i = 0; i < 100; ++i) round();
        EXPECT_EQ(mixer.following(), follow);
        g_allocations = 0;
        g_counting = true;
        for (int i = 0; i < 200; ++i) round();
        g_counting = false;
        EXPECT_EQ(g_allocations.load(), 0);
    }
}

// One thread queues and flushes while another mixes: every frame that comes out is one that
// went in, in order (a counter, left and right negated), never torn or repeated.
TEST(AudioMixer, ProducerAndMixerOnTwoThreads) {
    // Flushes often: a ring that takes the frames a flush dropped for free room while the
    // mixer still reads them shows up as a step back.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        CutMixer mixer(480);
        auto ch = mixer.open(0);
        ASSERT_TRUE(ch);
        mixer.set_exclusive(0);
        std::atomic<bool> done{false};
        std::thread producer([&] {
            std::vector<int16_t> block(2 * 64);
            int16_t next = 1;
            for (int b = 0; b < 4000; ++b) {
                for (int i = 0; i < 64; ++i) {
                    block[2 * i] = next;
                    block[2 * i + 1] = static_cast<int16_t>(-next);
                    next = static_cast<int16_t>(next == 30000 ? 1 : next + 1);
                }
                // What does not fit now goes in once the mixer made room.
                for (int in = 0; in < 64; std::this_thread::yield())
                    in += ch->queue(block.data() + 2 * in, 64 - in, 2, kRate);
                if (b % 5 == 0) ch->flush();
            }
            done = true;
        });
        std::vector<int16_t> out(2 * 100);
        long heard = 0;
        int16_t last = 0;
        bool in_order = true;
        for (bool more = true; more;) {
            more = !done.load();  // one more round after the producer ended
            // The producer needs a core too: a machine of two may have only one for both.
            std::this_thread::yield();
            mixer.mix(out.data(), 100);
            for (int i = 0; i < 100 && in_order; ++i) {
                const int16_t l = out[2 * i], r = out[2 * i + 1];
                if (l == 0) continue;
                // Later than the last one heard, allowing for the counter's wrap.
                in_order = r == -l && (l > last || (last - l) > 20000);
                EXPECT_TRUE(in_order) << l << ", " << r << " after " << last;
                last = l;
                ++heard;
            }
        }
        producer.join();
        EXPECT_GT(heard, 4000 * 64 / 10);
    }
}

namespace {

// A 1 kHz tone at amplitude 10000 handed on as a device drains it, as a port's presenter does.
struct Tone {
    static constexpr double kLevel = 10000;
    static constexpr double kW = 2 * M_PI * 1000 / kRate;
    double phase = 0;
    bool feeding = true;
    std::vector<int16_t> block = std::vector<int16_t>(2 * 256);

    void top_up(MixerChannel& ch) {
        while (feeding && ch.queued_frames() < 1024) {
            for (int i = 0; i < 256; ++i, phase += kW)
                block[2 * i] = block[2 * i + 1] = static_cast<int16_t>(std::lround(kLevel * std::sin(phase)));
            ch.queue(block.data(), 256, 2, kRate);
        }
    }
};

// The largest distance of a sample from the sine predictor 2cos(w)x[n-1] - x[n-2], on the left.
double worst_click(const std::vector<int16_t>& pcm, double w) {
    double worst = 0;
    for (size_t n = 2; n < pcm.size() / 2; ++n)
        worst = std::max(worst, std::abs(pcm[2 * n] - 2 * std::cos(w) * pcm[2 * n - 2] + pcm[2 * n - 4]));
    return worst;
}

}  // namespace

// Every cut fades, applied by the mix after the call: no sample leaves the sine predictor by
// more than a fade's step (a cut is a jump of up to the whole level), what a cut silences is
// silent within 5 ms, and what it brings back is at its level again.
TEST(AudioMixer, CutsFade) {
    struct Case {
        const char* name;
        void (*cut)(AudioMixer&, MixerChannel&, Tone&);
        void (*back)(AudioMixer&, MixerChannel&, Tone&);
        double between, after;  // levels as fractions of the tone's
        int lag = 0;            // frames the cut takes to come: what the ring still held
    } cases[] = {
        {"stop", [](AudioMixer&, MixerChannel& ch, Tone& t) { t.feeding = false, ch.flush(); },
         [](AudioMixer&, MixerChannel&, Tone&) {}, 0, 0},
        {"seek: flushed, the tone goes on elsewhere",
         [](AudioMixer&, MixerChannel& ch, Tone& t) { ch.flush(), t.phase += 2; },
         [](AudioMixer&, MixerChannel&, Tone&) {}, 1, 1},
        {"pause and resume", [](AudioMixer&, MixerChannel& ch, Tone&) { ch.set_paused(true); },
         [](AudioMixer&, MixerChannel& ch, Tone&) { ch.set_paused(false); }, 0, 1},
        {"paused and flushed, then played on",
         [](AudioMixer&, MixerChannel& ch, Tone& t) { ch.set_paused(true), ch.flush(), t.feeding = false; },
         [](AudioMixer&, MixerChannel& ch, Tone& t) { ch.set_paused(false), t.feeding = true; }, 0, 1},
        {"sound off and on", [](AudioMixer& m, MixerChannel&, Tone&) { m.set_exclusive(-1); },
         [](AudioMixer& m, MixerChannel&, Tone&) { m.set_exclusive(0); }, 0, 1},
        {"volume down and up", [](AudioMixer&, MixerChannel& ch, Tone&) { ch.set_volume(0x2000); },
         [](AudioMixer&, MixerChannel& ch, Tone&) { ch.set_volume(0xFFFF); }, 0.125, 1},
        {"runs dry, then more comes", [](AudioMixer&, MixerChannel&, Tone& t) { t.feeding = false; },
         [](AudioMixer&, MixerChannel&, Tone& t) { t.feeding = true; }, 0, 1, 1280},
        {"volume to zero and back", [](AudioMixer&, MixerChannel& ch, Tone&) { ch.set_volume(0); },
         [](AudioMixer&, MixerChannel& ch, Tone&) { ch.set_volume(0xFFFF); }, 0, 1},
    };
    constexpr int kPull = 256;
    constexpr int kCut = 40 * kPull, kBack = 80 * kPull, kEnd = 120 * kPull;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioMixer mixer;
        auto ch = mixer.open(0);
        ASSERT_TRUE(ch);
        mixer.set_exclusive(0);
        Tone tone;
        std::vector<int16_t> pcm;
        for (int at = 0; at < kEnd; at += kPull) {
            if (at == kCut) c.cut(mixer, *ch, tone);
            if (at == kBack) c.back(mixer, *ch, tone);
            tone.top_up(*ch);
            const std::vector<int16_t> out = mix(mixer, kPull);
            pcm.insert(pcm.end(), out.begin(), out.end());
        }
        // A 5 ms ramp changes the gain by 1/240 a frame; where two meet (out, then in) by twice
        // that; and three rounded samples.
        EXPECT_LT(worst_click(pcm, Tone::kW), 2 * Tone::kLevel / AudioMixer::kFadeFrames + 2);
        auto level = [&](int from, int to) {
            return tone::level(pcm.data() + 2 * from, static_cast<size_t>(to - from), 2, 0, kRate, 1000) /
                   Tone::kLevel;
        };
        // The ring started with a fade in, and is at its level from 5 ms on.
        EXPECT_NEAR(std::abs(pcm[0]), 0, Tone::kLevel / 200);
        EXPECT_NEAR(level(AudioMixer::kFadeFrames, kCut), 1, 0.01);
        // Changed within 5 ms of the cut (a seek: 5 ms out, 5 ms in).
        const int cut = kCut + c.lag;
        EXPECT_NEAR(level(cut + 2 * AudioMixer::kFadeFrames, kBack), c.between, 0.01);
        EXPECT_NEAR(level(kBack + AudioMixer::kFadeFrames, kEnd), c.after, 0.01);
        if (c.between == 0) {
            const auto from = pcm.begin() + 2 * (cut + AudioMixer::kFadeFrames);
            EXPECT_EQ(*std::max_element(from, pcm.begin() + 2 * kBack), 0);
            // A ramp, not a step: still heard in the fade's first half.
            if (c.lag == 0) {
                EXPECT_GT(level(kCut, kCut + AudioMixer::kFadeFrames / 2), 0.3);
            }
        }
    }
}

// A port that hands a few frames short of every pull (its decoding behind, after a speed
// change): the ring runs dry once and starts again only with a pull and a fade in hand, so the
// sound stops now and then, not at every pull.
TEST(AudioMixer, RunningShortStartsAgainWithAPullInHand) {
    AudioMixer mixer;
    auto ch = mixer.open(0);
    ASSERT_TRUE(ch);
    mixer.set_exclusive(0);
    const std::vector<int16_t> block = constant(1020, 3000, 3000);
    int short_pulls = 0;
    for (int pull = 0; pull < 600; ++pull) {
        ASSERT_EQ(ch->queue(block.data(), 1020, 2, kRate), 1020);
        short_pulls += mix(mixer, 1024)[2 * 1023] == 0;
    }
    // 4 frames short a pull: what the ring held when it started lasts some 250 pulls.
    EXPECT_GE(short_pulls, 2);
    EXPECT_LE(short_pulls, 6);
}
