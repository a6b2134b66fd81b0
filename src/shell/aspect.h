#pragma once
// The 16:9 lock of the main window as arithmetic: the client area is always 16k x 9k physical
// pixels with k >= 68, the first size comes from the monitor, and the aspect-maximize fits the
// largest such size into the work area.
#include "webview/webview.h"

#include <cstdint>
#include <mutex>
#include <optional>

namespace velko::shell {

using webview::Rect;

inline constexpr int kMinSteps = 68;

// Which edge of the window is being dragged.
enum class Edge { left, right, top, bottom, top_left, top_right, bottom_left, bottom_right };

struct Size {
    int width = 0, height = 0;
    bool operator==(const Size&) const = default;
};

struct SizeF {
    double width = 0, height = 0;
};

int steps_from_width(int client_width);
int steps_from_height(int client_height);
// Follows the dimension that changed by the larger fraction of the current size; a tie follows width.
int steps_from_ratio(int client_width, int client_height, int current_width, int current_height);

// The proposed outer rectangle snapped for a drag of `edge`, with the opposite edges kept.
Rect snap_sizing(const Rect& proposed, Edge edge, int border_width, int border_height, int current_width,
                 int current_height);
// The client size for a programmatic resize (always the ratio rule).
Size snap_client(int client_width, int client_height, int current_width, int current_height);

// First inner size in logical pixels for a monitor of `physical` size at `scale`.
SizeF first_size(double physical_width, double physical_height, double scale);

// Outer rectangle of the aspect-maximized window on `work`.
Rect aspect_maximize_rect(const Rect& work, int border_width, int border_height);

// The main window's aspect-maximize state: the outer rectangle from before the maximize, present
// exactly while the window is aspect-maximized.
struct AspectWindowState {
    std::mutex mutex;
    std::optional<Rect> restore_rect;
};

}  // namespace velko::shell
