#pragma once
// The page's nineteen named commands. `dispatch_command` chooses the command by its exact name,
// reads its arguments in table order and either answers before it returns (inline commands) or
// starts a task on the TaskRunner (task commands) whose answer is posted back to the caller's
// thread through `post_to_caller`, where `settle` then runs. Every accepted call is settled
// exactly once; an unknown name is not taken (false) and `settle` is never called.
//
// A host wires it like this (velko-dispatch uses a plain queue as its "thread"):
//
//     CommandContext context{hid_state, window_ops, startup_ops, tasks, [](auto fn) { App::post(std::move(fn)); },
//                            CommandEnvironment::production()};
//     bool taken = dispatch_command(context, make_call(name, std::move(args), "main", settle));
#include "commands/environment.h"
#include "commands/startup_ops.h"
#include "commands/task_runner.h"
#include "commands/window_ops.h"
#include "core/json.h"
#include "device/device.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velko::commands {

// Resolution (`ok`) with the answer, or rejection with its value (a JSON string).
struct CommandReply {
    bool ok = false;
    json::Value value;
};

struct CommandCall {
    std::string command;
    // The argument object; none when the bridge delivered raw bytes instead of JSON.
    std::optional<json::Value> args = json::Value::object();
    std::string window_label = "main";
    std::function<void(CommandReply)> settle;
};

// The argument value as read with repeated keys kept (json::ParseOptions), so that the record readers
// refuse a field given twice. Null, what a call without arguments carries, is the empty object; a
// value of any other kind counts as raw bytes.
CommandCall make_call(std::string command, json::Value args, std::string window_label,
                      std::function<void(CommandReply)> settle);

// Lives at least as long as `tasks` runs anything: a task uses the context until it has posted.
struct CommandContext {
    device::HidState& hid;
    WindowOps& window;
    StartupOps& startup;
    TaskRunner& tasks;
    // Runs `fn` on the thread that made the call. Called from worker threads.
    std::function<void(std::function<void()>)> post_to_caller;
    CommandEnvironment environment;
};

// False only for a name that is not in the table.
bool dispatch_command(CommandContext& context, CommandCall call);

enum class CommandRuns { inline_call, task };
// The table's names in table order, and how each runs; none for an unknown name.
std::optional<CommandRuns> command_runs(std::string_view name);

// The framework's invalid-argument text.
std::string invalid_argument_text(std::string_view key, std::string_view command, std::string_view complaint);

}  // namespace velko::commands
