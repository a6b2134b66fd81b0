/*
 * Opens GTK windows that each hold a WebKit view, serves the packed page to them under the velko:
 * scheme, and carries calls between the page's script and the host program. App::create must
 * succeed first, because it registers the scheme that a Window loads from as soon as it is
 * constructed; App::run then creates the declared windows, calls the ready handler and enters the
 * GTK loop. A page call arrives as a script message, passes the address check in
 * App::handle_message, and is either carried out there or given to the command handler. Its answer
 * goes through one shared PendingReply and App::post, so it reaches WebKit from the loop even when
 * another thread settles it. Events travel the other way, as script evaluated in the bridge's
 * world.
 */
#include "webview/webview.h"

#include "core/json.h"
#include "core/url.h"
#include "webview/bridge_scripts.h"
#include "webview/grants.h"
#include "webview/page_trust.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>

namespace velko::webview {

namespace {

constexpr const char* kNotAllowed = "Bu işlem sayfaya izinli değil: ";

// Lets a std::function pass through the single pointer that a GLib callback receives.
struct PostedTask {
    std::function<void()> task;
};

// Takes ownership back from the pointer App::post gave away, so the task is freed after its one
// run; G_SOURCE_REMOVE keeps GLib from calling again with the freed pointer.
gboolean run_posted(gpointer data) {
    std::unique_ptr<PostedTask> posted(static_cast<PostedTask*>(data));
    posted->task();
    return G_SOURCE_REMOVE;
}

std::string page_address(std::string_view page) {
    std::string address(kPageOrigin);
    address += '/';
    address += page;
    return address;
}

// The reply of one page call, shared by whoever settles it; only the first settlement counts.
struct PendingReply {
    // Both pointers are references of its own, held because an answer may come long after WebKit's
    // signal handler has returned.
    WebKitScriptMessageReply* reply = nullptr;
    JSCContext* context = nullptr;
    int id = 0;
    // Atomic because callers on different threads may race to settle the same call.
    std::atomic<bool> settled{false};

    ~PendingReply() {
        if (reply) webkit_script_message_reply_unref(reply);
        if (context) g_object_unref(context);
    }
};

// Can be called from any thread: the exchange lets one caller through, and WebKit is touched only
// in the posted task. `json` is inserted as it stands, so it must already be valid JSON; empty
// becomes null. For id 7, success with "" gives {"id":7,"ok":null}, and failure with a quoted "x"
// gives {"id":7,"error":"x"}.
void settle(const std::shared_ptr<PendingReply>& pending, bool ok, std::string json) {
    if (pending->settled.exchange(true)) return;
    App::post([pending, ok, json = std::move(json)] {
        std::string text = "{\"id\":" + std::to_string(pending->id) + (ok ? ",\"ok\":" : ",\"error\":") +
                           (json.empty() ? std::string("null") : json) + "}";
        // The script side receives one string holding JSON text, not an object.
        JSCValue* value = jsc_value_new_string(pending->context, text.c_str());
        webkit_script_message_reply_return_value(pending->reply, value);
        g_object_unref(value);
    });
}

// Gives an empty string both for a missing property and for one that is not a string, so callers
// cannot tell these from a real empty string. JSC returns a new reference and newly allocated
// text, and both are released here.
std::string js_string_property(JSCValue* object, const char* name) {
    JSCValue* value = jsc_value_object_get_property(object, name);
    std::string out;
    if (value && jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        out = text;
        g_free(text);
    }
    if (value) g_object_unref(value);
    return out;
}

// Sends the window manager's close down the same path as the page's own close call, so the close
// handler decides in both cases.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    window->request_close();
    return TRUE;  // the window never closes on its own
}

}  // namespace

std::string json_quote(std::string_view text) {
    std::string out;
    json::write_string(text, out);
    return out;
}

// Quotes plain text first, because settle() puts the error into the answer as raw JSON.
void CommandCall::reject_text(std::string_view text) const { reply(false, json_quote(text)); }

// ---- Window ----

namespace {
// TRUE tells WebKit that the message is taken and the answer may follow later; handle_message
// keeps its own reference to the reply for that.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
    auto* window = static_cast<Window*>(data);
    window->app().handle_message(*window, value, reply);
    return TRUE;
}
}  // namespace

