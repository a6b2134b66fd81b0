// The command bridge: the scripts and the channel of a window's page, and the dispatch of each call
// to the framework operations this layer implements or to the program's own handler.
#include "webview/bridge_scripts.h"
#include "webview/framework_operations.h"
#include "webview/grants.h"
#include "webview/page_trust.h"
#include "webview/window_events.h"

#include "core/json.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <limits>

namespace velko::webview {

namespace {

constexpr const char* kNotAllowed = "Bu işlem sayfaya izinli değil: ";

// The reply of one page call, shared by whoever settles it; only the first settlement counts.
struct PendingReply {
    WebKitScriptMessageReply* reply = nullptr;
    JSCContext* context = nullptr;
    int id = 0;
    std::atomic<bool> settled{false};

    ~PendingReply() {
        if (reply) webkit_script_message_reply_unref(reply);
        if (context) g_object_unref(context);
    }
};

void return_reply(PendingReply& pending, bool ok, const std::string& json) {
    std::string text = "{\"id\":" + std::to_string(pending.id) + (ok ? ",\"ok\":" : ",\"error\":") +
                       (json.empty() ? std::string("null") : json) + "}";
    JSCValue* value = jsc_value_new_string(pending.context, text.c_str());
    webkit_script_message_reply_return_value(pending.reply, value);
    g_object_unref(value);
}

// A call settled on the loop's own thread (every inline command, and a task's answer that was posted
// there) is answered at once; from another thread the answer is posted to the loop first.
void settle(const std::shared_ptr<PendingReply>& pending, bool ok, std::string json) {
    if (pending->settled.exchange(true)) return;
    if (g_main_context_is_owner(g_main_context_default())) return return_reply(*pending, ok, json);
    App::post([pending, ok, json = std::move(json)] { return_reply(*pending, ok, json); });
}

// The page's request as the relay hands it over: the JSON text {"id", "command", "args"}, read here
// rather than as a script object, which the web view would have to copy into a script context of
// this process member by member.
struct Request {
    int id = 0;
    std::string command;
    json::Value args = json::Value::object();
    bool ok = false;
};

Request read_request(JSCValue* value) {
    Request request;
    if (!jsc_value_is_string(value)) return request;
    char* text = jsc_value_to_string(value);
    auto parsed = json::parse_value(text, {.keep_duplicate_keys = true});
    g_free(text);
    if (!parsed || !parsed->is_object()) return request;
    const json::Value* id = parsed->find("id");
    const json::Value* command = parsed->find("command");
    if (!id || !id->is_number() || !command || !command->is_string()) return request;
    // The page counts its calls from 1; anything else cannot be answered as a number it will match.
    const double number = id->as_number().as_double();
    if (!(number >= 0 && number <= std::numeric_limits<int>::max()) || number != static_cast<int>(number)) return request;
    request.id = static_cast<int>(number);
    request.command = command->as_string();
    if (json::Value* args = parsed->find("args")) request.args = std::move(*args);
    request.ok = true;
    return request;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
    auto* window = static_cast<Window*>(data);
    window->app().handle_message(*window, value, reply);
    return TRUE;
}

}  // namespace

std::string json_quote(std::string_view text) {
    std::string out;
    json::write_string(text, out);
    return out;
}

void CommandCall::reject_text(std::string_view text) const { reply(false, json_quote(text)); }

WebKitUserContentManager* WindowEvents::bridge_content(Window& window) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const char* allow[] = {"velko://localhost/*", nullptr};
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
    g_signal_connect(content, "script-message-with-reply-received::velko", G_CALLBACK(on_script_message), &window);
    return content;
}

void App::handle_message(Window& window, void* raw_value, void* raw_reply) {
    auto* value = static_cast<JSCValue*>(raw_value);
    auto pending = std::make_shared<PendingReply>();
    pending->reply = webkit_script_message_reply_ref(static_cast<WebKitScriptMessageReply*>(raw_reply));
    pending->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    Request request = read_request(value);
    pending->id = request.id;
    if (!request.ok) return settle(pending, false, json_quote("geçersiz istek"));
    const std::string& command = request.command;
    const json::Value& args = request.args;
    // The relay exists only in the packed page's top frame, and the view never leaves that page;
    // the document address is checked again all the same.
    const char* address = webkit_web_view_get_uri(window.web_view());
    if (!address || !is_packed_page_address(address)) {
        settle(pending, false, json_quote(kNotAllowed + command));
        return;
    }
    auto reply = [pending](bool ok, std::string json) { settle(pending, ok, std::move(json)); };

    if (is_framework_operation(command)) {
        const FrameworkOperation* operation = allowed_operation(command);
        if (operation == nullptr) return reply(false, json_quote(kNotAllowed + command));
        auto result = operation->run(window, args);
        if (result) return reply(true, std::move(result).value());
        return reply(false, json_quote(result.message()));
    }

    ++calls_received_;
    CommandCall call{command, std::move(request.args), window.label(), reply};
    if (!handlers_.command || !handlers_.command(std::move(call))) {
        reply(false, json_quote("bilinmeyen komut: " + command));
    }
}

}  // namespace velko::webview
