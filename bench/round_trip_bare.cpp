// The floor of the live loop: a bare WebKitGTK window with default settings whose page sends one
// script message at a time, answered at once from this process with a text the size of a sensor reply,
// the next one 33 ms after each answer, as the handbrake screen's loop does. With
// VELKO_ROUND_TRIP_NUMBER=1 the page also shows one number that changes with every reply, the least a
// moving lever draws. With VELKO_BARE_NOT_COMPOSITED=1 it paints without compositing, as the program does
// where GL renders on the processor. Prints "loaded" when the page has loaded; any line on standard input is
// answered with the number of messages answered so far.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bare_painting.h"

namespace {

constexpr const char* kPage = R"HTML(<!doctype html><p id="number">0</p><script>
const showNumber = %s;
const request = JSON.stringify({ id: 1, command: 'zarn_command', args: { cmd: 1, payload: [], timeoutMs: 90 } });
const shown = document.getElementById('number').firstChild;
let replies = 0;
const tick = async () => {
  await window.webkit.messageHandlers.floor.postMessage(request);
  if (showNumber) shown.data = String(++replies);
  setTimeout(tick, 33);
};
tick();
</script>)HTML";

unsigned long answered = 0;
std::string answer;

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    JSCValue* text = jsc_value_new_string(jsc_value_get_context(value), answer.c_str());
    webkit_script_message_reply_return_value(reply, text);
    g_object_unref(text);
    ++answered;
    return TRUE;
}

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    std::printf("loaded\n");
    std::fflush(stdout);
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer) {
    gchar* line = nullptr;
    if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
        gtk_main_quit();
        return FALSE;
    }
    g_free(line);
    std::printf("%lu\n", answered);
    std::fflush(stdout);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    answer = "{\"id\":1,\"ok\":[1,28";
    for (int i = 2; i < 64; ++i) answer += ",0";
    answer += "]}";
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::floor", G_CALLBACK(on_message), nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 720);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
    paint_as_asked(WEBKIT_WEB_VIEW(view));
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, nullptr);
    const char* number = std::getenv("VELKO_ROUND_TRIP_NUMBER");
    gchar* page = g_strdup_printf(kPage, number && std::string(number) == "1" ? "true" : "false");
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "about:blank");
    g_free(page);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
