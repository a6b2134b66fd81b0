// A window of the layer: a GTK toplevel holding one web view on the packed page.
#include "webview/bridge_scripts.h"
#include "webview/page_trust.h"
#include "webview/painting.h"
#include "webview/window_events.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <tuple>
#include <utility>

namespace velko::webview {

namespace {

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<Window*>(data)->request_close();
    return TRUE;  // the window never closes on its own
}

gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer data) {
    auto* window = static_cast<Window*>(data);
    // GTK 3 has no per-window maximize switch, so a maximize the window manager still performs
    // (a shortcut, a double click elsewhere) is undone at once.
    if (!window->declaration().maximizable && (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) &&
        (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED)) {
        gtk_window_unmaximize(GTK_WINDOW(widget));
    }
    return FALSE;
}

void on_realize_background(GtkWidget* widget, gpointer data) {
    // Until the toolkit's first draw the server shows the window's own background, by default none
    // (whatever was on screen there).
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_rgba(gtk_widget_get_window(widget), static_cast<const GdkRGBA*>(data));
    G_GNUC_END_IGNORE_DEPRECATIONS
}

// The server, the window and the view each paint something before the page's first frame arrives:
// nothing at all, the toolkit's window background and the view's white. Given the page's own colour,
// the start shows no flash.
void paint_background(GtkWindow* window, WebKitWebView* view, const Colour& colour) {
    const GdkRGBA rgba{colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0, 1.0};
    webkit_web_view_set_background_color(view, &rgba);
    g_signal_connect_data(window, "realize", G_CALLBACK(on_realize_background), gdk_rgba_copy(&rgba),
                          [](gpointer data, GClosure*) { gdk_rgba_free(static_cast<GdkRGBA*>(data)); },
                          G_CONNECT_AFTER);
    char css[64];
    g_snprintf(css, sizeof css, "window { background-color: #%02x%02x%02x; }", colour.red, colour.green, colour.blue);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

}  // namespace

std::string page_address(std::string_view page) {
    std::string address(kPageOrigin);
    address += '/';
    address += page;
    return address;
}

void WindowEvents::connect_window(Window& window) {
    g_signal_connect(window.window_, "delete-event", G_CALLBACK(on_delete_event), &window);
    g_signal_connect(window.view_, "button-press-event", G_CALLBACK(on_press), &window);
    g_signal_connect(window.window_, "map-event", G_CALLBACK(on_map), &window);
    g_signal_connect(window.window_, "configure-event", G_CALLBACK(on_configure), &window);
}

Rect WindowEvents::apply_size_rule(Window& window, const Rect& proposed) {
    if (!window.size_rule_) return proposed;
    Rect current = window.settled_.value_or(proposed);
    if (!window.settled_) {
        // Not yet placed: the size the window will get, where it is asked to go.
        int width = 0, height = 0;
        gtk_window_get_size(window.window_, &width, &height);
        current = {proposed.left, proposed.top, proposed.left + width, proposed.top + height};
    }
    // The rule counts physical pixels.
    const int scale = std::max(gtk_widget_get_scale_factor(GTK_WIDGET(window.window_)), 1);
    const auto physical = [scale](const Rect& r) {
        return Rect{r.left * scale, r.top * scale, r.right * scale, r.bottom * scale};
    };
    const Rect out = window.size_rule_(physical(current), physical(proposed), scale);
    return {out.left / scale, out.top / scale, out.right / scale, out.bottom / scale};
}

void WindowEvents::request_client_rect(Window& window, const Rect& now, const Rect& target) {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window.window_));
    if (!gdk_window) return;
    // A move places the frame; the client sits inside it by the frame's own offset.
    GdkRectangle frame{};
    int x = 0, y = 0;
    gdk_window_get_frame_extents(gdk_window, &frame);
    gdk_window_get_origin(gdk_window, &x, &y);
    const int frame_x = target.left - (x - frame.x), frame_y = target.top - (y - frame.y);
    window.pending_ = target;
    window.pending_since_ = g_get_monotonic_time();
    send_window(window, std::make_pair(frame_x, frame_y), target.width(), target.height());
}

