// The bare windows' painting: WebKit's default (compositing), or with VELKO_BARE_NOT_COMPOSITED=1 without
// compositing, as the program paints where GL renders on the processor.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>

inline void paint_as_asked(WebKitWebView* view) {
    const char* value = std::getenv("VELKO_BARE_NOT_COMPOSITED");
    if (!value || std::strcmp(value, "1") != 0) return;
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}
