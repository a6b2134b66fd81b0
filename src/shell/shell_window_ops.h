/*
 * Binds the window operations interface to one app and its aspect state, so a dispatcher can work
 * without knowing either.
 */
#pragma once
// The dispatcher's window operations on the program's own windows.
#include "commands/window_ops.h"
#include "shell/aspect.h"
#include "webview/webview.h"

namespace velko::shell {

class ShellWindowOps final : public commands::WindowOps {
public:
    ShellWindowOps(webview::App& app, AspectWindowState& aspect) : app_(app), aspect_(aspect) {}
    Result<bool> aspect_maximize_state() override;
    Result<bool> toggle_aspect_maximize(std::string_view window_label) override;
    Result<void> start_window_drag(std::string_view window_label) override;
    Result<void> quit_app() override;

private:
    // Both are borrowed: the app and the state must outlive this object.
    webview::App& app_;
    AspectWindowState& aspect_;
};

}  // namespace velko::shell
