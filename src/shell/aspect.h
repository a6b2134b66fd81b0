#pragma once
// The 16:9 lock of the main window as arithmetic: the client area is always 16k x 9k physical
// pixels with k >= 68, the first size comes from the monitor, and the aspect-maximize fits the
// largest such size into the work area.
#include "webview/geometry.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

namespace velko::shell {

using webview::Rect;

inline constexpr int kMinSteps = 68;

struct SizeF {
    double width = 0, height = 0;
};

// The fewest steps the client area may have on a work area of work_width x work_height (the pixels
// the steps count) at `scale`: 68, or where the window would not fit whole at those, the most that
// fit, a multiple of the scale and at least one.
int fewest_steps(int work_width, int work_height, int scale = 1);

// At a whole scale s the toolkit sizes in logical pixels, so only step counts that are multiples
// of s can be made: each rule rounds to the nearest of those, and none is below `fewest`.
int steps_from_width(int client_width, int scale = 1, int fewest = kMinSteps);
int steps_from_height(int client_height, int scale = 1, int fewest = kMinSteps);
// Follows the dimension that changed by the larger fraction of the current size; a tie follows width.
int steps_from_ratio(int client_width, int client_height, int current_width, int current_height, int scale = 1,
                     int fewest = kMinSteps);

// The client rectangle a proposed one becomes, from the one the window has now (physical pixels, the
// window at `scale`), whoever proposed it: a drag of an edge or a corner, a tool, the keyboard, the
// program itself. A size on a step is taken as proposed. Otherwise the size follows the ratio rule,
// so a change of one dimension alone follows that one; a left (top) side that moved while the right
// (bottom) one stayed is a drag of that side and keeps the other; any other proposal keeps the left
// (top) side where it is now, so asking for a size never moves the window. None is below `fewest`
// steps.
Rect snap_proposal(const Rect& current, const Rect& proposed, int scale = 1, int fewest = kMinSteps);

// Top left of a window of width x height centred on `work`. One that is wider or taller than the
// work area keeps the page's title bar and its buttons, at the top right, on screen: its right
// (top) edge is then the work area's.
std::pair<int, int> place_on_work_area(const Rect& work, int width, int height);

// First inner size in logical pixels for a monitor of `physical` size at `scale`, at least `fewest`
// logical steps.
SizeF first_size(double physical_width, double physical_height, double scale, int fewest = kMinSteps);

// Outer rectangle of the aspect-maximized window on `work`: the largest that fits.
Rect aspect_maximize_rect(const Rect& work, int border_width, int border_height);

// The main window's aspect-maximize state: the outer rectangle from before the maximize, present
// exactly while the window is aspect-maximized.
struct AspectWindowState {
    std::mutex mutex;
    std::optional<Rect> restore_rect;
};

}  // namespace velko::shell
