#pragma once
// Window and monitor rectangles, in logical pixels unless a field says otherwise. Plain data: the
// sizing arithmetic uses them without the web view.

namespace velko::webview {

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool operator==(const Rect&) const = default;
};

struct Monitor {
    Rect geometry;   // logical pixels
    Rect work_area;  // logical pixels
    double scale = 1.0;
};

}  // namespace velko::webview