Window::Window(App& app, WindowDeclaration declaration) : app_(app), declaration_(std::move(declaration)) {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    // GTK owns a toplevel's first reference. This second one keeps window_ a valid pointer even
    // after the widget is destroyed, until the destructor releases it.
    g_object_ref_sink(window_);
    gtk_window_set_title(window_, declaration_.title.c_str());
    gtk_window_set_default_size(window_, static_cast<int>(declaration_.width), static_cast<int>(declaration_.height));
    // One positive dimension is enough to set the hints; the other then stays 0 and sets no
    // minimum.
    if (declaration_.min_width > 0 || declaration_.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = static_cast<int>(declaration_.min_width);
        hints.min_height = static_cast<int>(declaration_.min_height);
        gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(window_, declaration_.resizable);
    gtk_window_set_decorated(window_, declaration_.decorations);
    if (declaration_.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    const RawImage& icon = app_.settings().window_icon;
    // The pixbuf reads width * 4 bytes per row, so a buffer of another size would be read out of
    // bounds or wrongly; such an icon is skipped. A 32 by 32 icon needs exactly 4096 bytes.
    if (!icon.rgba.empty() && icon.rgba.size() == 4ull * icon.width * icon.height) {
        // g_bytes_new copies the pixels, so the pixbuf does not depend on the settings' buffer.
        GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                      static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
        gtk_window_set_icon(window_, pixbuf);
        g_object_unref(pixbuf);
        g_bytes_unref(bytes);
    }
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete_event), this);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Both scripts are injected only into documents whose address matches this pattern; the null
    // ends the list.
    const char* allow[] = {"velko://localhost/*", nullptr};
    // The relay runs in a script world of its own, the same one the message handler is registered
    // in below. Page script lives in the default world and has no direct access to that handler.
    WebKitUserScript* relay = webkit_user_script_new_for_world(
        kRelayScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld,
        allow, nullptr);
    WebKitUserScript* page = webkit_user_script_new(kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, relay);
    webkit_user_content_manager_add_script(content, page);
    webkit_user_script_unref(relay);
    webkit_user_script_unref(page);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeChannel, kBridgeWorld);
    // The part after "::" is the channel name and must equal kBridgeChannel, or no message would
    // reach the callback.
    g_signal_connect(content, "script-message-with-reply-received::velko", G_CALLBACK(on_script_message), this);

    // Context and content manager can be set only at construction. The view comes after the
    // scripts and the handler are in place, so its first document already gets them.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_.context_, "user-content-manager",
                                         content, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
    // Loading starts only after settings and scripts are set, since the scripts must run at
    // document start.
    webkit_web_view_load_uri(view_, page_address(declaration_.page).c_str());
    // The view was shown above regardless; a window declared invisible needs only its toplevel
    // shown later, which is what show() does.
    if (declaration_.visible) gtk_widget_show(GTK_WIDGET(window_));
}

// Destroying the toplevel also takes down the view inside it, so view_ needs no release of its
// own; the unref then gives back the constructor's reference.
Window::~Window() {
    if (window_) {
        gtk_widget_destroy(GTK_WIDGET(window_));
        g_object_unref(window_);
    }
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
    // Presenting raises the window; the grab sends the keyboard to the page.
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    return {};
}

