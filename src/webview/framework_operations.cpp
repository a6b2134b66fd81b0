/*
 * Carries out the page's window, event and link calls. The bridge gets a table row from
 * allowed_operation and runs its body with the calling window and the page's arguments. A body
 * returns JSON text, which resolves the page's promise, or an error whose message rejects it. A
 * new operation needs both a row here and a name in the grant list.
 */
#include "webview/framework_operations.h"

#include "webview/grants.h"
#include "webview/page_trust.h"
#include "webview/webview.h"

#include <gio/gio.h>

namespace velko::webview {

namespace {

const std::string kNull = "null";

// Success becomes JSON null, since the reply must hold a JSON value; a failure keeps its own
// error.
Result<std::string> null_answer(Result<void> done) {
    if (!done) return std::move(done).error();
    return kNull;
}

// Events reach the page through the page's own listeners; the framework's registration is a no-op.
Result<std::string> listen(Window&, const json::Value&) { return kNull; }

Result<std::string> is_maximized(Window& window, const json::Value&) {
    return std::string(window.is_maximized() ? "true" : "false");
}

Result<std::string> close(Window& window, const json::Value&) {
    window.request_close();
    return kNull;
}

Result<std::string> minimize(Window& window, const json::Value&) { return null_answer(window.minimize()); }

Result<std::string> maximize(Window& window, const json::Value&) {
    // Read from the window's declaration on each call, so a page that asks anyway is refused;
    // unmaximize has no such condition.
    if (!window.declaration().maximizable) return Error("Pencere büyütülemez");
    return null_answer(window.maximize());
}

Result<std::string> unmaximize(Window& window, const json::Value&) { return null_answer(window.unmaximize()); }

Result<std::string> start_dragging(Window& window, const json::Value&) { return null_answer(window.start_drag()); }

Result<std::string> open_url(Window& window, const json::Value& args) {
    const json::Value* url = args.find("url");
    // A missing or non-string url becomes empty text and takes the same check as any other. Only
    // the serialised result goes on to the launcher, not the page's own spelling.
    VELKO_TRY(std::string checked, checked_external_url(url && url->is_string() ? url->as_string() : std::string(),
                                                        window.app().settings().maker_host));
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(checked.c_str(), nullptr, &error)) {
        // The message is copied into the text before the error that owns it is freed.
        std::string text = "Adres açılamadı: ";
        text += error ? error->message : "";
        if (error) g_error_free(error);
        return Error(text);
    }
    return kNull;
}

// What the page uses; every other operation is refused, granted or not.
constexpr FrameworkOperation kOperations[] = {
    {"plugin:event|listen", listen},
    {"plugin:event|unlisten", listen},
    {"plugin:window|is_maximized", is_maximized},
    {"plugin:window|close", close},
    {"plugin:window|minimize", minimize},
    {"plugin:window|maximize", maximize},
    {"plugin:window|unmaximize", unmaximize},
    {"plugin:window|start_dragging", start_dragging},
    {"plugin:opener|open_url", open_url},
};

}  // namespace

std::span<const FrameworkOperation> implemented_operations() { return kOperations; }

const FrameworkOperation* allowed_operation(std::string_view name) {
    // Both conditions must hold: "plugin:app|name" is granted but has no row, so it passes here
    // and still ends in nullptr.
    if (!operation_granted(name)) return nullptr;
    for (const FrameworkOperation& operation : kOperations)
        if (operation.name == name) return &operation;
    return nullptr;
}

}  // namespace velko::webview