void WindowEvents::send_window(Window& window, std::optional<std::pair<int, int>> frame_at, int width, int height) {
    // GTK sends the position it last asked for along with a resize, wherever the window is now.
    if (frame_at) gtk_window_move(window.window_, frame_at->first, frame_at->second);
    gtk_window_resize(window.window_, width, height);
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window.window_));
    if (!gdk_window || !gtk_widget_get_mapped(GTK_WIDGET(window.window_))) return;
    // GTK skips a move or a resize to what it last asked the window for, even when the window has
    // been moved or sized from outside since; the server then gets the request directly.
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk_window, &frame);
    if (frame_at && (frame.x != frame_at->first || frame.y != frame_at->second)) {
        gdk_window_move(gdk_window, frame_at->first, frame_at->second);
    }
    if (gdk_window_get_width(gdk_window) != width || gdk_window_get_height(gdk_window) != height) {
        gdk_window_resize(gdk_window, width, height);
    }
}

// How long a size asked for may take to arrive before the events count as proposals again (a window
// manager may refuse it).
constexpr std::int64_t kPendingLimitUs = 500000;

bool WindowEvents::button_held(Window& window) {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window.window_));
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window.window_));
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!gdk_window || !pointer) return false;
    GdkModifierType state{};
    gdk_window_get_device_position(gdk_window, pointer, nullptr, nullptr, &state);
    return state & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK);
}

gboolean WindowEvents::on_drag_watch(gpointer data) {
    auto* window = static_cast<Window*>(data);
    if (button_held(*window)) return G_SOURCE_CONTINUE;
    window->drag_watch_ = 0;
    if (auto last = std::exchange(window->drag_proposal_, std::nullopt)) {
        const Rect target = apply_size_rule(*window, *last);
        if (target != *last) request_client_rect(*window, *last, target);
    }
    return G_SOURCE_REMOVE;
}

// Whatever sized the window (the window manager's drag, another program's request), the size rule
// has the last word: the window is sent where the rule puts what it was given. The rule's reference
// is the last size it let through, so a late copy of an event it has answered gets the same answer.
gboolean WindowEvents::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* window = static_cast<Window*>(data);
    const Rect given{event->x, event->y, event->x + event->width, event->y + event->height};
    if (window->pending_) {
        // Until the size asked for arrives, the events show it on its way (moved, not yet resized) or
        // come from before it; answering those would undo it. A window manager may still place it.
        const bool arrived = given.width() == window->pending_->width() && given.height() == window->pending_->height();
        if (!arrived && g_get_monotonic_time() - window->pending_since_ < kPendingLimitUs) return FALSE;
        window->pending_.reset();
    }
    const Rect target = apply_size_rule(*window, given);
    if (target == given) {
        window->settled_ = given;
        window->drag_proposal_.reset();
        return FALSE;
    }
    if (button_held(*window)) {
        // The window manager's drag: it sizes the window from the pointer and the size at the drag's
        // start, again after every answer, so answering now only fights it. The rule answers the
        // drag's last proposal once the button is up.
        window->drag_proposal_ = given;
        if (!window->drag_watch_) window->drag_watch_ = g_timeout_add(50, on_drag_watch, window);
        return FALSE;
    }
    request_client_rect(*window, given, target);
    return FALSE;
}

// The press a later drag request starts from: its time and place, as the window manager needs them.
gboolean WindowEvents::on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    if (event->type == GDK_BUTTON_PRESS && event->button == 1) {
        static_cast<Window*>(data)->last_press_ =
            Window::Press{event->time, static_cast<int>(event->x_root), static_cast<int>(event->y_root), event->x, event->y};
    }
    return FALSE;
}

// A window manager may place a new window itself (keeping it on screen, say); once mapped, the
// window goes where it was centred, which the manager honours as a move. The position is not
// worked out again: the size asked for may not have reached the mapped window yet.
gboolean WindowEvents::on_map(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    if (auto target = std::exchange(window->centre_on_map_, std::nullopt)) {
        gdk_window_move(gtk_widget_get_window(widget), target->first, target->second);
    }
    return FALSE;
}

std::optional<std::pair<int, int>> WindowEvents::centre(Window& window) {
    auto monitor = window.current_monitor();
    if (!monitor || !monitor.value()) {
        gtk_window_set_position(window.window_, GTK_WIN_POS_CENTER);
        return std::nullopt;
    }
    const bool mapped = gtk_widget_get_mapped(GTK_WIDGET(window.window_));
    // Unmapped, this is the size the window will get: the one last asked for, with the geometry
    // hints applied.
    int width = 0, height = 0;
    gtk_window_get_size(window.window_, &width, &height);
    if (mapped) {
        auto outer = window.outer_rect();
        auto inner = window.inner_rect();
        if (outer && inner) {
            width += std::max(outer->width() - inner->width(), 0);
            height += std::max(outer->height() - inner->height(), 0);
        }
    }
    const Rect& work = monitor.value()->work_area;
    int x = work.left + (work.width() - width) / 2;
    int y = work.top + (work.height() - height) / 2;
    if (window.placement_rule_) std::tie(x, y) = window.placement_rule_(work, width, height);
    if (mapped) {
        // GTK skips a move to where it last asked the window to be, even when it is elsewhere now.
        gdk_window_move(gtk_widget_get_window(GTK_WIDGET(window.window_)), x, y);
    } else {
        gtk_window_move(window.window_, x, y);
    }
    return std::make_pair(x, y);
}