Result<void> Window::center() {
    // The order matters: current_monitor() realizes the window, and outer_rect() fails on one that
    // is not realized.
    auto monitor = current_monitor();
    auto outer = outer_rect();
    if (!monitor || !monitor.value() || !outer) {
        gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
        return {};
    }
    const Rect& work = monitor.value()->work_area;
    // Centres the frame in the work area, so panels are left out. With a work area from (0, 27) to
    // (1920, 1080) and a frame of 800 by 600, x is 560 and y is 27 + 453 / 2 = 253.
    const int x = work.left + (work.width() - outer->width()) / 2;
    const int y = work.top + (work.height() - outer->height()) / 2;
    gtk_window_move(window_, x, y);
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

namespace {
// The changed_mask test limits this to the moment the maximized state changes; other state events
// on the window pass untouched.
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
}  // namespace

// The signal handler reads declaration_ at each event, so allowing maximize again needs only the
// field. A window that is already maximized is not restored by this call.
Result<void> Window::set_maximizable(bool maximizable) {
    if (!maximizable && declaration_.maximizable) {
        g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
    }
    declaration_.maximizable = maximizable;
    return {};
}

Result<void> Window::set_inner_size(double width, double height) {
    // Written as a negated comparison so that NaN is refused along with zero and negative sizes.
    if (!(width > 0) || !(height > 0)) return Error("Pencere boyutu geçersiz");
    // Adding 0.5 before the cast rounds to the nearest pixel: 800.5 becomes 801, 800.4 becomes
    // 800.
    gtk_window_resize(window_, static_cast<int>(width + 0.5), static_cast<int>(height + 0.5));
    return {};
}

Result<void> Window::start_drag() {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    // A move drag needs the window's GdkWindow, which exists only once the widget is realized.
    if (!pointer || !gtk_widget_get_realized(GTK_WIDGET(window_))) return Error("fare bulunamadı");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // Button 1 is the primary one, whose press begins the drag; x and y are root coordinates, as
    // GTK expects here.
    gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
    return {};
}

// Closes nothing itself: the handler decides, and without one the request has no effect.
void Window::request_close() {
    if (app_.handlers_.close_requested) app_.handlers_.close_requested(*this);
}

// Three outcomes: an error when there is no window or display to ask, an empty optional when GDK
// finds no monitor, otherwise the monitor.
Result<std::optional<Monitor>> Window::current_monitor() const {
    // Realizing creates the GdkWindow without showing it, so a hidden window can be asked too.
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
    // Only the size is scaled below, not the origin: a monitor 1920 wide at x 1920 with scale 2
    // gets left 1920 and right 1920 + 3840 = 5760.
    out.scale = gdk_monitor_get_scale_factor(monitor);
    // Full size in physical pixels, work area in window coordinates.
    out.geometry = {geometry.x, geometry.y, geometry.x + static_cast<int>(geometry.width * out.scale),
                    geometry.y + static_cast<int>(geometry.height * out.scale)};
    // Left unscaled because center() combines it with frame extents and passes the result to
    // gtk_window_move.
    out.work_area = {work.x, work.y, work.x + work.width, work.y + work.height};
    return std::optional<Monitor>(out);
}

// Includes the window manager's frame. Unlike current_monitor() it does not realize the window, so
// it fails until something else has.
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

// GTK resizes the content, not the frame, so the frame's share is measured and subtracted. With
// outer 820 by 640 and inner 800 by 600 the frame takes 20 and 40, and a requested 1020 by 740
// resizes the content to 1000 by 700.
Result<void> Window::set_outer_rect(const Rect& rect) {
    VELKO_TRY(Rect outer, outer_rect());
    VELKO_TRY(Rect inner, inner_rect());
    // Clamped at 0, since a measured content larger than the frame would otherwise enlarge the
    // request.
    const int bw = std::max(outer.width() - inner.width(), 0);
    const int bh = std::max(outer.height() - inner.height(), 0);
    // Checked before the move, so a refused rectangle leaves the window where it was.
    if (rect.width() - bw <= 0 || rect.height() - bh <= 0) return Error("Pencere boyutu geçersiz");
    gtk_window_move(window_, rect.left, rect.top);
    gtk_window_resize(window_, rect.width() - bw, rect.height() - bh);
    return {};
}

// `payload_json` is inserted as it stands and must be valid JSON; empty becomes null. Event "tick"
// with payload 5 gives {"event":"tick","payload":5}.
void Window::emit(std::string_view event, std::string_view payload_json) {
    const std::string message = "{\"event\":" + json_quote(event) +
                                ",\"payload\":" + (payload_json.empty() ? std::string("null") : std::string(payload_json)) + "}";
    // The second quoting turns the whole message into one string literal, so nothing in the
    // payload is evaluated as script. The && test makes the event a no-op in a document where the
    // function is not defined.
    const std::string script = "window.__velkoEmit && window.__velkoEmit(" + json_quote(message) + ")";
    // No callback is given, so neither a result nor a script error comes back to the caller.
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, kBridgeWorld, nullptr, nullptr, nullptr, nullptr);
}

// ---- App ----

App::App(AppSettings settings, AppHandlers handlers) : settings_(std::move(settings)), handlers_(std::move(handlers)) {}

App::~App() {
    // Windows go first: their views use the context, and they hold a reference to this App.
    windows_.clear();
    if (context_) g_object_unref(context_);
}

