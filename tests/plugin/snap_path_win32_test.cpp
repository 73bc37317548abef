// Snapshot file names and folders with Windows paths: a backslash is the separator the
// plug-in adds, ".\" the folder it uses when none is given, drive-letter paths are created
// level by level, and a path that starts with a separator is never created (its first level
// is the empty string). Each case takes one burst picture and reads the path that reached
// the snapshot callback and the library, and what the file system holds afterwards.
#include <windows.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <regex>
#include <string>

#include "harness.h"

namespace {

// Result of one callback. The event is manual-reset and starts unsignalled, so the wait succeeds
// even when the callback ran before it. The object lives on take()'s stack, so the job must have
// ended before take() returns.
struct Shot {
    std::mutex lock;
    std::string path;
    // Stays -100 if no callback came, which keeps that case apart from success, 0.
    int32_t code = -100;
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ~Shot() { CloseHandle(done); }
};

void on_snap(int64_t, const char* path, int32_t code, SnapParam*, void* user) {
    auto* shot = static_cast<Shot*>(user);
    std::lock_guard<std::mutex> hold(shot->lock);
    // Path and code are stored before the event is set, so the waiter it wakes finds both.
    shot->path = path ? path : "";
    shot->code = code;
    SetEvent(shot->done);
}

bool is_directory(const std::string& path) {
    const DWORD a = GetFileAttributesA(path.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit included; without the first test
    // a missing path would pass for a folder.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

class SnapPathWin32 : public harness::PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        char temp[MAX_PATH];
        ASSERT_NE(GetTempPathA(sizeof temp, temp), 0u);
        root = std::string(temp) + "snap_path_" + std::to_string(GetCurrentProcessId());
        ASSERT_TRUE(CreateDirectoryA(root.c_str(), nullptr)) << root;
        // Characters 1 and 2 of a path such as C:\Temp are :\. A network path starts with a
        // separator and would not be created level by level.
        ASSERT_EQ(root.compare(1, 2, ":\\"), 0) << "expected a drive-letter path: " << root;
        play_stream();
    }
    void TearDown() override {
        // The job ends first and the tree goes last, so nothing writes into root while it is being
        // removed.
        Play_StopSnapShot(h);
        PluginTest::TearDown();
        remove_tree(root);
    }
    // Works depth first, because RemoveDirectoryA removes empty folders only.
    static void remove_tree(const std::string& dir) {
        WIN32_FIND_DATAA entry;
        HANDLE find = FindFirstFileA((dir + "\\*").c_str(), &entry);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::string name = entry.cFileName;
                // Following . would recurse without end, and .. would delete outside dir.
                if (name == "." || name == "..") continue;
                const std::string path = dir + "\\" + name;
                if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) remove_tree(path);
                else DeleteFileA(path.c_str());
            } while (FindNextFileA(find, &entry));
            // An open search handle keeps the folder in use, so it is closed before the removal
            // below.
            FindClose(find);
        }
        RemoveDirectoryA(dir.c_str());
    }

    // One burst picture into folder with prefix; the path the host was told of.
    std::string take(const std::string& folder, const char* prefix, int32_t* code = nullptr) {
        SnapParam p;
        std::memset(&p, 0, sizeof p);
        p.format = 0;
        p.mode = 1;
        p.count = 1;
        std::snprintf(p.folder, sizeof p.folder, "%s", folder.c_str());
        std::snprintf(p.prefix, sizeof p.prefix, "%s", prefix);
        Shot shot;
        // The two clock readings around the job bracket the second that the file name carries;
        // expect_suffix checks against them.
        seconds_before = static_cast<int64_t>(std::time(nullptr));
        EXPECT_EQ(Play_StartSnapShot(h, &p, &on_snap, &shot), 0);
        EXPECT_EQ(WaitForSingleObject(shot.done, 30000), WAIT_OBJECT_0);
        Play_StopSnapShot(h);  // waits for the burst thread
        seconds_after = static_cast<int64_t>(std::time(nullptr));
        std::lock_guard<std::mutex> hold(shot.lock);
        if (code) *code = shot.code;
        // taken picks the n-th logged capture of this test, so several pictures in one test each
        // find their own entry.
        const DblCall c = harness::call("capture_picture", taken++);
        EXPECT_EQ(c.text, shot.path) << "the library and the host got different paths";
        capture_thread = c.thread;
        return shot.path;
    }

    // The suffix after folder + separator + prefix: _<thread>_<channel, 16 hex>_<s><seq>.jpg
    void expect_suffix(const std::string& path, const std::string& head, int32_t seq) {
        ASSERT_EQ(path.compare(0, head.size(), head), 0) << path << " does not start with " << head;
        const std::string suffix = path.substr(head.size());
        std::smatch m;
        ASSERT_TRUE(std::regex_match(suffix, m, std::regex("_([0-9]+)_([0-9A-F]{16})_([0-9]+)\\.jpg")))
            << suffix;
        EXPECT_EQ(std::stoull(m[1].str()), capture_thread);
        char address[17];
        std::snprintf(address, sizeof address, "%016" PRIX64,
                      static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h)));
        EXPECT_EQ(m[2].str(), address);
        // Seconds and counter stand side by side without a separator, so the known counter is cut
        // off the end: 17000000012 with seq 2 leaves 1700000001 seconds.
        const std::string stamp = m[3].str();
        const std::string counter = std::to_string(seq);
        ASSERT_GT(stamp.size(), counter.size());
        EXPECT_EQ(stamp.substr(stamp.size() - counter.size()), counter);
        const int64_t seconds = std::stoll(stamp.substr(0, stamp.size() - counter.size()));
        EXPECT_GE(seconds, seconds_before);
        EXPECT_LE(seconds, seconds_after);
    }

    std::string root;
    int taken = 0;
    uint64_t capture_thread = 0;
    int64_t seconds_before = 0, seconds_after = 0;
};

