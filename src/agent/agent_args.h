#pragma once
// The agent's command line: its modes, its options and the texts it prints without running a mode.
#include "core/result.h"
#include "core/semver.h"
#include "platform/environment.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace velko::agent {

enum class AgentMode { check_once, background, status, verify_update, register_task, remove_task };

struct AgentArgs {
    AgentMode mode = AgentMode::check_once;
    std::filesystem::path stateDir;
    SemVer currentVersion;
    std::optional<std::filesystem::path> envelope;
    std::optional<std::filesystem::path> artifact;
};

// `--help`, `--version` and the like: a text to print (a line feed follows it) and exit status 0.
struct ImmediateOutput {
    std::string text;
    friend bool operator==(const ImmediateOutput&, const ImmediateOutput&) = default;
};

using CommandLine = std::variant<AgentArgs, ImmediateOutput>;

std::string_view agent_version();
std::string_view agent_usage_text();
// Compact, keys in byte order.
std::string build_info_json();

// `arguments` are those after the program path. The default maintenance folder is resolved only
// when no `--state-dir` is given, so its failure is the parse's failure only then.
Result<CommandLine> parse_agent_args(std::span<const std::string> arguments,
                                     const platform::Environment& environment = platform::system_environment());

}  // namespace velko::agent
