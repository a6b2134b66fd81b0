#pragma once
// The main window: setup at start, the 16:9 lock, the page's window commands, the close request
// and a later start of the program.
#include "core/result.h"
#include "shell/aspect.h"
#include "webview/webview.h"

#include <string>
#include <vector>

namespace velko::shell {

// Takes (or creates) the window `main`, switches off the system maximize, installs the aspect lock,
// sizes it from its monitor and, unless `start_flag`, restores, centres, shows and focuses it.
Result<void> setup_main_window(webview::App& app, bool start_flag);

// Puts every size the window is asked to take through the 16:9 rule of at least `fewest` physical
// steps, and its centring through the rule that keeps the page's title bar on screen.
Result<void> install_aspect_lock(webview::Window& window, int fewest);

Result<bool> toggle_aspect_maximize(webview::Window& window, AspectWindowState& state);
Result<bool> aspect_maximize_state(AspectWindowState& state);
Result<void> start_window_drag(webview::Window& window);
void quit_app(webview::App& app);

// Cancels the close (the window stays) and sends the close event to the page.
void handle_close_request(webview::Window& window);
void on_second_instance(webview::App& app, const std::vector<std::string>& argv, const std::string& cwd);

// True when any element equals "--startup" exactly.
bool has_startup_flag(const std::vector<std::string>& args);
// The start flag of a process's own arguments: the program path is not looked at.
bool start_flag_from_argv(const std::vector<std::string>& argv);

}  // namespace velko::shell
