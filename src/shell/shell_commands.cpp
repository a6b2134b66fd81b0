/*
 * Routes a page command by its name to the window operations or to start at log-on, and turns the
 * outcome into the call's answer. Each recognised name resolves or rejects the call once; an
 * unknown name leaves it unanswered and returns false, so the caller can still handle it.
 */
#include "shell/shell_commands.h"

#include "core/json.h"
#include "shell/main_window.h"
#include "shell/neighbours.h"
#include "shell/shell_window_ops.h"
#include "shell/startup_launch.h"

namespace velko::shell {

namespace {

void answer(const webview::CommandCall& call, const Result<bool>& result) {
    if (result) call.resolve(result.value() ? "true" : "false");
    else call.reject_text(result.message());
}

// A success without a value still has to be answered, so it resolves with JSON null.
void answer(const webview::CommandCall& call, const Result<void>& result) {
    if (result) call.resolve("null");
    else call.reject_text(result.message());
}

}  // namespace

bool answer_shell_command(webview::App& app, AspectWindowState& aspect, const webview::CommandCall& call) {
    const std::string& name = call.command;
    // Holds two references only, so building one for each call costs next to nothing.
    ShellWindowOps ops(app, aspect);
    if (name == "quit_app") {
        answer(call, ops.quit_app());
    } else if (name == "aspect_maximize_state") {
        answer(call, ops.aspect_maximize_state());
    } else if (name == "toggle_aspect_maximize") {
        answer(call, ops.toggle_aspect_maximize(call.window_label));
    } else if (name == "start_window_drag") {
        answer(call, ops.start_window_drag(call.window_label));
    } else if (name == "startup_launch_get") {
        answer(call, startup_launch_get());
    } else if (name == "startup_launch_set") {
        auto args = json::parse_value(call.args_json);
        // Points into `args`, which therefore has to stay alive until the value is read. Arguments
        // that don't parse end up with the same text as a missing field.
        const json::Value* enabled = args ? args->find("enabled") : nullptr;
        if (!enabled) {
            call.reject_text("invalid args `enabled` for command `startup_launch_set`: missing field `enabled`");
        } else if (!enabled->is_bool()) {
            call.reject_text("invalid args `enabled` for command `startup_launch_set`: " +
                             json::text::invalid_type(json::describe(*enabled), "a boolean"));
        } else {
            answer(call, startup_launch_set(maintenance_folder(), enabled->as_bool()));
        }
    } else {
        return false;
    }
    return true;
}

}  // namespace velko::shell
