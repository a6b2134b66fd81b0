#pragma once
// Our desktop web-view layer on WebKitGTK 4.1 and GTK 3: windows made from a declaration, the
// packed-page scheme, the command bridge with its one page global, events to the page and the URL
// opener. Everything here runs on the GTK main thread unless a comment says otherwise.
#include "core/json.h"
#include "core/result.h"
#include "webview/asset_scheme.h"
#include "webview/geometry.h"
#include "webview/packed_assets.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

typedef struct _GtkWindow GtkWindow;
typedef struct _GdkDevice GdkDevice;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace velko::webview {

struct Colour {
    std::uint8_t red = 0, green = 0, blue = 0;
};

struct WindowDeclaration {
    std::string label = "main";
    std::string page = "index.html";
    std::string title;
    double width = 800, height = 600;
    double min_width = 0, min_height = 0;
    bool resizable = true;
    bool maximizable = true;
    bool visible = true;
    bool decorations = true;
    bool center = true;
    bool focus = true;
    // Painted by the window and its web view until the page's first frame; the toolkit's own when unset.
    std::optional<Colour> background;
};

class App;

class Window {
public:
    Window(App& app, WindowDeclaration declaration);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const std::string& label() const { return declaration_.label; }
    App& app() const { return app_; }
    const WindowDeclaration& declaration() const { return declaration_; }
    GtkWindow* gtk_window() const { return window_; }
    WebKitWebView* web_view() const { return view_; }

    Result<void> show();
    Result<void> hide();
    Result<void> focus();
    Result<void> center();
    Result<void> unminimize();
    Result<void> minimize();
    Result<void> maximize();
    Result<void> unmaximize();
    bool is_maximized() const;
    bool is_visible() const;
    Result<void> set_maximizable(bool maximizable);
    Result<void> set_inner_size(double width, double height);
    // The smallest inner size (logical pixels) the window may be given, in place of the declared one.
    void set_min_inner_size(double width, double height);
    // Decides the client rectangle (root coordinates, physical pixels) that a proposed one becomes, from
    // the one the window has now. Every size the window is asked to take passes through it: its own
    // (set_inner_size, set_outer_rect), the window manager's drags and other programs' requests. At a
    // whole `scale` the window can only take sizes and places that are multiples of it.
    using SizeRule = std::function<Rect(const Rect& current, const Rect& proposed, int scale)>;
    void set_size_rule(SizeRule rule);
    // Where center() puts a frame of width x height on the monitor's work area (top left, logical
    // pixels); the plain centre without a rule.
    using PlacementRule = std::function<std::pair<int, int>(const Rect& work, int width, int height)>;
    void set_placement_rule(PlacementRule rule);
    // Starts the window manager's interactive move from the last press on the page, as a title-bar
    // press would; does nothing once the primary button is no longer held.
    Result<void> start_drag();
    // Asks to close the window as the window manager would; the close handler decides.
    void request_close();
    // The monitor that holds the window, or none.
    Result<std::optional<Monitor>> current_monitor() const;
    // Outer (frame) and inner (client) rectangles in root coordinates.
    Result<Rect> outer_rect() const;
    Result<Rect> inner_rect() const;
    // Moves and sizes the outer rectangle.
    Result<void> set_outer_rect(const Rect& rect);
    // Sends an event to this window's page (null payload when empty).
    void emit(std::string_view event, std::string_view payload_json);

private:
    friend class App;
    friend struct WindowEvents;
    struct Press {
        unsigned time = 0;
        int x_root = 0, y_root = 0;
        double x = 0, y = 0;  // in the view's own coordinates
    };
    App& app_;
    WindowDeclaration declaration_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    std::optional<Press> last_press_;  // primary-button press on the page
    void end_press_for_page(GdkDevice* pointer);
    std::optional<std::pair<int, int>> centre_on_map_;  // where the unmapped window was centred
    SizeRule size_rule_;
    PlacementRule placement_rule_;
    std::optional<Rect> settled_;  // client rectangle the size rule last let through, logical pixels
    std::optional<Rect> drag_proposal_;  // the last size a window manager's drag proposed
    unsigned drag_watch_ = 0;  // the source waiting for that drag's end
    std::optional<Rect> pending_;  // the client rectangle last asked for, until it arrives
    std::int64_t pending_since_ = 0;  // monotonic microseconds
    std::optional<std::int64_t> page_ended_at_;  // monotonic microseconds of the last web-process end
};

// One call of the page. `reply` settles it exactly once and may be called from any thread.
struct CommandCall {
    std::string command;
    json::Value args;  // the argument value as the page sent it; an empty object when it sent none
    std::string window_label;
    std::function<void(bool ok, std::string json)> reply;

    void resolve(std::string json) const { reply(true, std::move(json)); }
    void reject_text(std::string_view text) const;
};

// An image as rows of red, green, blue and alpha bytes, from the top.
struct RawImage {
    unsigned width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};

struct AppSettings {
    std::string identifier;
    std::string maker_host;
    std::vector<WindowDeclaration> windows;
    std::vector<PolicyDirective> policy;
    const PackedPage* page = nullptr;
    RawImage window_icon;  // every window's icon (taskbar, window switcher); none when empty
    // Website data (local storage) lives here across starts, in its `data` and `cache` folders (see
    // data_folders.h: its parent is the program's first folder of its own); empty gives an
    // ephemeral store.
    std::filesystem::path data_dir;
};

struct AppHandlers {
    // The program's own commands; false when the name is unknown.
    std::function<bool(CommandCall)> command;
    // Runs once the declared windows exist; an error ends the program.
    std::function<Result<void>(App&)> ready;
    // Every close request of the window manager; the window stays open.
    std::function<void(Window&)> close_requested;
};

class App {
public:
    static Result<std::unique_ptr<App>> create(AppSettings settings, AppHandlers handlers);
    ~App();

    Window* window(std::string_view label);
    Result<Window*> create_window(const WindowDeclaration& declaration);
    // Event to every window's page.
    void emit(std::string_view event, std::string_view payload_json);
    // Ends the event loop; run() then answers `code`. Safe from any thread.
    void exit(int code);
    // Takes every window off the screen at once, without running the loop again.
    void close_windows();
    // Creates the declared windows, calls `ready` and runs the loop until exit().
    int run();
    // Runs `task` on the main thread soon. Safe from any thread; a task that never runs is freed
    // with its source.
    static void post(std::function<void()> task);

    const AppSettings& settings() const { return settings_; }
    WebKitWebContext* web_context() const { return context_; }
    const AppHandlers& handlers() const { return handlers_; }
    // Number of calls that reached the program, for the bridge's own tests.
    int calls_received() const { return calls_received_; }

    // Entry points of the WebKit callbacks.
    void handle_message(Window& window, void* value, void* reply);
    void serve(void* request);

private:
    App(AppSettings settings, AppHandlers handlers);
    friend class Window;

    AppSettings settings_;
    AppHandlers handlers_;
    WebKitWebContext* context_ = nullptr;
    void* content_manager_ = nullptr;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
    int exit_code_ = 0;
    bool running_ = false;
    int calls_received_ = 0;
};

// JSON string literal for a text (quotes included).
std::string json_quote(std::string_view text);

}  // namespace velko::webview
