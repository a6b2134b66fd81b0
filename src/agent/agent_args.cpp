/*
 * Turns the agent's argument list into either the filled-in options of one mode or a text to print
 * at once. The arguments are read in a single pass from left to right, each one being a mode flag,
 * an option that also takes the argument after it, or a request for a text. An error or a
 * requested text ends the pass on the spot. The state folder is settled after the pass, once it is
 * known whether the command line named one.
 */
#include "agent_args.h"

#include "core/json.h"
#include "maintenance/maintenance_state.h"
#include "velko/build_settings.h"

#include <array>
#include <utility>

namespace velko::agent {
namespace {

struct ModeFlag {
    std::string_view flag;
    AgentMode mode;
};

// Matched whole and case-sensitively. The size has to equal the number of entries: a spare element
// would hold an empty flag, which an empty argument would match.
constexpr std::array<ModeFlag, 6> kModeFlags{{
    {"--check-once", AgentMode::check_once},
    {"--background", AgentMode::background},
    {"--status", AgentMode::status},
    {"--verify-update", AgentMode::verify_update},
    {"--register-task", AgentMode::register_task},
    {"--remove-task", AgentMode::remove_task},
}};

// Written by hand, separately from the table above, so a new mode has to be added in both places.
constexpr std::string_view kUsage =
    "Velko Maintenance Agent\n"
    "Kullanım:\n"
    "velko-maintenance-agent --check-once [--state-dir PATH] [--current-version X.Y.Z]\n"
    "velko-maintenance-agent --background [--state-dir PATH] [--current-version X.Y.Z]\n"
    "velko-maintenance-agent --status [--state-dir PATH]\n"
    "velko-maintenance-agent --verify-update --envelope PATH --artifact PATH --current-version X.Y.Z\n"
    "velko-maintenance-agent --register-task\n"
    "velko-maintenance-agent --remove-task\n"
    "Bu ajan firmware/HID komutu içermez.";

}  // namespace

std::string_view agent_version() { return build::kAppVersion; }

std::string_view agent_usage_text() { return kUsage; }

std::string build_info_json() {
    return json::to_compact(json::Value::object()
                                .add("authenticodeRequiredForAppUpdates", false)
                                .add("buildProfile", "production")
                                .add("commercialFirmwareUpdatesEnabled", true)
                                .add("distributionChannel", "direct")
                                .add("schemaVersion", "velko-build-info/v1")
                                .add("version", agent_version())
                                .add("windowsNotificationsEnabled", true));
}

// Repeats are not errors, the last one wins: `--status --check-once` runs check_once. With no mode
// flag the mode stays at its default, check_once.
Result<CommandLine> parse_agent_args(std::span<const std::string> arguments, const platform::Environment& environment) {
    AgentArgs args;
    args.currentVersion = parse_semver(agent_version()).value();
    // Stays empty until `--state-dir` is met, which is how the end of the function tells a given
    // folder from a default one.
    std::optional<std::filesystem::path> state_dir;

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        bool is_mode = false;
        for (const auto& flag : kModeFlags) {
            if (argument == flag.flag) {
                args.mode = flag.mode;
                is_mode = true;
            }
        }
        if (is_mode) continue;

        // The value is the next argument whatever it looks like.
        auto value = [&](std::string_view missing) -> Result<std::string> {
            if (i + 1 >= arguments.size()) return Error(std::string(missing));
            // Moves the loop's own index, so the value is not parsed again as an option:
            // `--state-dir --status` takes "--status" as the folder and leaves the mode unchanged.
            return arguments[++i];
        };
        if (argument == "--state-dir") {
            VELKO_TRY(state_dir, value("--state-dir PATH gerektirir"));
        } else if (argument == "--current-version") {
            VELKO_TRY(auto text, value("--current-version X.Y.Z gerektirir"));
            auto version = parse_semver(text);
            if (!version.ok()) return Error("--current-version semver olmalı");
            args.currentVersion = std::move(version).value();
        } else if (argument == "--envelope") {
            VELKO_TRY(args.envelope, value("--envelope PATH gerektirir"));
        } else if (argument == "--artifact") {
            VELKO_TRY(args.artifact, value("--artifact PATH gerektirir"));
        } else if (argument == "-h" || argument == "--help") {
            // Returns before the rest is looked at: `--help --bogus` prints the usage, while
            // `--bogus --help` fails on the first argument. The default folder is not resolved
            // either, so its failure can't block these texts.
            return CommandLine(ImmediateOutput{std::string(kUsage)});
        } else if (argument == "--version") {
            return CommandLine(ImmediateOutput{std::string(agent_version())});
        } else if (argument == "--distribution-channel") {
            return CommandLine(ImmediateOutput{"direct"});
        } else if (argument == "--build-info") {
            return CommandLine(ImmediateOutput{build_info_json()});
        } else {
            return Error("bilinmeyen argüman: " + argument);
        }
    }

    if (state_dir) {
        args.stateDir = std::move(*state_dir);
    } else {
        VELKO_TRY(auto folder, maintenance::maintenance_dir(environment));
        args.stateDir = std::move(folder);
    }
    return CommandLine(std::move(args));
}

}  // namespace velko::agent
