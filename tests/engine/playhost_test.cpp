// playhost as a user and a script drive it without a display: commands on standard input,
// --json lines, sound, colour and the OSD headless, a headless wall.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "engine_test_util.h"
#include "playhost_child.h"

using namespace enginetest;

namespace {

using namespace playhosttest;

// Child puts this in front of "exec" in its shell command, hence the closing semicolon. Clearing
// DISPLAY keeps the tests off a desktop they may be run from, and SDL's dummy driver needs no
// sound device.
const std::string kNoDisplay = "unset DISPLAY; export SDL_AUDIODRIVER=dummy;";

// ---- commands on standard input -------------------------------------------------------------

struct CommandRow {
    const char* command;
    bool ok;
    int frame;  // the frame on display after it; -1: not checked
};

TEST(PlayhostCommands, EachCommandActsAndIsReportedAsOneJsonLine) {
    const std::string dir = out_dir();
    // Started paused, playhost moves from frame to frame by command alone, which makes the exact
    // frame numbers below possible.
    Child host(kNoDisplay, "--json --paused --snap-dir " + dir + " play " + clip("h264.mp4"));
    ASSERT_NE("", host.expect([](const std::string& l) { return is_event(l, "playing"); })) << host.all();
    // The rows build on each other, so their order matters: 37 steps to 38, half of the clip's 50
    // frames is 25, and back from there is 24. The failing commands come last.
    const CommandRow rows[] = {
        {"frame 37", true, 37}, {"step", true, 38},  {"seek 0.5", true, 25}, {"back", true, 24},
        {"fast", true, -1},     {"slow", true, -1},  {"slow", true, -1},     {"frame 999", false, -1},
        {"seek 2", false, -1},  {"dance", false, -1},
    };
    for (const CommandRow& row : rows) {
        SCOPED_TRACE(row.command);
        std::string reply;
        // Stepping back needs the file's index, which arrives on its own time: ask again.
        for (int tries = 0; tries < 200; ++tries) {
            // One command is sent and one reply read before the next, so a reply cannot be taken
            // for that of another command.
            host.send(row.command);
            reply = host.expect([](const std::string& l) { return is_event(l, "command"); });
            // Other commands get a single try. Only a refused back is repeated, up to 200 times
            // with 20 ms between, and a back that succeeded is not sent twice.
            if (std::string(row.command) != "back" || field(reply, "ok") == "true") break;
            usleep(20000);
        }
        ASSERT_NE("", reply) << host.all();
        EXPECT_EQ(row.ok ? "true" : "false", field(reply, "ok")) << reply;
        if (row.frame >= 0) {
            EXPECT_EQ(std::to_string(row.frame), field(reply, "frame")) << reply;
        }
    }
    host.send("snap");
    const std::string snap = host.expect([](const std::string& l) { return is_event(l, "snapshot"); });
    EXPECT_EQ("true", field(snap, "ok")) << host.all();
    // rfind with position 0 looks at the start alone: it returns 0 if the path begins with dir,
    // and npos otherwise.
    EXPECT_EQ(0u, field(snap, "path").rfind(dir, 0)) << snap;
    EXPECT_FALSE(read_file(field(snap, "path")).empty()) << snap;
    host.send("resume");
    host.send("fast");
    host.send("fast");
    // Resumed, it plays to the end by itself.
    EXPECT_EQ("end of file", field(host.expect("\"type\":\"done\""), "reason")) << host.all();
    // wait() reads to the end of the output, so all() is complete for the check of every line
    // below.
    EXPECT_EQ(0, host.wait()) << host.all();
    std::istringstream lines(host.all());
    // Child joins standard error to standard output, so a stray diagnostic from playhost or a
    // library also breaks the one-object-per-line rule here.
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(0u, line.rfind("{\"type\":\"", 0)) << line;
        EXPECT_EQ('}', line.back()) << line;
    }
}