Window::Window(App& app, WindowDeclaration declaration) : app_(app), declaration_(std::move(declaration)) {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    g_object_ref_sink(window_);
    gtk_window_set_title(window_, declaration_.title.c_str());
    gtk_window_set_default_size(window_, static_cast<int>(declaration_.width), static_cast<int>(declaration_.height));
    if (declaration_.min_width > 0 || declaration_.min_height > 0) {
        set_min_inner_size(declaration_.min_width, declaration_.min_height);
    }
    gtk_window_set_resizable(window_, declaration_.resizable);
    gtk_window_set_decorated(window_, declaration_.decorations);
    if (declaration_.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    const RawImage& icon = app_.settings().window_icon;
    if (!icon.rgba.empty() && icon.rgba.size() == 4ull * icon.width * icon.height) {
        GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                      static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
        gtk_window_set_icon(window_, pixbuf);
        g_object_unref(pixbuf);
        g_bytes_unref(bytes);
    }

    content_ = WindowEvents::bridge_content(*this);
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_.context_, "user-content-manager",
                                         content_, nullptr));
    g_object_unref(content_);  // the view holds it
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    if (display_compositing(gtk_widget_get_display(GTK_WIDGET(window_))) == Compositing::never) {
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    if (declaration_.background) paint_background(window_, view_, *declaration_.background);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
    WindowEvents::connect_window(*this);
    WindowEvents::connect_page_guard(*this);
    webkit_web_view_load_uri(view_, page_address(declaration_.page).c_str());
    if (declaration_.visible) gtk_widget_show(GTK_WIDGET(window_));
}

Window::~Window() {
    if (!window_) return;
    // Nothing may call back into this object once it is gone.
    if (drag_watch_) g_source_remove(drag_watch_);
    g_signal_handlers_disconnect_by_data(content_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
    g_object_unref(window_);
}

Result<void> Window::show() {
    gtk_widget_show(GTK_WIDGET(window_));
    return {};
}

Result<void> Window::hide() {
    gtk_widget_hide(GTK_WIDGET(window_));
    return {};
}

Result<void> Window::focus() {
    gtk_window_present(window_);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    return {};
}

Result<void> Window::center() {
    auto target = WindowEvents::centre(*this);
    centre_on_map_ = gtk_widget_get_mapped(GTK_WIDGET(window_)) ? std::nullopt : target;
    return {};
}

Result<void> Window::unminimize() {
    gtk_window_deiconify(window_);
    return {};
}

Result<void> Window::minimize() {
    gtk_window_iconify(window_);
    return {};
}

Result<void> Window::maximize() {
    gtk_window_maximize(window_);
    return {};
}

Result<void> Window::unmaximize() {
    gtk_window_unmaximize(window_);
    return {};
}

bool Window::is_maximized() const { return gtk_window_is_maximized(window_); }
bool Window::is_visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)); }

Result<void> Window::set_maximizable(bool maximizable) {
    if (!maximizable && declaration_.maximizable) {
        g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
    }
    declaration_.maximizable = maximizable;
    return {};
}

Result<void> Window::set_inner_size(double width, double height) {
    if (!(width > 0) || !(height > 0)) return Error("Pencere boyutu geçersiz");
    const Rect now = settled_.value_or(Rect{});
    const Rect proposed{now.left, now.top, now.left + static_cast<int>(width + 0.5), now.top + static_cast<int>(height + 0.5)};
    const Rect target = WindowEvents::apply_size_rule(*this, proposed);
    WindowEvents::send_window(*this, std::nullopt, target.width(), target.height());
    return {};
}

void Window::set_min_inner_size(double width, double height) {
    declaration_.min_width = width;
    declaration_.min_height = height;
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(width);
    hints.min_height = static_cast<int>(height);
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
}

void Window::set_size_rule(SizeRule rule) { size_rule_ = std::move(rule); }
void Window::set_placement_rule(PlacementRule rule) { placement_rule_ = std::move(rule); }

