#pragma once
// Inside the web-view layer: the signal handlers of a window, split by concern. window.cpp has the
// window's own (close, press, first map), page_guard.cpp what keeps the view on the packed page
// (navigation policy, drops, an ended web process), bridge.cpp the command channel.
#include "webview/webview.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace velko::webview {

struct WindowEvents {
    static void connect_window(Window& window);
    static void connect_page_guard(Window& window);
    // The content manager with the bridge's scripts and channel; the caller owns the reference.
    static WebKitUserContentManager* bridge_content(Window& window);
    // Centres on the window's monitor with the size the window has or, unmapped, will get; answers
    // the position, none when the monitor is unknown.
    static std::optional<std::pair<int, int>> centre(Window& window);

    static gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer window);
    static gboolean on_map(GtkWidget*, GdkEvent*, gpointer window);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer window);
    // Waits for the end of a window manager's drag, then answers its last proposal.
    static gboolean on_drag_watch(gpointer window);
    static bool button_held(Window& window);
    // The rectangle the size rule makes of `proposed` (client rectangle, logical pixels), from the
    // one the window has now; `proposed` itself without a rule.
    static Rect apply_size_rule(Window& window, const Rect& proposed);
    // Sends the window to `target` (client rectangle, logical pixels) where it is elsewhere now.
    static void request_client_rect(Window& window, const Rect& now, const Rect& target);
    // Asks for a client of width x height with the frame at `frame_at` (where it is, when none),
    // logical pixels.
    static void send_window(Window& window, std::optional<std::pair<int, int>> frame_at, int width, int height);
    static void on_page_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer window);
};

// The packed page's address of a page file.
std::string page_address(std::string_view page);

}  // namespace velko::webview