TEST(PlayhostCommands, QuitEndsAtOnceAndAStreamRefusesFileCommands) {
    Child host(kNoDisplay, "--paused stream " + clip("h264.ts"));
    ASSERT_NE("", host.expect("playing ")) << host.all();
    // Seeking is for files. The stream refuses it but goes on, as the quit that follows is still
    // obeyed.
    host.send("seek 0.5");
    EXPECT_NE("", host.expect("command seek 0.5: failed, error")) << host.all();
    host.send("quit");
    EXPECT_NE("", host.expect("done: quit")) << host.all();
    EXPECT_EQ(0, host.wait()) << host.all();
}

TEST(PlayhostCommands, TheEndOfItsInputLeavesItPlaying) {
    Child host(kNoDisplay, "--speed 2 play " + clip("h264.mp4"));
    // Closing the pipe gives playhost an end of file on its input. It must not take that for quit:
    // all 50 frames are still shown.
    host.close_input();
    EXPECT_NE("", host.expect("done: end of file, 50 frames shown")) << host.all();
    EXPECT_EQ(0, host.wait()) << host.all();
}

// A real-time stream's progress lines carry the delay of its sound (the library's jitter
// buffer), within the library's bound.
TEST(PlayhostCommands, ARealTimeStreamReportsItsSoundDelay) {
    Child host(kNoDisplay, "--json --realtime --sound stream " + clip("long.ts"));
    const std::string line = host.expect([](const std::string& l) {
        return l.find("\"type\":\"progress\"") != std::string::npos && l.find("\"sound_delay_ms\"") != std::string::npos;
    });
    ASSERT_NE("", line) << host.all();
    const std::string delay = field(line, "sound_delay_ms");
    ASSERT_FALSE(delay.empty()) << line;
    EXPECT_LE(std::stoi(delay), 200) << line;
    host.send("quit");
    EXPECT_EQ(0, host.wait()) << host.all();
}

// ---- sound, colour, OSD and no display ------------------------------------------------------

struct HeadlessRow {
    const char* args;
    const char* expect;  // a line holding this appears
};

TEST(PlayhostHeadless, OptionsThatNeedNoWindowPlayWithout) {
    const HeadlessRow rows[] = {
        {"--window 320x240", "no display ($DISPLAY is unset): playing headless"},
        {"--sound --volume 50", "sound exclusive: on, volume 50"},
        {"--sound-shared", "sound shared: on"},
        {"--colour 200,100,160,128", "done: end of file, 50 frames shown"},
        // Headless, the draw callback runs without a drawing context: nothing to draw on.
        {"--osd", "osd drawn on 0 of 50 pictures"},
    };
    for (const HeadlessRow& row : rows) {
        SCOPED_TRACE(row.args);
        // Each row gets a fresh process, so no option carries over to the next. Expecting the line
        // first and then waiting checks both the message and that playback ended with status 0.
        Child host(kNoDisplay, std::string(row.args) + " --speed 3 play " + clip("h264.mp4"));
        EXPECT_NE("", host.expect(row.expect)) << host.all();
        EXPECT_EQ(0, host.wait()) << host.all();
    }
}

TEST(PlayhostHeadless, AWallPlaysEveryFileWithoutADisplay) {
    Child host(kNoDisplay, "--speed 3 --sound-shared wall " + clip("h264.mp4") + " " + clip("mpeg4.avi") + " " +
                               clip("hevc.mkv"));
    // 150 is three files of 50 frames each.
    EXPECT_NE("", host.expect("done: end of file, 150 frames shown in 3 channels")) << host.all();
    EXPECT_EQ(0, host.wait()) << host.all();
    // These lines may have gone by while the total above was awaited, so they are looked up in
    // all(), which keeps what expect() has passed over, in whatever order the channels ended.
    for (const char* part : {"done 0: ", "done 1: ", "done 2: ", "sound shared: on"})
        EXPECT_NE(std::string::npos, host.all().find(part)) << part << "\n" << host.all();
}

}  // namespace
