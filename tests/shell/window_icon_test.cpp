/*
 * Draws the default window icon and checks its pixels, by counts over the whole image and at a few
 * fixed points: clear rounded corners, a blue edge and a white mark.
 */
#include "shell/window_icon.h"

#include <gtest/gtest.h>

namespace velko::shell {
namespace {

struct Rgba {
    int r, g, b, a;
};

// Pixels lie row by row, four bytes each; an x past the width would read from the next row.
Rgba at(const WindowIcon& icon, unsigned x, unsigned y) {
    const std::uint8_t* p = &icon[(y * kWindowIconSize + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

TEST(WindowIcon, BrandMarkOnARoundedBlueSquare) {
    const WindowIcon icon = default_window_icon();
    int clear = 0, partial = 0, white = 0;
    for (unsigned y = 0; y < kWindowIconSize; ++y) {
        for (unsigned x = 0; x < kWindowIconSize; ++x) {
            const Rgba p = at(icon, x, y);
            clear += p.a == 0;
            partial += p.a > 0 && p.a < 255;
            white += p.a == 255 && p.r == 255 && p.g == 255 && p.b == 255;
        }
    }
    // Three pixels in each corner are wholly outside the rounding; the next ones are cut by it.
    EXPECT_EQ(clear, 12);
    EXPECT_GT(partial, 0);
    // Index 31 is the last one only for a 32-pixel icon.
    for (auto [x, y] : {std::pair{0u, 0u}, {31u, 0u}, {0u, 31u}, {31u, 31u}}) EXPECT_EQ(at(icon, x, y).a, 0);
    const Rgba edge = at(icon, 16, 0);
    EXPECT_EQ((std::array{edge.r, edge.g, edge.b, edge.a}), (std::array{31, 168, 225, 255}));
    EXPECT_GT(white, 20);  // the mark
    EXPECT_EQ(at(icon, 16, 16).r, 255);
}

}  // namespace
}  // namespace velko::shell
