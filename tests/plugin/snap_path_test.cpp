// Picture names of burst and frame jobs (folder, separator, prefix, thread, handle, seconds
// run together with the channel's counter, extension) and the folders created for them.
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "harness.h"
#include "snap_support.h"

using namespace snaptest;

namespace {

// Fixture for the tests below. A test starts the channel with play_stream(), runs snapshot jobs on
// h with rec as the callback's user value, then takes the reported path apart and looks at what
// lies on disk. The order matters: wait_idle(), which burst_one() relies on, can only tell a
// finished job from a refused start while the channel plays.
class SnapPath : public harness::PluginTest {
protected:
    // The job is stopped before the base class tears the channel down, and before rec and dir are
    // destroyed: a running job still holds a pointer to rec and writes into dir.
    void TearDown() override {
        if (h) Play_StopSnapShot(h);
        harness::PluginTest::TearDown();
    }

    // One burst picture into folder; returns its callback.
    Shot burst_one(const std::string& folder, const std::string& prefix = "cam",
                   int32_t format = kJpeg) {
        // Count 1 and interval 0, so the job ends by itself and wait_idle() can see it end.
        SnapParam p = make_param(kBurst, format, 1, 0, folder, prefix);
        const size_t before = rec.size();
        EXPECT_EQ(Play_StartSnapShot(h, &p, &Recorder::callback, &rec), 0);
        EXPECT_TRUE(wait_idle(h));
        const auto shots = rec.shots();
        // Unless exactly one callback was added, the caller gets an empty Shot: its path is empty
        // and file_existed is false, but its code is 0.
        return shots.size() == before + 1 ? shots.back() : Shot{};
    }

    // The counter behind seconds_and_seq, given the seconds lie within [t0, t1]; -1 if none.
    static long long seq_of(const std::string& seconds_and_seq, long long t0, long long t1) {
        // No delimiter stands between seconds and counter, so each second of the window is tried
        // as the prefix. With t0 = 1700000004, t1 = 1700000005 and the text "17000000051", the
        // first does not match, the second does, and the rest "1" is the counter.
        for (long long s = t0; s <= t1; ++s) {
            const std::string head = std::to_string(s);
            if (seconds_and_seq.compare(0, head.size(), head) != 0) continue;
            const std::string rest = seconds_and_seq.substr(head.size());
            // all_digits() refuses an empty rest, so a name that holds the seconds alone gives -1
            // and stoll never sees an empty string.
            if (all_digits(rest)) return std::stoll(rest);
        }
        return -1;
    }

