// Play_Fini as the very first call of the process: it creates the error registry and leaves
// both of its tables empty, so from then on every code reads back as the library gave it.
// Its own program, because nothing can bring the translation back once it is gone.
#include <cstdint>

#include "harness.h"

namespace {

// Declared first, so it runs first: no other export has been called yet.
TEST(FiniFirst, FiniAsTheFirstCallLeavesTheRegistryUsableAndEmpty) {
    EXPECT_EQ(Play_Fini(), 0);
    PLAY_HANDLE h = Play_GetPlayHandle();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Play_GetLastError(h), 0);
    EXPECT_EQ(Play_Fini(), 0);  // again, on the registry that now exists
    EXPECT_EQ(Play_GetLastError(h), 0);
    Play_FreePlayHandle(h);
}

class AfterFini : public harness::PluginTest {
protected:
    void refuse_with(uint32_t code) {
        dbl_set_result("fast", 0);
        dbl_set_last_error(port, code);
        ASSERT_EQ(Play_Fast(h), -1);
    }
};

TEST_F(AfterFini, LibraryCodesAreStoredUntranslated) {
    play_stream();
    const uint32_t codes[] = {3, 41, 8, 40, 77, 8034, 8037};
    for (uint32_t code : codes) {
        SCOPED_TRACE(code);
        refuse_with(code);
        EXPECT_EQ(last_error(), static_cast<int32_t>(code));
        EXPECT_EQ(last_error(), 0);
    }
    // Library code 0 is stored as 0: it replaces an earlier error instead of reading 8000.
    refuse_with(77);
    refuse_with(0);
    EXPECT_EQ(last_error(), 0);
}

TEST_F(AfterFini, ThePlugInsOwnCodesStillArrive) {
    PLAY_HANDLE unopened = Play_GetPlayHandle();
    ASSERT_NE(unopened, nullptr);
    EXPECT_EQ(Play_Fast(unopened), -1);
    EXPECT_EQ(last_error(), PLUGIN_ERR_NOT_OPEN);
    EXPECT_EQ(Play_ReversePlay(unopened), -1);
    EXPECT_EQ(last_error(), PLUGIN_ERR_UNSUPPORTED);
    EXPECT_EQ(last_error(), 0);
    Play_FreePlayHandle(unopened);
}

}  // namespace

HARNESS_MAIN(120)
