/*
 * Looks up the window by the label the call came from and hands over to the free functions of the
 * shell; an unknown label becomes an error.
 */
#include "shell/shell_window_ops.h"

#include "shell/main_window.h"

namespace velko::shell {

namespace {
constexpr const char* kNoSuchWindow = "pencere bulunamadı";
}

// The `shell::` prefix is needed: without it the name would find this member, not the free
// function.
Result<bool> ShellWindowOps::aspect_maximize_state() { return shell::aspect_maximize_state(aspect_); }

Result<bool> ShellWindowOps::toggle_aspect_maximize(std::string_view window_label) {
    webview::Window* window = app_.window(window_label);
    if (!window) return Error(kNoSuchWindow);
    return shell::toggle_aspect_maximize(*window, aspect_);
}

Result<void> ShellWindowOps::start_window_drag(std::string_view window_label) {
    webview::Window* window = app_.window(window_label);
    if (!window) return Error(kNoSuchWindow);
    return shell::start_window_drag(*window);
}

Result<void> ShellWindowOps::quit_app() {
    shell::quit_app(app_);
    return {};
}

}  // namespace velko::shell
