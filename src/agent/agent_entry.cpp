/*
 * Carries one agent command line from parsing to exit status, calling the outside world only
 * through the operations passed in. One-shot modes return their text or an error to a single
 * place, which prints it and picks the status. The background mode goes its own way: it loops over
 * cycles, reports a failed one on the error stream and carries on.
 */
#include "agent_entry.h"

#include "update_verification.h"

#include <variant>

namespace velko::agent {
namespace {

std::string task_result_json(std::string_view status, const std::string& name) {
    return json::to_compact(json::Value::object().add("status", status).add("taskName", name));
}

Result<std::string> run_one_shot(const AgentArgs& args, const AgentOperations& operations) {
    switch (args.mode) {
    case AgentMode::status: {
        VELKO_TRY(auto state, operations.load_state(args.stateDir));
        return state_to_pretty_json(state);
    }
    case AgentMode::register_task: {
        VELKO_TRY(auto name, operations.register_task());
        return task_result_json("scheduled-task-registered", name);
    }
    case AgentMode::remove_task: {
        VELKO_TRY(auto name, operations.remove_task());
        return task_result_json("scheduled-task-removed-or-absent", name);
    }
    case AgentMode::verify_update: {
        // Checked here and not in the parser, since the other modes do without these paths. With
        // both missing, the envelope is the one reported.
        if (!args.envelope) return Error("--verify-update, --envelope PATH gerektirir");
        if (!args.artifact) return Error("--verify-update, --artifact PATH gerektirir");
        VELKO_TRY(auto envelope, operations.verify_update(*args.envelope, *args.artifact, args.currentVersion));
        return verified_update_json(envelope);
    }
    // Both lead to the shared cycle below, though background is taken out by the caller before it
    // gets here.
    case AgentMode::check_once:
    case AgentMode::background:
        break;
    }
    VELKO_TRY(auto report, operations.run_cycle(args.stateDir, args.currentVersion));
    return json::to_pretty(report);
}

// The cycle comes before keep_running is asked, so at least one runs even if the answer is no.
void run_background(const AgentArgs& args, const AgentOperations& operations, std::ostream& err) {
    for (;;) {
        auto report = operations.run_cycle(args.stateDir, args.currentVersion);
        if (!report.ok()) err << "Velko Maintenance Agent background cycle: " << report.message() << '\n' << std::flush;
        if (!operations.keep_running()) return;
        // Counted from the end of the cycle; the toasts it showed are served meanwhile.
        const auto start = operations.clock->steady_now();
        operations.serve_toasts(std::chrono::duration_cast<std::chrono::milliseconds>(kBackgroundInterval));
        const auto served = operations.clock->steady_now() - start;
        // Serving may end early, and the rest is slept: 600 s of serving leaves 13800 of the 14400
        // s. Without the check, serving past the interval would give a negative sleep.
        if (served < kBackgroundInterval) operations.clock->sleep_for(kBackgroundInterval - served);
    }
}

}  // namespace

std::string state_to_pretty_json(const maintenance::MaintenanceState& state) {
    return maintenance::write_maintenance_state(state);
}

int run_agent_command_line(std::span<const std::string> arguments, const AgentOperations& operations,
                           std::ostream& out, std::ostream& err) {
    auto fail = [&](const std::string& message) {
        err << "Velko Maintenance Agent: " << message << '\n' << std::flush;
        return 1;
    };
    auto parsed = parse_agent_args(arguments, *operations.environment);
    if (!parsed.ok()) return fail(parsed.message());
    if (const auto* immediate = std::get_if<ImmediateOutput>(&*parsed)) {
        out << immediate->text << '\n' << std::flush;
        return 0;
    }
    // The text alternative has returned above, so the variant can only hold the options here.
    const auto& args = std::get<AgentArgs>(*parsed);
    if (args.mode == AgentMode::background) {
        run_background(args, operations, err);
        return 0;
    }
    auto text = run_one_shot(args, operations);
    if (!text.ok()) return fail(text.message());
    // Flushed before the toasts are served, so whoever reads the output has the report without
    // waiting out that time.
    out << *text << '\n' << std::flush;
    if (args.mode == AgentMode::check_once) operations.serve_toasts(kShownToastServeLimit);
    return 0;
}

}  // namespace velko::agent
