// What keeps a window on the packed page: no navigation to another address, no drop that loads
// anything, and a page whose web process ended is loaded again, once.
#include "webview/page_trust.h"
#include "webview/window_events.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace velko::webview {

namespace {

// A second end of the web process this soon after the first is taken as one that will not recover.
constexpr gint64 kPageEndSpanMicroseconds = 60 * G_USEC_PER_SEC;

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (address && is_packed_page_address(address)) return FALSE;
    }
    // Another address (a drop, a script, a link, a form) or a new window: the page stays as it is.
    // Links meant for the browser go through the URL opener.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// Drops are the host's: the view never sees them, so it never loads what was dropped. No command
// of the page asks for dropped files, so nothing more is done with them.
gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer) {
    g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
    gtk_drag_finish(context, FALSE, FALSE, time);
    return TRUE;
}

const char* termination_text(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "çöktü";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "bellek sınırını aştı";
    default: return "sonlandırıldı";
    }
}

}  // namespace

void WindowEvents::connect_page_guard(Window& window) {
    WebKitWebView* view = window.view_;
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &window);
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), &window);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), &window);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), &window);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_page_ended), &window);
}

// A blank view could not answer a close request: the page comes back once, and a second end soon
// after ends the program.
void WindowEvents::on_page_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* window = static_cast<Window*>(data);
    const gint64 now = g_get_monotonic_time();
    if (window->page_ended_at_ && now - *window->page_ended_at_ < kPageEndSpanMicroseconds) {
        std::fprintf(stderr, "Velko Helmdeck sayfası yeniden kapandı: web işlemi %s\n", termination_text(reason));
        std::fflush(stderr);
        window->app().exit(101);
        return;
    }
    window->page_ended_at_ = now;
    webkit_web_view_load_uri(view, page_address(window->declaration().page).c_str());
}

}  // namespace velko::webview
