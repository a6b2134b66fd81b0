/*
 * Answers two separate questions about a command name: whether it belongs to the framework, and
 * whether the page may use it. The bridge asks the first to choose between the framework
 * operations and the program's own handler. allowed_operation asks the second before it searches
 * its table of bodies. Neither function keeps state, so the answer for a name is the same for
 * every window.
 */
#include "webview/grants.h"

#include <algorithm>

namespace velko::webview {

namespace {

// A name here is permission only, and does nothing until framework_operations.cpp has a body for
// it. "plugin:window|title" is granted without one and is refused like an unknown name, while
// "plugin:window|close" has both and runs. The reverse holds too: a body whose name is taken off
// this list can no longer be reached by the page. Order carries no meaning, as the list is
// searched from front to back.
constexpr std::string_view kGranted[] = {
    // application
    "plugin:app|name", "plugin:app|version", "plugin:app|identifier", "plugin:app|bundle_type",
    "plugin:app|framework_version", "plugin:app|supports_multiple_windows", "plugin:app|register_listener",
    "plugin:app|remove_listener",
    // events
    "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
    // images
    "plugin:image|new", "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|rgba", "plugin:image|size",
    // menus
    "plugin:menu|new", "plugin:menu|create_default", "plugin:menu|items", "plugin:menu|get", "plugin:menu|append",
    "plugin:menu|prepend", "plugin:menu|insert", "plugin:menu|remove", "plugin:menu|remove_at", "plugin:menu|popup",
    "plugin:menu|text", "plugin:menu|set_text", "plugin:menu|is_checked", "plugin:menu|set_checked",
    "plugin:menu|is_enabled", "plugin:menu|set_enabled", "plugin:menu|set_accelerator", "plugin:menu|set_icon",
    "plugin:menu|set_as_app_menu", "plugin:menu|set_as_window_menu", "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_as_help_menu_for_nsapp",
    // paths
    "plugin:path|resolve_directory", "plugin:path|resolve", "plugin:path|normalize", "plugin:path|join",
    "plugin:path|dirname", "plugin:path|extname", "plugin:path|basename", "plugin:path|is_absolute",
    // resources
    "plugin:resources|close",
    // tray
    "plugin:tray|new", "plugin:tray|get_by_id", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template", "plugin:tray|set_icon_with_as_template", "plugin:tray|set_menu",
    "plugin:tray|set_title", "plugin:tray|set_tooltip", "plugin:tray|set_visible", "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_show_menu_on_left_click",
    // web views
    "plugin:webview|get_all_webviews", "plugin:webview|webview_position", "plugin:webview|webview_size",
    "plugin:webview|internal_toggle_devtools",
    // window queries
    "plugin:window|get_all_windows", "plugin:window|scale_factor", "plugin:window|inner_position",
    "plugin:window|outer_position", "plugin:window|inner_size", "plugin:window|outer_size",
    "plugin:window|is_fullscreen", "plugin:window|is_minimized", "plugin:window|is_maximized",
    "plugin:window|is_focused", "plugin:window|is_decorated", "plugin:window|is_resizable",
    "plugin:window|is_maximizable", "plugin:window|is_minimizable", "plugin:window|is_closable",
    "plugin:window|is_visible", "plugin:window|is_enabled", "plugin:window|is_always_on_top", "plugin:window|title",
    "plugin:window|theme", "plugin:window|current_monitor", "plugin:window|primary_monitor",
    "plugin:window|available_monitors", "plugin:window|monitor_from_point", "plugin:window|cursor_position",
    "plugin:window|activity_name", "plugin:window|scene_identifier", "plugin:window|internal_toggle_maximize",
    // window actions
    "plugin:window|close", "plugin:window|minimize", "plugin:window|maximize", "plugin:window|unmaximize",
    "plugin:window|start_dragging",
    // URL opener (scope checked on the parsed URL as well)
    "plugin:opener|open_url",
    // process
    "plugin:process|restart",
    // updater
    "plugin:updater|check", "plugin:updater|download", "plugin:updater|install", "plugin:updater|download_and_install",
};

}  // namespace

// Searching backwards from position 0 can match only at the start, so this is a prefix test. Even
// an unknown "plugin:x|y" counts as a framework call and is refused by the bridge, never passed to
// the program's handler; a program command must therefore not begin with "plugin:".
bool is_framework_operation(std::string_view command) { return command.rfind("plugin:", 0) == 0; }

// The whole name must match, including case: "plugin:window|close" is granted,
// "plugin:window|closed" and "plugin:window" are not.
bool operation_granted(std::string_view command) {
    return std::find(std::begin(kGranted), std::end(kGranted), command) != std::end(kGranted);
}

}  // namespace velko::webview
