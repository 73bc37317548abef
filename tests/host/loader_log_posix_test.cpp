// PLAYPLUGIN_LOG=1: the plug-in says once on stderr why it has no play library. Each case
// runs this program again as a host whose search path holds no play library, a partial one
// or a whole one, and reads what the plug-in wrote.
#include <gtest/gtest.h>
#include <playplugin.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <string>

#include "child_process.h"

namespace {

int child() {
    // Two channels, two opens: the reason is given once.
    for (int i = 0; i < 2; ++i) {
        PLAY_HANDLE h = Play_GetPlayHandle();
        Play_OpenFile(h, "/nonexistent/clip.mp4");
        Play_FreePlayHandle(h);
    }
    return 0;
}

std::string run(const std::string& env) {
    const std::string cmd = "env -u PLAYPLUGIN_LOG " + env + " /proc/" + std::to_string(getpid()) +
                            "/exe --child 2>&1";
    return engine_test::run_command(cmd).output;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

struct Case {
    const char* name;
    std::string env;
    const char* said;  // nullptr: nothing on stderr
    std::string details[2];
};

TEST(LoaderLog, SaysOnceWhyWhenAsked) {
    const std::string none = "LD_LIBRARY_PATH=";
    const std::string partial = "LD_LIBRARY_PATH=" DOUBLE_PARTIAL_DIR;
    const std::string whole = "LD_LIBRARY_PATH=" DOUBLE_DIR;
    const Case cases[] = {
        {"no library, log on", none + " PLAYPLUGIN_LOG=1", "playplugin: cannot load the play library",
         {"libplaysdk.so: ", "libplaysdk.so.1: "}},
        {"no library, log off", none, nullptr, {}},
        {"no library, log 0", none + " PLAYPLUGIN_LOG=0", nullptr, {}},
        {"partial library, log on", partial + " PLAYPLUGIN_LOG=1", "playplugin: the play library lacks",
         {" playsdk_get_last_error", " playsdk_get_free_port"}},
        {"partial library, log off", partial, nullptr, {}},
        {"whole library, log on", whole + " PLAYPLUGIN_LOG=1", nullptr, {}},
    };
    for (const Case& c : cases) {
        const std::string out = run(c.env);
        if (!c.said) {
            EXPECT_EQ(out, "") << c.name;
            continue;
        }
        EXPECT_EQ(count(out, c.said), 1u) << c.name << ":\n" << out;
        for (const std::string& d : c.details)
            EXPECT_NE(out.find(d), std::string::npos) << c.name << ": no \"" << d << "\" in\n" << out;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0) return child();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
