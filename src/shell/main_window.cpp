/*
 * Prepares the main window at start and carries out the later actions on it: showing, dragging,
 * the 16:9 maximize toggle, close requests and a second start. Setup finds or creates the window,
 * installs the size and placement rules, then sizes it for its monitor and shows it unless the
 * start flag was given. The toggle and its state query share one remembered rectangle behind a
 * mutex; its presence is what counts as maximized.
 */
#include "shell/main_window.h"

#include "shell/app_config.h"

#include <algorithm>
#include <utility>

namespace velko::shell {

namespace {

// Each result is dropped on purpose, so a step that fails does not keep the later ones from
// running.
void show_steps(webview::Window& window) {
    (void)window.unminimize();
    (void)window.center();
    (void)window.show();
    (void)window.focus();
}

}  // namespace

bool has_startup_flag(const std::vector<std::string>& args) {
    return std::find(args.begin(), args.end(), "--startup") != args.end();
}

bool start_flag_from_argv(const std::vector<std::string>& argv) {
    // The size check also keeps begin() + 1 valid when argv is empty.
    return argv.size() > 1 && has_startup_flag(std::vector<std::string>(argv.begin() + 1, argv.end()));
}

Result<void> install_aspect_lock(webview::Window& window, int fewest) {
    if (!window.gtk_window()) return Error("Windows pencere oranı kilitlenemedi");
    // No step or ratio hints for the window manager: it would floor a request to them before the rule
    // sees it.
    window.set_size_rule([fewest](const Rect& current, const Rect& proposed, int scale) {
        // The minimum is captured by value because the window keeps this rule after the function
        // has returned.
        return snap_proposal(current, proposed, scale, fewest);
    });
    window.set_placement_rule(place_on_work_area);
    return {};
}

Result<void> setup_main_window(webview::App& app, bool start_flag) {
    webview::Window* window = app.window(kMainLabel);
    if (!window) {
        VELKO_TRY(window, app.create_window(main_window_declaration()));
    }
    VELKO_TRY_VOID(window->set_maximizable(false));
    VELKO_TRY(auto monitor, window->current_monitor());
    // On a work area smaller than the usual minimum the window may shrink to the largest 16:9 that
    // fits, so that it can be seen whole. The window has no frame: its client area is all of it.
    int fewest = kMinSteps, fewest_physical = kMinSteps;
    if (monitor) {
        const Rect& work = monitor->work_area;
        // The scale is cut to a whole number of at least 1: 1.5 counts as 1.
        const int scale = std::max(static_cast<int>(monitor->scale), 1);
        fewest = fewest_steps(work.width(), work.height());
        // The size rule gets a minimum worked out in scaled pixels, the calls below the unscaled
        // one: a 1366 by 768 work area at scale 2 is measured here as 2732 by 1536.
        fewest_physical = fewest_steps(work.width() * scale, work.height() * scale, scale);
    }
    VELKO_TRY_VOID(install_aspect_lock(*window, fewest_physical));
    if (monitor) {
        window->set_min_inner_size(16.0 * fewest, 9.0 * fewest);
        const SizeF size = first_size(monitor->geometry.width(), monitor->geometry.height(), monitor->scale, fewest);
        VELKO_TRY_VOID(window->set_inner_size(size.width, size.height));
    }
    if (!start_flag) show_steps(*window);
    return {};
}

Result<bool> toggle_aspect_maximize(webview::Window& window, AspectWindowState& state) {
    // Held for the whole toggle, so a state query cannot see the moment when the rectangle is
    // taken out but the window has not yet moved.
    std::lock_guard<std::mutex> guard(state.mutex);
    std::optional<Rect> restore = std::exchange(state.restore_rect, std::nullopt);
    if (restore) {
        if (!window.set_outer_rect(*restore)) return Error("Pencere önceki boyutuna döndürülemedi");
        return false;
    }
    auto outer = window.outer_rect();
    auto inner = window.inner_rect();
    if (!outer || !inner) return Error("Pencere ölçüleri okunamadı");
    auto monitor = window.current_monitor();
    if (!monitor || !monitor.value()) return Error("Kullanılabilir ekran alanı okunamadı");
    // What the frame adds around the client area, never below zero: an outer width of 1010 around
    // an inner 1000 gives 10.
    const int bw = std::max(outer->width() - inner->width(), 0);
    const int bh = std::max(outer->height() - inner->height(), 0);
    const Rect target = aspect_maximize_rect(monitor.value()->work_area, bw, bh);
    if (!window.set_outer_rect(target)) return Error("Pencere ekrana sığdırılamadı");
    // Stored only once the move has succeeded, so a failed maximize still reads as not maximized.
    // It holds the rectangle measured before the move.
    state.restore_rect = *outer;
    return true;
}

Result<bool> aspect_maximize_state(AspectWindowState& state) {
    std::lock_guard<std::mutex> guard(state.mutex);
    return state.restore_rect.has_value();
}

Result<void> start_window_drag(webview::Window& window) {
    auto started = window.start_drag();
    if (!started) return Error("Pencere surukleme baslatilamadi: " + started.message());
    return {};
}

void quit_app(webview::App& app) { app.exit(0); }

// Only emits the event; nothing here closes the window.
void handle_close_request(webview::Window& window) { window.emit(kCloseEvent, "null"); }

void on_second_instance(webview::App& app, const std::vector<std::string>& argv, const std::string&) {
    if (has_startup_flag(argv)) return;
    webview::Window* window = app.window(kMainLabel);
    if (!window) return;
    show_steps(*window);
}

}  // namespace velko::shell
