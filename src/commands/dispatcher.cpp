/*
 * Finds a command by name in a constant table, runs its body on the calling thread or as a task,
 * and turns the Result into a CommandReply for settle. The bodies are thin adapters: they read
 * typed arguments with read_arg, call a device, window, startup or environment function and return
 * its answer as JSON. An argument that cannot be read ends the body before that function is
 * called. The table row alone decides where a body runs.
 */
#include "commands/dispatcher.h"

#include "commands/external_bodies.h"
#include "commands/kavo_api.h"

#include <array>
#include <memory>
#include <vector>

namespace velko::commands {

namespace {

// Tells read_arg at compile time whether the requested type is a std::optional, which is what
// makes a key optional.
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// Reads one argument by key; a missing key is an error unless the argument is optional.
template <class T>
Result<T> read_arg(const CommandCall& call, std::string_view key) {
    // Has to come before the first use of call.args. It applies to optional arguments too: with
    // raw bytes even a key that may be absent is an error.
    if (!call.args) return Error(invalid_argument_text(key, call.command, "the arguments are raw bytes, not a JSON object"));
    const json::Value* value = call.args->find(key);
    if (value == nullptr) {
        // An absent optional key gives an empty optional, which the body then interprets;
        // read_unit, for one, turns it into 0.
        if constexpr (is_optional<T>::value) return T{};
        return Error(invalid_argument_text(key, call.command, "missing required key " + std::string(key)));
    }
    if constexpr (json::Described<T>) {
        // A record given as an array of its fields: a longer array is named by the record as well.
        constexpr std::size_t fields = std::decay_t<decltype(json::detail::descriptor<T>())>::size;
        // Only arrays that are too long are caught here. For a record of two fields, [1,2,3] has 3
        // > 2 elements and is refused with the length 3 and the record's name; shorter arrays go
        // on to the codec.
        if (value->is_array() && value->as_array().size() > fields) {
            const std::string expected = json::text::struct_with_elements(json::detail::descriptor<T>().name, fields);
            return Error(invalid_argument_text(key, call.command,
                                               json::text::invalid_length(value->as_array().size(), expected)));
        }
    }
    T out{};
    std::string complaint;
    // The codec signals failure by its return value and leaves the reason in complaint, which
    // becomes the tail of the error text.
    if (!json::Codec<T>::read(*value, out, complaint)) return Error(invalid_argument_text(key, call.command, complaint));
    return out;
}

// Success without a value becomes JSON null, so the caller still receives a value to resolve with.
Result<json::Value> null_answer(Result<void> done) {
    if (!done) return std::move(done).error();
    return json::Value();
}

Result<json::Value> bool_answer(Result<bool> answer) {
    if (!answer) return std::move(answer).error();
    return json::Value(*answer);
}

using Body = Result<json::Value> (*)(CommandContext&, const CommandCall&);

// One table row. The body is a plain function pointer and the name a view of a literal, which lets
// the whole table be a compile-time constant.
struct Command {
    std::string_view name;
    CommandRuns runs;
    Body body;
};

Result<json::Value> quit_app(CommandContext& c, const CommandCall&) { return null_answer(c.window.quit_app()); }

// The unit a device command is meant for: the `unit` of the status record its caller last read. A
// caller that never read one means the first unit the program met.
Result<std::uint32_t> read_unit(const CommandCall& call) {
    VELKO_TRY(std::optional<std::uint32_t> unit, read_arg<std::optional<std::uint32_t>>(call, "unit"));
    // The key is read as optional so that leaving it out is not an error; it then counts as unit
    // 0.
    return unit.value_or(0);
}

// Arguments are read in the order cmd, payload, timeoutMs, unit, and the first bad one is the one
// reported. The device is addressed only after all four have been read. A missing timeout is
// passed on as an empty optional, not replaced by a number here.
Result<json::Value> zarn_command(CommandContext& c, const CommandCall& call) {
    VELKO_TRY(std::uint8_t cmd, read_arg<std::uint8_t>(call, "cmd"));
    VELKO_TRY(std::vector<std::uint8_t> payload, read_arg<std::vector<std::uint8_t>>(call, "payload"));
    VELKO_TRY(std::optional<std::uint64_t> timeout, read_arg<std::optional<std::uint64_t>>(call, "timeoutMs"));
    VELKO_TRY(std::uint32_t unit, read_unit(call));
    VELKO_TRY(std::vector<std::uint8_t> reply, device::run_device_command(c.hid, cmd, payload, timeout, unit));
    return json::to_value(reply);
}

Result<json::Value> zarn_read_status(CommandContext& c, const CommandCall&) {
    // The qualified name is needed because this adapter has the same name as the device function
    // it calls.
    return device::write_device_status(device::zarn_read_status(c.hid));
}

Result<json::Value> app_update_check(CommandContext& c, const CommandCall&) { return app_update_check_body(c.environment); }

Result<json::Value> start_window_drag(CommandContext& c, const CommandCall& call) {
    // The window comes from the call's label, not from the arguments, so the page does not name it
    // in args.
    return null_answer(c.window.start_window_drag(call.window_label));
}

Result<json::Value> kavo_api_request(CommandContext& c, const CommandCall& call) {
    VELKO_TRY(KavoApiRequest request, read_arg<KavoApiRequest>(call, "request"));
    VELKO_TRY(KavoApiResponse response, kavo_api_forward(c.environment, request));
    return json::to_value(response);
}

Result<json::Value> startup_launch_get(CommandContext& c, const CommandCall&) {
    return bool_answer(c.startup.startup_launch_get());
}

Result<json::Value> startup_launch_set(CommandContext& c, const CommandCall& call) {
    VELKO_TRY(bool enabled, read_arg<bool>(call, "enabled"));
    // The boolean sent back is what the startup operation returned, not an echo of the requested
    // value.
    return bool_answer(c.startup.startup_launch_set(c.environment.maintenance_folder(), enabled));
}

Result<json::Value> control_content_get(CommandContext& c, const CommandCall&) {
    return control_content_get_body(c.environment);
}

Result<json::Value> aspect_maximize_state(CommandContext& c, const CommandCall&) {
    return bool_answer(c.window.aspect_maximize_state());
}

Result<json::Value> toggle_aspect_maximize(CommandContext& c, const CommandCall& call) {
    return bool_answer(c.window.toggle_aspect_maximize(call.window_label));
}

Result<json::Value> zarn_check_firmware_update(CommandContext& c, const CommandCall& call) {
    VELKO_TRY(std::uint32_t unit, read_unit(call));
    return zarn_check_firmware_update_body(c.environment, c.hid, unit);
}

Result<json::Value> notification_event_record(CommandContext& c, const CommandCall& call) {
    VELKO_TRY(auto request, read_arg<services::NotificationEventRequest>(call, "request"));
    return notification_event_record_body(c.environment, request);
}

Result<json::Value> notification_click_url_get(CommandContext& c, const CommandCall& call) {
    VELKO_TRY(std::string campaign_id, read_arg<std::string>(call, "campaignId"));
    VELKO_TRY(std::uint32_t revision, read_arg<std::uint32_t>(call, "revision"));
    VELKO_TRY(std::string channel, read_arg<std::string>(call, "channel"));
    return notification_click_url_get_body(c.environment, campaign_id, revision, channel);
}

Result<json::Value> zarn_install_firmware_update(CommandContext& c, const CommandCall& call) {
    // The request is read before the unit, so when both are bad the error names the request.
    // Nothing is passed to the install body until both have been read.
    VELKO_TRY(FirmwareInstallRequest request, read_arg<FirmwareInstallRequest>(call, "request"));
    VELKO_TRY(std::uint32_t unit, read_unit(call));
    return zarn_install_firmware_update_body(c.environment, c.hid, request, unit);
}

Result<json::Value> maintenance_preferences_get(CommandContext& c, const CommandCall&) {
    return maintenance_preferences_get_body(c.environment);
}

Result<json::Value> maintenance_preferences_set(CommandContext& c, const CommandCall& call) {
    VELKO_TRY(auto preferences, read_arg<services::MaintenancePreferences>(call, "preferences"));
    return maintenance_preferences_set_body(c.environment, preferences);
}

Result<json::Value> product_analytics_event_record(CommandContext& c, const CommandCall& call) {
    VELKO_TRY(auto request, read_arg<services::ProductAnalyticsCommandRequest>(call, "request"));
    return product_analytics_event_record_body(c.environment, request);
}

Result<json::Value> notification_installation_id_get(CommandContext& c, const CommandCall&) {
    return notification_installation_id_get_body(c.environment);
}

constexpr auto kInline = CommandRuns::inline_call;
constexpr auto kTask = CommandRuns::task;

// The size is written out and has to match the rows. One row too many does not compile; one too
// few leaves a value-initialised entry with an empty name and a null body, which a lookup of ""
// would then find. Adding a command means raising the number as well.
constexpr std::array<Command, 19> kCommands = {{
    {"quit_app", kInline, quit_app},
    {"zarn_command", kInline, zarn_command},
    {"zarn_read_status", kInline, zarn_read_status},
    {"app_update_check", kTask, app_update_check},
    {"start_window_drag", kInline, start_window_drag},
    {"kavo_api_request", kTask, kavo_api_request},
    {"startup_launch_get", kInline, startup_launch_get},
    {"startup_launch_set", kInline, startup_launch_set},
    {"control_content_get", kTask, control_content_get},
    {"aspect_maximize_state", kInline, aspect_maximize_state},
    {"toggle_aspect_maximize", kInline, toggle_aspect_maximize},
    {"zarn_check_firmware_update", kTask, zarn_check_firmware_update},
    {"notification_event_record", kTask, notification_event_record},
    {"notification_click_url_get", kInline, notification_click_url_get},
    {"zarn_install_firmware_update", kTask, zarn_install_firmware_update},
    {"maintenance_preferences_get", kInline, maintenance_preferences_get},
    {"maintenance_preferences_set", kInline, maintenance_preferences_set},
    {"product_analytics_event_record", kInline, product_analytics_event_record},
    {"notification_installation_id_get", kInline, notification_installation_id_get},
}};

// Compares names exactly, including case. The returned pointer refers to the constant table, so a
// task can keep it after dispatch_command has returned.
const Command* find_command(std::string_view name) {
    for (const Command& command : kCommands)
        if (command.name == name) return &command;
    return nullptr;
}

// A failure becomes a rejection whose value is the message as a JSON string; a success moves its
// value out of the result.
CommandReply to_reply(Result<json::Value> result) {
    if (!result) return CommandReply{false, json::Value(result.message())};
    return CommandReply{true, std::move(result).value()};
}

}  // namespace

// For key "cmd", command "zarn_command" and complaint "missing required key cmd" the text is:
// invalid args `cmd` for command `zarn_command`: missing required key cmd.
std::string invalid_argument_text(std::string_view key, std::string_view command, std::string_view complaint) {
    std::string text = "invalid args `";
    text.append(key).append("` for command `").append(command).append("`: ").append(complaint);
    return text;
}

CommandCall make_call(std::string command, json::Value args, std::string window_label,
                      std::function<void(CommandReply)> settle) {
    CommandCall call;
    call.command = std::move(command);
    call.window_label = std::move(window_label);
    call.settle = std::move(settle);
    // call.args starts as an empty object, so null needs no branch and simply leaves it. An array
    // such as [1] clears it; a command that reads no arguments still runs then, while one that
    // does gets the raw-bytes error from read_arg.
    if (args.is_object()) call.args = std::move(args);
    else if (!args.is_null()) call.args.reset();
    return call;
}

std::optional<CommandRuns> command_runs(std::string_view name) {
    const Command* command = find_command(name);
    if (command == nullptr) return std::nullopt;
    return command->runs;
}

bool dispatch_command(CommandContext& context, CommandCall call) {
    const Command* command = find_command(call.command);
    // Decided before the call is moved or its body run, so a refused call has had no effect.
    if (command == nullptr) return false;
    if (command->runs == CommandRuns::inline_call) {
        // The body runs to its end on this thread and settle is called before the function
        // returns, so a slow inline body holds up the caller.
        CommandReply reply = to_reply(command->body(context, call));
        call.settle(std::move(reply));
        return true;
    }
    // The call outlives this function: the task reads its arguments and the posted closure later
    // calls its settle. Shared ownership keeps it alive until the last of the two is gone, without
    // copying the arguments.
    auto moved = std::make_shared<CommandCall>(std::move(call));
    context.tasks.spawn([&context, command, moved] {
        // The body and the conversion run on the worker; only settle is left for the caller's
        // thread. The reply is held by pointer because the closure's captures are const, and
        // moving the value out of a directly captured reply would not be possible.
        auto reply = std::make_shared<CommandReply>(to_reply(command->body(context, *moved)));
        context.post_to_caller([moved, reply] { moved->settle(std::move(*reply)); });
    });
    return true;
}

}  // namespace velko::commands
