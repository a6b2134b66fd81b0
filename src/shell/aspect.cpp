/*
 * Converts window sizes to counts of 16 x 9 steps and back. The step rules round to multiples of
 * the whole scale and apply a minimum; snapping picks a count through them and then decides which
 * sides stay put. Maximizing and centring share one placement rule. The functions work on their
 * arguments alone and keep no state.
 */
#include "shell/aspect.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace velko::shell {

namespace {

// A scale of zero or less becomes 1, since the step rules divide by it.
int whole_scale(int scale) { return std::max(scale, 1); }
// Rounds the minimum up to a multiple of the scale: 68 at scale 3 becomes 69, as rounding down
// would fall below it.
int min_steps(int m, int fewest) { return (std::max(fewest, 1) + m - 1) / m * m; }

}  // namespace

int fewest_steps(int work_width, int work_height, int scale) {
    const int m = whole_scale(scale);
    // The division rounds down so that the window fits whole: 1000 x 700 at scale 1 gives min(62,
    // 77) = 62, below the usual 68. An area smaller than one step gives 0, which the line below
    // raises to the scale.
    const int fit = std::min(work_width / (16 * m), work_height / (9 * m)) * m;
    return std::max(std::min(min_steps(m, kMinSteps), fit), m);
}

int steps_from_width(int client_width, int scale, int fewest) {
    const int m = whole_scale(scale);
    // Adding half a step before dividing rounds to the nearest: width 1300 at scale 2 gives 1316 /
    // 32 = 41, so 82 steps or 1312 pixels.
    return std::max((client_width + 8 * m) / (16 * m) * m, min_steps(m, fewest));
}

int steps_from_height(int client_height, int scale, int fewest) {
    const int m = whole_scale(scale);
    // The half step is cut to a whole pixel: at scale 1 it is 4, so height 616 stays at 68 steps
    // and 617 goes to 69.
    return std::max((client_height + 9 * m / 2) / (9 * m) * m, min_steps(m, fewest));
}

int steps_from_ratio(int cw, int ch, int current_width, int current_height, int scale, int fewest) {
    const uint64_t cur_w = static_cast<uint64_t>(std::max(current_width, 16));
    const uint64_t cur_h = static_cast<uint64_t>(std::max(current_height, 9));
    const uint64_t dw = static_cast<uint64_t>(std::llabs(static_cast<long long>(cw) - static_cast<long long>(cur_w)));
    const uint64_t dh = static_cast<uint64_t>(std::llabs(static_cast<long long>(ch) - static_cast<long long>(cur_h)));
    // Compares dw / cur_w with dh / cur_h by cross-multiplying, in 64 bits so the products do not
    // overflow an int. From 1280 x 720 to 1300 x 740, 14400 is less than 25600, so the height
    // decides.
    return cur_h * dw >= cur_w * dh ? steps_from_width(cw, scale, fewest) : steps_from_height(ch, scale, fewest);
}

Rect snap_proposal(const Rect& current, const Rect& proposed, int scale, int fewest) {
    const int cw = std::max(proposed.width(), 16), ch = std::max(proposed.height(), 9);
    const int k = steps_from_ratio(cw, ch, current.width(), current.height(), scale, fewest);
    const int width = 16 * k, height = 9 * k;
    if (width == proposed.width() && height == proposed.height()) return proposed;
    // Dragging the left side from 100 to 50 with the right at 1380 proposes width 1330, which
    // snaps to 1328; the left side then lands at 52 and the right does not move.
    const bool left_dragged = proposed.right == current.right && proposed.left != current.left;
    const bool top_dragged = proposed.bottom == current.bottom && proposed.top != current.top;
    const int left = left_dragged ? proposed.right - width : current.left;
    const int top = top_dragged ? proposed.bottom - height : current.top;
    return {left, top, left + width, top + height};
}

std::pair<int, int> place_on_work_area(const Rect& work, int width, int height) {
    // A window 1088 wide on a work area from 0 to 1000 gets x = -88, so the overhang is on the
    // left.
    const int x = width > work.width() ? work.right - width : work.left + (work.width() - width) / 2;
    const int y = height > work.height() ? work.top : work.top + (work.height() - height) / 2;
    return {x, y};
}

SizeF first_size(double physical_width, double physical_height, double scale, int fewest) {
    // NaN needs its own test because comparing it with 1.0 is false, and it would pass through as
    // the divisor.
    const double s = std::isnan(scale) || scale < 1.0 ? 1.0 : scale;
    const double w = physical_width / s, h = physical_height / s;
    double dw, dh;
    if (h >= 1700) { dw = 1920; dh = 1080; }
    else if (h >= 1100) { dw = 1600; dh = 900; }
    else { dw = 1280; dh = 720; }
    const double fw = w * 0.92 / dw, fh = h * 0.88 / dh;
    // A NaN ratio is set aside in favour of the other one, since std::min gives no reliable answer
    // for NaN.
    double f = std::isnan(fw) ? fh : std::isnan(fh) ? fw : std::min(fw, fh);
    f = std::min(f, 1.0);
    const double width = std::max(f * dw, 16.0 * fewest);
    // Derived from the final width (0.0625 is 1/16), so the ratio also holds after the width was
    // raised to its minimum.
    const double height = std::max(width * 9 * 0.0625, 9.0 * fewest);
    return {width, height};
}

Rect aspect_maximize_rect(const Rect& work, int bw, int bh) {
    const int work_w = work.width(), work_h = work.height();
    const int aw = std::max(work_w - bw, 16), ah = std::max(work_h - bh, 9);
    // The borders are taken off first because the ratio applies to the client area. Without
    // borders, 1920 x 1040 gives min(120, 115) = 115 steps, a window of 1840 x 1035 placed 40
    // pixels in and 2 down.
    const int k = std::min(aw / 16, ah / 9);
    const int width = 16 * k + bw, height = 9 * k + bh;
    const auto [x, y] = place_on_work_area(work, width, height);
    return {x, y, x + width, y + height};
}

}  // namespace velko::shell
