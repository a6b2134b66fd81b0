// The desktop program as shipped, plus one line on standard output when the packed page has finished
// loading. The line comes from a GLib emission hook installed before the program starts, so the
// program's own code is the shipped code.
// After that line, each line read on standard input is run as a script in the page and its value
// written back as one line ("error: ..." when it threw), so a benchmark can walk the page's screens.
#include "shell/desktop_main.h"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

WebKitWebView* g_view = nullptr;

void write_line(std::string text) {
    for (char& c : text) {
        if (c == '\n') c = ' ';
    }
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

void on_script_done(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (!value) {
        write_line(std::string("error: ") + (error ? error->message : "unknown"));
        g_clear_error(&error);
        return;
    }
    char* text = jsc_value_to_string(value);
    write_line(text ? text : "");
    g_free(text);
    g_object_unref(value);
}

gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer) {
    char* line = nullptr;
    gsize length = 0;
    if (g_io_channel_read_line(channel, &line, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) return FALSE;
    if (g_view) {
        webkit_web_view_evaluate_javascript(g_view, line, -1, nullptr, nullptr, nullptr, on_script_done, nullptr);
    } else {
        write_line("error: not loaded");
    }
    g_free(line);
    return TRUE;
}

gboolean on_load_changed(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
    if (count < 2 || g_value_get_enum(&values[1]) != WEBKIT_LOAD_FINISHED) return TRUE;
    auto* view = WEBKIT_WEB_VIEW(g_value_get_object(&values[0]));
    const char* uri = webkit_web_view_get_uri(view);
    if (uri && std::strncmp(uri, "velko://localhost/", 18) == 0) {
        g_view = view;
        write_line("loaded");
        return FALSE;  // once is enough
    }
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    g_type_class_unref(g_type_class_ref(WEBKIT_TYPE_WEB_VIEW));
    g_signal_add_emission_hook(g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW), 0, on_load_changed, nullptr,
                               nullptr);
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_stdin, nullptr);
    return velko::shell::desktop_main(argc, argv, velko::webview::packed_page());
}