TEST_F(SnapPathWin32, DriveLetterFolderIsCreatedLevelByLevelAndGainsABackslash) {
    const std::string folder = root + "\\snap\\day1";
    const std::string path = take(folder, "cam1");
    EXPECT_TRUE(is_directory(root + "\\snap"));
    EXPECT_TRUE(is_directory(folder));
    expect_suffix(path, folder + "\\cam1", 1);
    EXPECT_TRUE(exists(path)) << "the library could not write into the created folder";
}

TEST_F(SnapPathWin32, FoldersEndingInASeparatorGainNothing) {
    const struct {
        std::string folder;
    } cases[] = {{root + "\\back\\"}, {root + "/fwd/"}, {root + "\\mixed/"}};
    // The counter belongs to the channel, not the folder: the three cases expect 1, 2 and 3.
    int32_t seq = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string path = take(c.folder, "p");
        expect_suffix(path, c.folder + "p", ++seq);
        EXPECT_TRUE(is_directory(c.folder.substr(0, c.folder.size() - 1)));
    }
}

TEST_F(SnapPathWin32, EmptyPrefixPutsTheSuffixRightAfterTheSeparator) {
    const std::string path = take(root, "");
    // With no prefix the file name itself begins with the suffix's underscore.
    expect_suffix(path, root + "\\", 1);
}

TEST_F(SnapPathWin32, DotInTheLastComponentMeansAFileName) {
    int32_t code = 0;
    // Without a separator at the end, cam.a counts as a file name and just snap is created; the
    // trailing separator further down makes it a folder.
    const std::string folder = root + "\\snap\\cam.a";
    const std::string path = take(folder, "x", &code);
    EXPECT_TRUE(is_directory(root + "\\snap"));
    EXPECT_FALSE(exists(folder));
    expect_suffix(path, folder + "\\x", 1);
    EXPECT_NE(code, 0) << "the picture cannot be written into a folder that was not made";

    const std::string path2 = take(folder + "\\", "x", &code);
    EXPECT_TRUE(is_directory(folder));
    EXPECT_EQ(code, 0);
    // The counter is 2, so the failed picture used up value 1 as well.
    expect_suffix(path2, folder + "\\x", 2);
}

TEST_F(SnapPathWin32, ALeadingSeparatorIsNeverCreated) {
    // \name is the root of the current drive; its empty first level stops the walk.
    const std::string name = "snap_path_lead_" + std::to_string(GetCurrentProcessId());
    char drive[MAX_PATH];
    ASSERT_NE(GetCurrentDirectoryA(sizeof drive, drive), 0u);
    const std::string on_drive = std::string(drive, 2) + "\\" + name;
    const std::string path = take("\\" + name + "\\sub", "x");
    EXPECT_FALSE(exists(on_drive));
    expect_suffix(path, "\\" + name + "\\sub\\x", 1);
    remove_tree(on_drive);  // should a broken build have made it
}

TEST_F(SnapPathWin32, NoFolderMeansDotBackslash) {
    const std::string path = take("", "nofolder");
    expect_suffix(path, ".\\nofolder", 1);
    DeleteFileA(path.c_str());  // written into the test's working folder
}

}  // namespace

HARNESS_MAIN(120)
