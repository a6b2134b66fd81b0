#include "shell/window_icon.h"

#include <algorithm>
#include <cmath>

namespace velko::shell {

namespace {

constexpr double kCornerRadius = 6.0;
constexpr int kSamples = 8;  // per axis and pixel, enough to tell a sliver of corner from nothing

struct Point {
    double x, y;
};

// The bolt of the brand mark on its 1000-unit grid, drawn 22 pixels tall in the middle of the icon.
constexpr Point kMark[] = {{600, 80}, {250, 560}, {480, 560}, {400, 920}, {760, 400}, {530, 400}};

bool inside_mark(double x, double y) {
    constexpr double scale = 22.0 / 840.0, offset_x = 16.0 - 505.0 * scale, offset_y = 16.0 - 500.0 * scale;
    bool inside = false;
    constexpr int n = sizeof kMark / sizeof kMark[0];
    for (int i = 0, j = n - 1; i < n; j = i++) {
        const double xi = kMark[i].x * scale + offset_x, yi = kMark[i].y * scale + offset_y;
        const double xj = kMark[j].x * scale + offset_x, yj = kMark[j].y * scale + offset_y;
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) inside = !inside;
    }
    return inside;
}

bool inside_square(double x, double y) {
    const double size = kWindowIconSize;
    const double cx = std::clamp(x, kCornerRadius, size - kCornerRadius);
    const double cy = std::clamp(y, kCornerRadius, size - kCornerRadius);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= kCornerRadius * kCornerRadius;
}

}  // namespace

WindowIcon default_window_icon() {
    WindowIcon icon{};
    for (unsigned row = 0; row < kWindowIconSize; ++row) {
        for (unsigned column = 0; column < kWindowIconSize; ++column) {
            int square = 0, mark = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    const double x = column + (sx + 0.5) / kSamples, y = row + (sy + 0.5) / kSamples;
                    if (!inside_square(x, y)) continue;
                    ++square;
                    mark += inside_mark(x, y);
                }
            }
            // White over blue by the mark's share of the covered samples; alpha is the square's coverage.
            const double white = square > 0 ? static_cast<double>(mark) / square : 0.0;
            auto channel = [&](double blue) { return static_cast<std::uint8_t>(std::lround(blue + (255 - blue) * white)); };
            std::uint8_t* pixel = &icon[(row * kWindowIconSize + column) * 4];
            pixel[0] = channel(31);
            pixel[1] = channel(168);
            pixel[2] = channel(225);
            pixel[3] = static_cast<std::uint8_t>(std::lround(255.0 * square / (kSamples * kSamples)));
        }
    }
    return icon;
}

}  // namespace velko::shell
