/*
 * Wires one AgentProgramContext into the two tables of callables the agent runs on: the steps of a
 * maintenance cycle and the operations behind the command line. No step runs while the tables are
 * built; the lambdas read the context when they are called. agent_operations embeds the cycle
 * steps in its run_cycle, so a cycle and the other modes share one platform and one toast system.
 * The context has to be filled first and then stay at one address.
 */
#include "agent_program.h"

namespace velko::agent {

AgentProgramContext AgentProgramContext::for_this_build() {
    AgentProgramContext context;
    context.app_update = maintenance::AppUpdateContext::for_this_build();
    context.notifications = NotificationContext::for_this_build();
    context.analytics = AnalyticsContext::for_this_build();
    context.scheduled_task = ScheduledTaskContext::for_this_build();
    context.verification = UpdateVerificationContext::for_this_build();
    return context;
}

AgentCycleSteps agent_cycle_steps(const AgentProgramContext& context) {
    // The lambdas capture this pointer, not a copy, so a temporary passed as `context` would leave
    // them dangling after the calling statement.
    const auto* c = &context;
    AgentCycleSteps steps;
    steps.acquire_mutex = [c] { return maintenance::acquire_agent_mutex(*c->app_update.platform.mutexes); };
    steps.check_app_update = [c](const std::filesystem::path& dir, const SemVer& version) {
        return maintenance::check_and_stage_app_update(dir, version, c->app_update);
    };
    // Its seed goes into the notification step's requests, so it must be the one that stays on disk.
    steps.load_state = [c](const std::filesystem::path& dir) {
        return maintenance::load_or_create_maintenance_state(dir, c->app_update.platform);
    };
    steps.notifications = [c](const std::filesystem::path& dir, const std::string& seed, const SemVer& version,
                              const ShownNotificationMap& shown) {
        return run_notification_step(c->notifications, dir, seed, version, shown);
    };
    steps.analytics = [c](const std::filesystem::path& dir, const SemVer& version) {
        return run_analytics_step(c->analytics, dir, version);
    };
    steps.now = [c] { return maintenance::unix_now(*c->app_update.platform.clock); };
    steps.save_state = [](const std::filesystem::path& dir, maintenance::StateEdit& edit) {
        return maintenance::save_maintenance_state(dir, edit);
    };
    return steps;
}

AgentOperations agent_operations(const AgentProgramContext& context) {
    const auto* c = &context;
    AgentOperations operations;
    operations.environment = c->app_update.platform.environment;
    // The steps move into this closure, so only the context has to outlive the operations. A
    // failed cycle leaves through the macro with its error; a finished one becomes JSON here, so
    // callers need not know the report types.
    operations.run_cycle = [steps = agent_cycle_steps(context)](const std::filesystem::path& dir,
                                                                    const SemVer& version) -> Result<json::Value> {
        VELKO_TRY(auto report, run_maintenance_cycle(dir, version, steps));
        return cycle_report_to_value(report);
    };
    operations.load_state = [c](const std::filesystem::path& dir) {
        return maintenance::load_maintenance_state(dir, c->app_update.platform);
    };
    // The notification step gets the context that holds this same system. The libnotify binding
    // keeps its open toasts inside that object, so a different one would have none to serve.
    operations.serve_toasts = [c](std::chrono::milliseconds limit) { c->notifications.toasts.system->serve_shown(limit); };
    operations.register_task = [c] { return register_scheduled_task(c->scheduled_task); };
    operations.remove_task = [c] { return remove_scheduled_task(c->scheduled_task); };
    operations.verify_update = [c](const std::filesystem::path& envelope, const std::filesystem::path& artifact,
                                   const SemVer& installed) {
        return verify_update_files(envelope, artifact, installed, c->verification);
    };
    return operations;
}

}  // namespace velko::agent
