// The desktop program as shipped, plus one line on standard output when the packed page has finished
// loading. The line comes from a GLib emission hook installed before the program starts, so the
// program's own code is the shipped code.
#include "shell/desktop_main.h"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace {

gboolean on_load_changed(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
    if (count < 2 || g_value_get_enum(&values[1]) != WEBKIT_LOAD_FINISHED) return TRUE;
    auto* view = WEBKIT_WEB_VIEW(g_value_get_object(&values[0]));
    const char* uri = webkit_web_view_get_uri(view);
    if (uri && std::strncmp(uri, "velko://localhost/", 18) == 0) {
        std::printf("loaded\n");
        std::fflush(stdout);
        return FALSE;  // once is enough
    }
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    g_type_class_unref(g_type_class_ref(WEBKIT_TYPE_WEB_VIEW));
    g_signal_add_emission_hook(g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW), 0, on_load_changed, nullptr,
                               nullptr);
    return velko::shell::desktop_main(argc, argv, velko::webview::packed_page());
}