    // Declared before rec and so destroyed after it; the folder goes last, once TearDown has
    // stopped the job.
    ScratchDir dir;
    Recorder rec;
};

// A null extension ("unknow") cannot reach the path builder through the exports: burst and
// frame jobs always pass "jpg" or "bmp".

// ---- names ----------------------------------------------------------------------------------

TEST_F(SnapPath, BurstNameHasFolderSeparatorPrefixThreadHandleSecondsCounterAndExtension) {
    play_stream();
    for (int32_t format : {kJpeg, kBmp}) {
        SCOPED_TRACE(format);
        dbl_clear_log();
        const long long t0 = std::time(nullptr);
        const Shot s = burst_one(dir / "shots", "cam1", format);
        const long long t1 = std::time(nullptr);
        const DblCall capture = harness::call("capture_picture");
        EXPECT_EQ(s.path, capture.text);
        EXPECT_TRUE(s.file_existed);
        const auto fields =
            name_fields(s.path, dir / "shots" + kSep + "cam1", format == kJpeg ? ".jpg" : ".bmp");
        ASSERT_EQ(fields.size(), 3u) << s.path;
        EXPECT_EQ(fields[0], std::to_string(capture.thread)) << "the burst worker's thread";
        EXPECT_TRUE(upper_hex16(fields[1])) << fields[1];
        EXPECT_EQ(fields[1], handle_hex(h));
        ASSERT_TRUE(all_digits(fields[2])) << fields[2];
        EXPECT_EQ(seq_of(fields[2], t0, t1), format == kJpeg ? 1 : 2) << fields[2];
    }
}

TEST_F(SnapPath, FrameNameCarriesTheDisplayThreadAndTheCounter) {
    play_stream();
    const long long t0 = std::time(nullptr);
    SnapParam p = make_param(kFrames, kJpeg, 2, 0, dir / "frames", "f");
    ASSERT_EQ(Play_StartSnapShot(h, &p, &Recorder::callback, &rec), 0);
    // The pictures are taken while the frames are being displayed, so the records are read
    // straight after this call. wait_idle() would not do here, since its probe start replaces a
    // running frame job.
    ASSERT_EQ(dbl_fire_display(port, 2, 32, 32, 0), 2);
    const long long t1 = std::time(nullptr);
    const auto shots = rec.shots();
    ASSERT_EQ(shots.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const auto fields = name_fields(shots[i].path, dir / "frames" + kSep + "f", ".jpg");
        ASSERT_EQ(fields.size(), 3u) << shots[i].path;
        EXPECT_EQ(fields[0], std::to_string(dbl_worker_thread_id()));
        EXPECT_EQ(fields[1], handle_hex(h));
        EXPECT_EQ(seq_of(fields[2], t0, t1), static_cast<long long>(i + 1)) << fields[2];
        EXPECT_TRUE(shots[i].file_existed);
    }
}

// Two burst pictures, one single shot, two frame pictures and one more burst picture make six
// records, of which five are counted.
TEST_F(SnapPath, CounterRunsOnAcrossJobsAndSkipsSingleShots) {
    play_stream();
    const long long t0 = std::time(nullptr);
    SnapParam p = make_param(kBurst, kJpeg, 2, 0, dir.rel(), "b");
    ASSERT_EQ(Play_StartSnapShot(h, &p, &Recorder::callback, &rec), 0);
    ASSERT_TRUE(wait_idle(h));
    p = make_param(kSingle, kJpeg, 1, 0, dir.rel() + "/", "s");  // names itself otherwise
    ASSERT_EQ(Play_StartSnapShot(h, &p, &Recorder::callback, &rec), 0);
    p = make_param(kFrames, kBmp, 2, 0, dir.rel(), "f");
    ASSERT_EQ(Play_StartSnapShot(h, &p, &Recorder::callback, &rec), 0);
    // Three frames are shown to a job of two pictures; the third must add no record, or the total
    // of six below fails.
    ASSERT_EQ(dbl_fire_display(port, 3, 16, 16, 0), 3);
    p = make_param(kBurst, kJpeg, 1, 0, dir.rel(), "b");
    ASSERT_EQ(Play_StartSnapShot(h, &p, &Recorder::callback, &rec), 0);
    ASSERT_TRUE(wait_idle(h));
    const long long t1 = std::time(nullptr);

    const auto shots = rec.shots();
    ASSERT_EQ(shots.size(), 6u);
    // In the order of the callbacks. The single shot has "/" on every platform because its folder
    // was passed with one; the others have the separator the plug-in appends.
    const std::vector<std::pair<std::string, std::string>> shapes = {
        {kSep + "b", ".jpg"}, {kSep + "b", ".jpg"}, {"/s", ".jpg"},
        {kSep + "f", ".bmp"}, {kSep + "f", ".bmp"}, {kSep + "b", ".jpg"}};
    long long expected = 1;
    for (size_t i = 0; i < shots.size(); ++i) {
        SCOPED_TRACE(shots[i].path);
        const auto fields = name_fields(shots[i].path, dir.rel() + shapes[i].first, shapes[i].second);
        if (i == 2) {
            EXPECT_EQ(fields.size(), 1u);  // the single shot's own name
            continue;
        }
        ASSERT_EQ(fields.size(), 3u);
        // Advances only for counted pictures: records 0 and 1 expect 1 and 2, record 2 is skipped,
        // and records 3, 4 and 5 expect 3, 4 and 5.
        EXPECT_EQ(seq_of(fields[2], t0, t1), expected++);
    }
}

TEST_F(SnapPath, SeparatorIsAppendedOnlyWhenTheFolderLacksOne) {
    play_stream();
    struct Case {
        std::string folder, prefix, head;
    };
    // head is all that must precede the first "_" of the suffix. Either slash at the end counts as
    // a separator on both platforms, so "a\" with "cam" gives "a\cam" on Linux too. An empty
    // prefix leaves the separator right before that "_".
    const std::vector<Case> cases = {
        {dir / "a", "cam", dir / "a" + kSep + "cam"},
        {dir / "a/", "cam", dir / "a/cam"},
        {dir / "a\\", "cam", dir / "a\\cam"},
        {dir / "a", "", dir / "a" + kSep},
        {dir / "a/", "", dir / "a/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder + " + " + c.prefix);
        const Shot s = burst_one(c.folder, c.prefix);
        const auto fields = name_fields(s.path, c.head, ".jpg");
        EXPECT_EQ(fields.size(), 3u) << s.path;
    }
}

TEST_F(SnapPath, EmptyFolderMeansTheWorkingDirectory) {
    play_stream();
    // The picture lands outside the scratch folder, so the test's own name goes into the prefix to
    // keep it apart from other files there.
    const std::string prefix = dir.rel() + "_loose";
    const Shot s = burst_one("", prefix);
#ifdef _WIN32
    const std::string head = ".\\" + prefix;
#else
    const std::string head = "./" + prefix;
#endif
    EXPECT_EQ(name_fields(s.path, head, ".jpg").size(), 3u) << s.path;
    EXPECT_TRUE(s.file_existed);
    EXPECT_EQ(s.code, 0);
    std::error_code ignored;
    // ScratchDir removes only its own folder, so this picture has to be deleted here.
    fs::remove(s.path, ignored);
}

// ---- folders --------------------------------------------------------------------------------

constexpr int32_t kAnyCode = INT32_MIN;  // where the outcome of the write differs by platform

struct FolderCase {
    const char* name;
    std::string folder;                 // under the scratch folder D
    std::vector<std::string> dirs;      // must exist as directories afterwards
    std::vector<std::string> absent;    // must not exist afterwards
    int32_t code;                       // the callback's code
    std::string file_first = "";        // made as a plain file beforehand
};

// Every row runs as a test of its own, with a fresh channel fixture and a scratch folder named
// after the row.
class SnapFolders : public SnapPath, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(SnapFolders, BurstCreatesTheFolderLevelByLevel) {
    const FolderCase c = GetParam();
    play_stream();
    if (!c.file_first.empty()) std::ofstream(dir / c.file_first) << "not a folder";
    const Shot s = burst_one(dir / c.folder);
    for (const std::string& d : c.dirs) EXPECT_TRUE(fs::is_directory(dir / d)) << d;
    for (const std::string& a : c.absent) EXPECT_FALSE(fs::exists(dir / a)) << a;
    if (!c.file_first.empty()) {
        EXPECT_TRUE(fs::is_regular_file(dir / c.file_first)) << "not replaced";
    }
    ASSERT_EQ(s.path, harness::call("capture_picture").text) << "reported in every case";
    if (c.code != kAnyCode) {
        EXPECT_EQ(s.code, c.code) << s.path;
    }
    EXPECT_EQ(s.file_existed, s.code == 0);
}

constexpr int32_t kNoFile = static_cast<int32_t>(DBL_ERR_CREATE_FILE);

// The folder is cut only for creating levels, not in the picture's name. For "d1/cam.a" the dot
// after the last "/" leaves just "d1" to be made, yet the picture is still written to
// "d1/cam.a/...", hence kNoFile. In "d2/cam.a/" nothing follows the last "/", so both levels are
// made.
INSTANTIATE_TEST_SUITE_P(
    Levels, SnapFolders,
    ::testing::Values(
        FolderCase{"Nested", "n1/n2/n3", {"n1", "n1/n2", "n1/n2/n3"}, {}, 0},
        FolderCase{"DotInLastLevelIsCut", "d1/cam.a", {"d1"}, {"d1/cam.a"}, kNoFile},
        FolderCase{"DotWithTrailingSeparatorIsKept", "d2/cam.a/", {"d2", "d2/cam.a"}, {}, 0},
        FolderCase{"TrailingSeparator", "t1/", {"t1"}, {}, 0},
        FolderCase{"TrailingBackslash", "t2\\", {"t2"}, {}, kAnyCode},
        FolderCase{"BackslashLevels", "x1\\x2", {"x1", "x1/x2"}, {}, kAnyCode},
        // The last "/" counts, the "\" after it is not looked at: cut to D, nothing made.
        FolderCase{"MixedSeparatorsCutAtTheLastSlash", "ms\\shot.jpg", {}, {"ms", "ms\\shot.jpg"},
                   kNoFile},
        FolderCase{"LevelThatIsAFile", "f1/sub", {}, {"f1/sub"}, kNoFile, "f1"}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST_F(SnapPath, ExistingLevelsAreWalkedPast) {
    play_stream();
    // Two of the three levels exist beforehand; the walk must take them as done and go on to make
    // e3.
    fs::create_directories(dir.path() / "e1" / "e2");
    const Shot s = burst_one(dir / "e1/e2/e3");
    EXPECT_TRUE(fs::is_directory(dir.path() / "e1" / "e2" / "e3"));
    EXPECT_EQ(s.code, 0);
}

TEST_F(SnapPath, AbsoluteFolderWorks) {
    play_stream();
    // On Linux it begins with the root "/", which counts as existing.
    const std::string folder = dir.abs() + "/abs1/abs2";
    const Shot s = burst_one(folder);
    EXPECT_TRUE(fs::is_directory(dir.path() / "abs1" / "abs2"));
    EXPECT_EQ(s.code, 0);
    EXPECT_TRUE(s.file_existed);
    EXPECT_EQ(name_fields(s.path, folder + kSep + "cam", ".jpg").size(), 3u) << s.path;
}

TEST_F(SnapPath, LeadingBackslashIsNeverTakenForTheRoot) {
    play_stream();
    // "\name" is no absolute path: its empty first level cannot be created, so the walk stops
    // there; nothing may appear at the root or in the working directory.
    const std::string level = "snaproot_" + std::to_string(reinterpret_cast<uintptr_t>(h));
    // The error_code overloads below keep a failed file system query from throwing out of the
    // test.
    const Shot s = burst_one("\\" + level + "/sub");
    std::error_code ignored;
    EXPECT_FALSE(fs::exists("/" + level, ignored)) << "created at the root";
    fs::remove_all("/" + level, ignored);
    EXPECT_FALSE(fs::exists("\\" + level, ignored));
    EXPECT_NE(s.code, 0);
}

TEST_F(SnapPath, FolderWithoutSeparatorIsMadeInTheWorkingDirectoryAndNeverCut) {
    play_stream();
    // The dot rule cuts at a separator. "_flat.d" has none, so the whole name is made as a folder
    // despite its dot.
    for (const std::string suffix : {"_flat", "_flat.d"}) {
        const std::string folder = dir.rel() + suffix;
        SCOPED_TRACE(folder);
        const Shot s = burst_one(folder);
        EXPECT_TRUE(fs::is_directory(folder));
        EXPECT_EQ(s.code, 0);
        EXPECT_TRUE(s.file_existed);
        std::error_code ignored;
        // The folder lies beside the scratch folder, not in it, so it is removed by hand.
        fs::remove_all(folder, ignored);
    }
}

TEST_F(SnapPath, FrameJobsCreateTheirFoldersToo) {
    play_stream();
    SnapParam p = make_param(kFrames, kBmp, 1, 0, dir / "fr1/fr2", "f");
    ASSERT_EQ(Play_StartSnapShot(h, &p, &Recorder::callback, &rec), 0);
    ASSERT_EQ(dbl_fire_display(port, 1, 16, 16, 0), 1);
    EXPECT_TRUE(fs::is_directory(dir.path() / "fr1" / "fr2"));
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec.shots()[0].code, 0);
    EXPECT_TRUE(rec.shots()[0].file_existed);
}

TEST_F(SnapPath, FolderIsMadeAgainForEachPicture) {
    play_stream();
    Shot s = burst_one(dir / "again");
    ASSERT_EQ(s.code, 0);
    // Removed between two jobs of the same channel: if the plug-in remembered the folder as made,
    // the second picture would have nowhere to go.
    fs::remove_all(dir.path() / "again");
    s = burst_one(dir / "again");
    EXPECT_EQ(s.code, 0);
    EXPECT_TRUE(s.file_existed);
}

}  // namespace

HARNESS_MAIN(120)