Result<std::unique_ptr<App>> App::create(AppSettings settings, AppHandlers handlers) {
    // serve() dereferences the page without a test, so an App without one is never made.
    if (!settings.page) return Error("paketlenmiş sayfa yok");
    if (!gtk_init_check(nullptr, nullptr)) return Error("GTK başlatılamadı: ekran bağlantısı yok");
    // On the heap before the scheme is registered, because the context keeps the raw pointer and
    // the App must stay at that address.
    std::unique_ptr<App> app(new App(std::move(settings), std::move(handlers)));
    WebKitWebsiteDataManager* data = nullptr;
    if (!app->settings_.data_dir.empty()) {
        const std::string base = (app->settings_.data_dir / "data").string();
        const std::string cache = (app->settings_.data_dir / "cache").string();
        data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                               cache.c_str(), nullptr);
    } else {
        // Without a data folder the site data stays in memory and ends with the process.
        data = webkit_website_data_manager_new_ephemeral();
    }
    app->context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(app->context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(
        app->context_, "velko",
        [](WebKitURISchemeRequest* request, gpointer self) { static_cast<App*>(self)->serve(request); }, app.get(),
        nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(app->context_);
    // Makes WebKit treat the page as a secure origin, as it does https.
    webkit_security_manager_register_uri_scheme_as_secure(security, "velko");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "velko");
    return app;
}

