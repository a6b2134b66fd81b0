// One thing the programs do to the maintenance folder, run as its own process so a test can kill it,
// fail its file operations (see file_faults.c) or run several at once. Exit 0 when it reported
// success, 1 with the error text on stderr when it reported failure.
//
//   velko-save-child state <folder> <marker>             the agent's state save: lastResult = marker
//   velko-save-child seed <folder>                       the desktop's first use of the identity
//   velko-save-child preferences <folder> <language>     the preference command's save
//   velko-save-child event <folder> <seconds>            one analytics event into the queue
//   velko-save-child events <folder> <count>             that many, one after another (each must queue)
//   velko-save-child update <folder> <port> <ca>         the update check: download, stage, record
//   velko-save-child start-at-login <folder> on|off      the start-at-log-on choice: the marker in the
//                                                        folder, the autostart entry beside it
//   velko-save-child desktop-check <folder> <port> <ca> <mutex namespace>
//                                                        the desktop's update command (takes the mutex)
//   velko-save-child agent-cycle <folder> <port> <ca> <mutex namespace>
//                                                        one agent cycle, as `--check-once` runs it;
//                                                        its report on stdout
// The last two take the system's named mutex in the test's own namespace.
#include "agent_program.h"
#include "app_update_fixture.h"
#include "maintenance/maintenance_state.h"
#include "platform/named_mutex.h"
#include "services/analytics_record.h"
#include "services/identity.h"
#include "services/preferences.h"
#include "shell/linux/xdg_autostart_run_key.h"
#include "shell/startup_launch.h"
#include "support/recording_toast.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

using namespace velko;

namespace {

int report(const Result<void>& result) {
    if (result.ok()) return 0;
    std::fprintf(stderr, "%s\n", result.message().c_str());
    return 1;
}

template <class T>
int report(const Result<T>& result) {
    if (result.ok()) return 0;
    std::fprintf(stderr, "%s\n", result.message().c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string mode = argv[1];
    const std::string folder = argv[2];
    const std::string arg = argc > 3 ? argv[3] : "";

    if (mode == "state") {
        auto loaded = maintenance::load_maintenance_state(folder);
        if (!loaded.ok()) return report(loaded);
        maintenance::StateEdit edit(std::move(*loaded));
        edit.state.lastResult = arg;
        // Big enough that the file is written in more than one piece on any system.
        for (int i = 0; i < 400; ++i) edit.state.shownNotifications["campaign-" + arg + "-" + std::to_string(i)] = i;
        return report(maintenance::save_maintenance_state(folder, edit));
    }
    if (mode == "seed") return report(services::installation_seed_load(folder));
    if (mode == "preferences") {
        auto preferences = services::maintenance_preferences_default();
        preferences.language = arg;
        preferences.surveyNotifications = arg != "tr";
        return report(services::maintenance_preferences_store(folder, preferences));
    }
    if (mode == "event") {
        services::ProductAnalyticsCommandRequest request;
        request.eventType = "usage_summary";
        request.activeSeconds = static_cast<std::uint32_t>(std::stoul(arg));
        return report(services::product_event_enqueue(folder, std::string(64, 'a'), "1.2.25", request));
    }
    if (mode == "events") {
        services::ProductAnalyticsCommandRequest request;
        request.eventType = "usage_summary";
        for (int i = 0; i < std::stoi(arg); ++i) {
            request.activeSeconds = static_cast<std::uint32_t>(i);
            auto queued = services::product_event_enqueue(folder, std::string(64, 'a'), "1.2.25", request);
            if (!queued.ok()) return report(queued);
            if (!*queued) return report(Result<void>(Error("event " + std::to_string(i) + " not queued")));
        }
        return 0;
    }
    if (mode == "start-at-login") {
        // A program path the session starters cannot take as written, so the entry's program link
        // is placed as well.
        const std::filesystem::path beside = std::filesystem::path(folder).parent_path();
        shell::XdgAutostartRunKey key(beside / "autostart");
        shell::StartupSystem system{key, [&]() -> Result<std::filesystem::path> {
                                        return beside / "it's" / "velko-helmdeck";
                                    }};
        return report(shell::start_at_login_set(system, folder, arg == "on"));
    }
    if (argc != 5 && argc != 6) return 2;

    // The update check as the update tests set it, against the test's maker service.
    maintenance::AppUpdateSetting setting;
    auto& context = setting.context;
    context.network =
        NetworkConfig::for_tests(argv[4], {"velko.test", "127.0.0.1", static_cast<std::uint16_t>(std::stoul(arg))});
    // A process of its own on a loaded machine is slower than the in-process tests.
    context.request_timeout = std::chrono::seconds(60);

    if (mode == "update") {
        auto checked = maintenance::check_and_stage_app_update(folder, parse_semver("1.2.25").value(), context);
        if (checked.ok() && !checked->updateStaged) {
            std::fprintf(stderr, "not staged: %s\n", checked->status.c_str());
            return 1;
        }
        return report(checked);
    }
    if (argc != 6) return 2;
    const auto mutexes = platform::named_mutexes_in(argv[5]);
    context.platform.mutexes = mutexes.get();
    if (mode == "desktop-check") return report(maintenance::app_update_check(folder, context));
    if (mode == "agent-cycle") {
        agent::RecordingToastSystem toasts;
        agent::AgentProgramContext program;
        program.app_update = context;
        program.notifications.network = context.network;
        program.notifications.site = services::MakerSite::for_host("velko.test");
        program.notifications.clock = &setting.clock;
        program.notifications.toasts.system = &toasts;
        program.analytics.network = context.network;
        program.analytics.site = services::MakerSite::for_host("velko.test");
        program.analytics.clock = &setting.clock;
        const std::vector<std::string> line{"--check-once", "--state-dir", folder, "--current-version", "1.2.25"};
        return agent::run_agent_command_line(line, agent::agent_operations(program), std::cout, std::cerr);
    }
    return 2;
}