Result<void> Window::start_drag() {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer || !gdk_window) return Error("fare bulunamadı");
    // The page asks on the press, but the request may arrive after the release; a move begun then
    // would follow the pointer with nothing left to end it.
    GdkModifierType buttons{};
    gdk_window_get_device_position(gdk_window, pointer, nullptr, nullptr, &buttons);
    if (!last_press_ || !(buttons & GDK_BUTTON1_MASK)) return {};
    gtk_window_begin_move_drag(window_, 1, last_press_->x_root, last_press_->y_root, last_press_->time);
    end_press_for_page(pointer);
    return {};
}

// The window manager takes the pointer for the move, so the release never reaches the view: the page
// would count the button as held and take the next press for a move of the pointer (no pointerdown,
// no mousedown), and that press would not move the window. The page is told the press ended.
void Window::end_press_for_page(GdkDevice* pointer) {
    GdkWindow* view_window = gtk_widget_get_window(GTK_WIDGET(view_));
    if (!view_window) return;
    GdkEvent* release = gdk_event_new(GDK_BUTTON_RELEASE);
    release->button.window = GDK_WINDOW(g_object_ref(view_window));
    release->button.send_event = TRUE;
    release->button.time = last_press_->time;
    release->button.x = last_press_->x;
    release->button.y = last_press_->y;
    release->button.x_root = last_press_->x_root;
    release->button.y_root = last_press_->y_root;
    release->button.state = GDK_BUTTON1_MASK;
    release->button.button = 1;
    gdk_event_set_device(release, pointer);
    gtk_widget_event(GTK_WIDGET(view_), release);
    gdk_event_free(release);
}

void Window::request_close() {
    if (app_.handlers_.close_requested) app_.handlers_.close_requested(*this);
}

Result<std::optional<Monitor>> Window::current_monitor() const {
    gtk_widget_realize(GTK_WIDGET(window_));
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    if (!gdk_window || !display) return Error("ekran bilgisi alınamadı");
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk_window);
    if (!monitor) return std::optional<Monitor>();
    GdkRectangle geometry{}, work{};
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    Monitor out;
    out.scale = gdk_monitor_get_scale_factor(monitor);
    // Full size in physical pixels, work area in window coordinates.
    out.geometry = {geometry.x, geometry.y, geometry.x + static_cast<int>(geometry.width * out.scale),
                    geometry.y + static_cast<int>(geometry.height * out.scale)};
    out.work_area = {work.x, work.y, work.x + work.width, work.y + work.height};
    return std::optional<Monitor>(out);
}

Result<Rect> Window::outer_rect() const {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
    if (!gdk_window) return Error("pencere henüz yok");
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk_window, &frame);
    return Rect{frame.x, frame.y, frame.x + frame.width, frame.y + frame.height};
}

Result<Rect> Window::inner_rect() const {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
    if (!gdk_window) return Error("pencere henüz yok");
    int x = 0, y = 0, width = 0, height = 0;
    gdk_window_get_origin(gdk_window, &x, &y);
    gtk_window_get_size(window_, &width, &height);
    return Rect{x, y, x + width, y + height};
}

Result<void> Window::set_outer_rect(const Rect& rect) {
    VELKO_TRY(Rect outer, outer_rect());
    VELKO_TRY(Rect inner, inner_rect());
    const int bw = std::max(outer.width() - inner.width(), 0);
    const int bh = std::max(outer.height() - inner.height(), 0);
    if (rect.width() - bw <= 0 || rect.height() - bh <= 0) return Error("Pencere boyutu geçersiz");
    // The client sits inside the frame by the frame's own offset.
    const int dx = inner.left - outer.left, dy = inner.top - outer.top;
    const Rect proposed{rect.left + dx, rect.top + dy, rect.left + dx + rect.width() - bw, rect.top + dy + rect.height() - bh};
    const Rect target = WindowEvents::apply_size_rule(*this, proposed);
    WindowEvents::send_window(*this, std::make_pair(target.left - dx, target.top - dy), target.width(), target.height());
    return {};
}

void Window::emit(std::string_view event, std::string_view payload_json) {
    const std::string message = "{\"event\":" + json_quote(event) +
                                ",\"payload\":" + (payload_json.empty() ? std::string("null") : std::string(payload_json)) + "}";
    const std::string script = "window.__velkoEmit && window.__velkoEmit(" + json_quote(message) + ")";
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, kBridgeWorld, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace velko::webview
