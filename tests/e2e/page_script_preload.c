/* Preloaded into a desktop program of a test build (LD_PRELOAD), so the program itself stays as built:
 * prints "loaded" once the packed page has loaded, then runs each line read on standard input as a
 * script in the page and prints its value as one line ("error: ..." when it threw). */
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static WebKitWebView* page_view;

static void answer(const char* text) {
    char* line = g_strdup(text ? text : "");
    g_strdelimit(line, "\n", ' ');
    printf("%s\n", line);
    fflush(stdout);
    g_free(line);
}

static void on_value(GObject* view, GAsyncResult* result, gpointer unused) {
    GError* error = NULL;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (!value) {
        char* text = g_strconcat("error: ", error ? error->message : "unknown", NULL);
        answer(text);
        g_free(text);
        g_clear_error(&error);
        return;
    }
    char* text = jsc_value_to_string(value);
    answer(text);
    g_free(text);
    g_object_unref(value);
}

static gboolean on_line(GIOChannel* input, GIOCondition condition, gpointer unused) {
    char* line = NULL;
    if (g_io_channel_read_line(input, &line, NULL, NULL, NULL) != G_IO_STATUS_NORMAL) return FALSE;
    if (page_view) webkit_web_view_evaluate_javascript(page_view, line, -1, NULL, NULL, NULL, on_value, NULL);
    else answer("error: not loaded");
    g_free(line);
    return TRUE;
}

static gboolean on_load(GSignalInvocationHint* hint, guint count, const GValue* values, gpointer unused) {
    if (count < 2 || g_value_get_enum(&values[1]) != WEBKIT_LOAD_FINISHED) return TRUE;
    WebKitWebView* view = WEBKIT_WEB_VIEW(g_value_get_object(&values[0]));
    const char* uri = webkit_web_view_get_uri(view);
    if (!uri || strncmp(uri, "velko://localhost/", 18) != 0) return TRUE;
    page_view = view;
    answer("loaded");
    return FALSE;
}

__attribute__((constructor)) static void install(void) {
    g_type_class_unref(g_type_class_ref(WEBKIT_TYPE_WEB_VIEW));
    g_signal_add_emission_hook(g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW), 0, on_load, NULL, NULL);
    g_io_add_watch(g_io_channel_unix_new(0), G_IO_IN | G_IO_HUP, on_line, NULL);
}
