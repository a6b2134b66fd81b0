#pragma once
// What the four window commands need of the main window. The desktop shell implements it on its
// window (and holds the AspectWindowState); a program without a window uses headless_window_ops().
// Every call comes on the thread that delivers the page's calls (the main thread), before the
// dispatcher returns.
#include "core/result.h"

#include <string_view>

namespace velko::commands {

class WindowOps {
public:
    virtual ~WindowOps() = default;
    // `aspect_maximize_state`: whether the saved rectangle is present.
    virtual Result<bool> aspect_maximize_state() = 0;
    // `toggle_aspect_maximize` on the calling window: true when it is now aspect-maximized.
    virtual Result<bool> toggle_aspect_maximize(std::string_view window_label) = 0;
    // `start_window_drag`: the interactive move of the calling window.
    virtual Result<void> start_window_drag(std::string_view window_label) = 0;
    // `quit_app`: asks the application to end with exit code 0 once this call is answered.
    virtual Result<void> quit_app() = 0;
};

inline constexpr std::string_view kNoWindowText = "Bu programın penceresi yok.";

// Answers kNoWindowText to every operation.
WindowOps& headless_window_ops();

}  // namespace velko::commands