// Each path finishes the request exactly once, through fail() or with a response.
void App::serve(void* raw) {
    auto* request = static_cast<WebKitURISchemeRequest*>(raw);
    auto fail = [&](const char* text) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text);
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    };
    auto url = parse_url(webkit_uri_scheme_request_get_uri(request));
    // Only the bare page host is served; a port or credentials in the address count as not found.
    if (!url || url->host != kPageHost || url->port || url->has_credentials()) return fail("bulunamadı");
    const PackedAsset* asset = resolve_asset(*settings_.page, url->path);
    if (!asset) return fail("bulunamadı");
    auto bytes = decode_asset(*asset);
    if (!bytes) return fail(bytes.message().c_str());
    const std::string_view type = content_type_for(asset->key);
    std::string* body = new std::string(std::move(bytes.value()));
    // The bytes are handed over without a copy: `body` lives until the last reference to `data`
    // goes, which may be after this method returns, while WebKit still reads the stream.
    GBytes* data = g_bytes_new_with_free_func(body->data(), body->size(),
                                              [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
    webkit_uri_scheme_response_set_content_type(response, std::string(type).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", std::string(type).c_str());
    // The length test comes first because substr would throw on a key shorter than five
    // characters. Only documents get the policy header; other assets go without.
    if (asset->key.size() >= 5 && asset->key.substr(asset->key.size() - 5) == ".html") {
        const std::string policy = policy_header(settings_.policy, settings_.page->script_hashes);
        soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    }
    // The response takes ownership of the headers, so they are not released below.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(data);
}

void App::handle_message(Window& window, void* raw_value, void* raw_reply) {
    auto* value = static_cast<JSCValue*>(raw_value);
    auto pending = std::make_shared<PendingReply>();
    // Kept beyond this call, because a command may be answered later.
    pending->reply = webkit_script_message_reply_ref(static_cast<WebKitScriptMessageReply*>(raw_reply));
    pending->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    JSCValue* id = jsc_value_object_get_property(value, "id");
    // A missing or non-numeric id is answered as 0.
    pending->id = id && jsc_value_is_number(id) ? jsc_value_to_int32(id) : 0;
    if (id) g_object_unref(id);

    const std::string command = js_string_property(value, "command");
    std::string args = js_string_property(value, "args");
    if (args.empty()) args = "{}";
    // The relay exists only in the packed page's top frame; the document address is checked again in
    // case the view was navigated away.
    const char* address = webkit_web_view_get_uri(window.web_view());
    // Comes before any operation or handler, so a call from another address has no effect but its
    // refusal.
    if (!address || !is_packed_page_address(address)) {
        settle(pending, false, json_quote(kNotAllowed + command));
        return;
    }
    // Each copy shares the same pending state, so whichever answers first wins and later answers
    // are dropped.
    auto reply = [pending](bool ok, std::string json) { settle(pending, ok, std::move(json)); };

    if (is_framework_operation(command)) {
        if (!operation_allowed(command)) return reply(false, json_quote(kNotAllowed + command));
        // Run at once; a failure in any step returns early and becomes the call's error text
        // below.
        auto result = [&]() -> Result<std::string> {
            // Nothing is recorded for listeners, since App::emit sends each event to all windows.
            if (command == "plugin:event|listen" || command == "plugin:event|unlisten") return std::string("null");
            if (command == "plugin:window|is_maximized") return std::string(window.is_maximized() ? "true" : "false");
            if (command == "plugin:window|minimize") VELKO_TRY_VOID(window.minimize());
            if (command == "plugin:window|maximize") {
                // Refused up front; the window-state handler would only undo the maximize after it
                // happened.
                if (!window.declaration().maximizable) return Error("Pencere büyütülemez");
                VELKO_TRY_VOID(window.maximize());
            }
            if (command == "plugin:window|unmaximize") VELKO_TRY_VOID(window.unmaximize());
            if (command == "plugin:window|start_dragging") VELKO_TRY_VOID(window.start_drag());
            if (command == "plugin:window|close") window.request_close();
            if (command == "plugin:opener|open_url") {
                JSCValue* parsed = jsc_value_new_from_json(pending->context, args.c_str());
                // Arguments that give no string "url" leave the address empty, and it still goes
                // through the check below.
                const std::string url = parsed ? js_string_property(parsed, "url") : std::string();
                if (parsed) g_object_unref(parsed);
                VELKO_TRY(std::string checked, checked_external_url(url, settings_.maker_host));
                GError* error = nullptr;
                // Opens the address the check returned, not the one the page sent.
                if (!g_app_info_launch_default_for_uri(checked.c_str(), nullptr, &error)) {
                    std::string text = "Adres açılamadı: ";
                    text += error ? error->message : "";
                    if (error) g_error_free(error);
                    return Error(text);
                }
            }
            return std::string("null");
        }();
        if (result) return reply(true, result.value());
        return reply(false, json_quote(result.message()));
    }

    // Counts only calls meant for the command handler; refused addresses and framework operations
    // do not reach this line.
    ++calls_received_;
    CommandCall call{command, args, window.label(), reply};
    // False from the handler means it does not know the command. True means it has taken the call
    // and answers through its own copy of `reply`, at once or later.
    if (!handlers_.command || !handlers_.command(std::move(call))) {
        reply(false, json_quote("bilinmeyen komut: " + command));
    }
}

// The pointer is borrowed from windows_; null for an unknown label.
Window* App::window(std::string_view label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

Result<Window*> App::create_window(const WindowDeclaration& declaration) {
    // Checked before construction, because constructing a Window already creates widgets and
    // starts loading the page.
    if (windows_.count(declaration.label)) return Error("pencere zaten var: " + declaration.label);
    auto window = std::make_unique<Window>(*this, declaration);
    Window* raw = window.get();
    windows_.emplace(declaration.label, std::move(window));
    return raw;
}

void App::emit(std::string_view event, std::string_view payload_json) {
    for (auto& [label, window] : windows_) window->emit(event, payload_json);
}

// May be called from any thread; the task runs on the GTK loop, and one posted before the loop
// starts waits for it.
void App::post(std::function<void()> task) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new PostedTask{std::move(task)}, nullptr);
}

// Posted so that exit_code_ and running_ are touched on the loop's thread, whoever calls.
void App::exit(int code) {
    post([this, code] {
        exit_code_ = code;
        if (running_) gtk_main_quit();
    });
}

// Returns 101 without entering the loop when a window or the ready handler fails.
int App::run() {
    for (const WindowDeclaration& declaration : settings_.windows) {
        auto created = create_window(declaration);
        if (!created) {
            std::fprintf(stderr, "%s\n", created.message().c_str());
            return 101;
        }
    }
    if (handlers_.ready) {
        auto ready = handlers_.ready(*this);
        if (!ready) {
            std::fprintf(stderr, "%s\n", ready.message().c_str());
            return 101;
        }
    }
    // Set before the loop starts, so an exit() requested by the ready handler, still queued, finds
    // it true and quits.
    running_ = true;
    gtk_main();
    running_ = false;
    return exit_code_;
}

}  // namespace velko::webview
