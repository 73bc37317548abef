// playhost's OSD as the engine's draw callback sees it: a drawing context over BGRX pixels.
#include <gtest/gtest.h>
#include <playsdk.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "../../tools/playhost.h"

namespace {

// A pixel buffer filled with 0x80, padding included, so that whatever the drawing touches can be
// told from what it left alone.
struct Picture {
    int width, height, stride;
    std::vector<uint8_t> bytes;
    // bytes is sized from stride, so stride has to stay declared before it. A width of 320 with 64
    // bytes of padding gives rows of 1344 bytes.
    Picture(int w, int h, int padding) : width(w), height(h), stride(w * 4 + padding), bytes(static_cast<size_t>(stride) * h, 0x80) {}
    // The context points into bytes without owning it, so it is valid while this Picture lives and
    // its vector is not resized.
    PlaysdkDrawContext context() {
        PlaysdkDrawContext c{};
        c.pixels = bytes.data();
        c.stride = stride;
        c.format = PLAYSDK_PIXEL_BGRX32;
        c.width = width;
        c.height = height;
        c.source = PlaysdkRect{0, 0, width, height};
        return c;
    }
    // Pixels of the rectangle that are no longer the grey they started as.
    int changed(int x0, int y0, int x1, int y1) const {
        int n = 0;
        // The bounds are half-open. Three bytes of each pixel are compared; the fourth carries no
        // colour in BGRX and may change unnoticed.
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if (std::memcmp(&bytes[static_cast<size_t>(y) * stride + x * 4], "\x80\x80\x80", 3) != 0) ++n;
        return n;
    }
    bool padding_untouched() const {
        for (int y = 0; y < height; ++y)
            for (int b = width * 4; b < stride; ++b)
                if (bytes[static_cast<size_t>(y) * stride + b] != 0x80) return false;
        return true;
    }
};

struct OsdRow {
    int width, height, padding;
};

class PlayhostOsd : public ::testing::TestWithParam<OsdRow> {};

TEST_P(PlayhostOsd, DrawsThePlayedTimeTopLeftAndNothingElse) {
    const OsdRow row = GetParam();
    playhost::Osd osd;
    osd.stamp_ms.store(83456);
    // Two pictures in turn, as the engine's buffers alternate: each gets the OSD.
    Picture a(row.width, row.height, row.padding), b(row.width, row.height, row.padding);
    for (Picture* pic : {&a, &b, &a}) {
        PlaysdkDrawContext ctx = pic->context();
        // The third round draws on the first picture again. Without the refill, its earlier
        // drawing would be counted as new.
        std::fill(pic->bytes.begin(), pic->bytes.end(), 0x80);
        playhost::osd_draw(0, &ctx, &osd);
        const int w = row.width, h = row.height;
        // At 704x576 this asks for more than 4055 changed pixels within the top left 352x96, so a
        // few stray dots do not pass for a time.
        EXPECT_GT(pic->changed(0, 0, w / 2, h / 6), w * h / 100) << "no time drawn top left";
        EXPECT_EQ(0, pic->changed(0, h / 2, w, h)) << "drawn below the top";
        EXPECT_EQ(0, pic->changed(w * 3 / 4, 0, w, h)) << "drawn at the right";
        EXPECT_TRUE(pic->padding_untouched());
    }
    EXPECT_EQ(3, osd.drawn.load());
    // Headless: no context, nothing to draw on.
    playhost::osd_draw(0, nullptr, &osd);
    // calls counts the call without a context too, while drawn stays at the three pictures that
    // were drawn on.
    EXPECT_EQ(4, osd.calls.load());
    EXPECT_EQ(3, osd.drawn.load());
}

INSTANTIATE_TEST_SUITE_P(Sizes, PlayhostOsd,
                         ::testing::Values(OsdRow{704, 576, 0}, OsdRow{320, 240, 64}, OsdRow{1920, 1080, 0}),
                         [](const ::testing::TestParamInfo<OsdRow>& p) {
                             return std::to_string(p.param.width) + "x" + std::to_string(p.param.height) + "_pad" +
                                    std::to_string(p.param.padding);
                         });

}  // namespace
