/*
 * Builds the command lines for schtasks.exe and judges its answers, to register or remove the
 * agent's own task. Both operations derive the task name from the current domain and user, so
 * removal finds the registered task only while those stay the same. Calls go through
 * run_task_scheduler, which hands back a non-zero exit as plain output;
 * check_task_scheduler_result and task_not_found then decide what it means. Environment, process
 * runner and path lookups come from the context.
 */
#include "scheduled_task.h"

#include "core/ascii.h"
#include "core/command_line.h"
#include "core/hex.h"
#include "core/os_error.h"
#include "core/sha256.h"
#include "core/unicode.h"

#include <algorithm>
#include <system_error>

namespace velko::agent {
namespace {

// Counted in Unicode scalar values, not bytes, so the cut never falls inside a multi-byte
// character.
constexpr std::size_t kErrorTextScalars = 300;

// The fallback serves only a missing variable. A value that is present but empty is returned as it
// is, and one that is not valid UTF-8 goes to the default text without trying the fallback.
std::string environment_text(const platform::Environment& environment, std::string_view name,
                             std::optional<std::string> fallback, std::string_view default_text) {
    auto value = environment.variable(name);
    if (!value) value = std::move(fallback);
    if (!value || !is_valid_utf8(*value)) return std::string(default_text);
    return *value;
}

// The first `limit` scalar values of valid UTF-8.
std::string first_scalars(const std::string& text, std::size_t limit) {
    // decode_utf8 moves `end` past one scalar at a time, so it stays on a character boundary. For
    // "aéb" and a limit of 2 it goes to 1, then 3, and "aé" is returned.
    std::size_t end = 0;
    for (std::size_t count = 0; count < limit && end < text.size(); ++count) decode_utf8(text, end);
    return text.substr(0, end);
}

}  // namespace

ScheduledTaskContext ScheduledTaskContext::for_this_build() {
    ScheduledTaskContext context;
    context.own_program_path = []() -> Result<std::filesystem::path> {
        std::error_code error;
        // The kernel's link names the file this process runs from, however it was started. If that
        // file was deleted, the link text gets a " (deleted)" suffix, and the canonical lookup
        // then normally fails.
        auto path = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error) return make_error(os_error_text(error.value()));
        return path;
    };
    context.canonical_path = [](const std::filesystem::path& path) -> Result<std::filesystem::path> {
        std::error_code error;
        auto canonical = std::filesystem::canonical(path, error);
        if (error) return make_error(os_error_text(error.value()));
        return canonical;
    };
    return context;
}

std::string scheduled_task_name(const platform::Environment& environment) {
    // Linux has no USERNAME of its own: its user name comes from the layer's USER/LOGNAME.
    const std::string domain = environment_text(environment, "USERDOMAIN", std::nullopt, "LOCAL");
    const std::string user = environment_text(environment, "USERNAME", environment.user_name(), "USER");
    std::string joined(trim_white_space(domain));
    joined += '\\';
    joined += trim_white_space(user);
    const auto digest = sha256(to_lower_full(joined));
    return "Velko Helmdeck Maintenance-" + hex_lower(std::span<const std::uint8_t>(digest.data(), 6));
}

Result<TaskSchedulerOutput> run_task_scheduler(const std::vector<std::string>& arguments,
                                               const ScheduledTaskContext& context) {
    // A variable that is set names the folder as it is, even when empty; without either the
    // install's own folder of stand-in tools stands in for the system folder.
    auto root = context.environment->variable("SystemRoot");
    // Asked only when SystemRoot is not set at all.
    if (!root) root = context.environment->variable("WINDIR");
    const std::string folder = root ? *root : context.environment->install_tools_folder().string();
    if (!root && folder.empty()) return Error("Windows sistem dizini bulunamadı");
    const auto program = std::filesystem::path(folder) / "System32" / "schtasks.exe";
    std::error_code error;
    // With the error code overload a path that cannot be examined counts as a missing tool instead
    // of throwing.
    if (!std::filesystem::is_regular_file(program, error)) return Error("Windows Task Scheduler aracı bulunamadı");

    auto output = context.processes->run(platform::ProcessRequest{program, arguments, std::nullopt, kTaskToolTimeLimit});
    if (!output.ok()) return Error::with_cause("Windows Task Scheduler çalıştırılamadı", output.message());
    return TaskSchedulerOutput{static_cast<std::int32_t>(output->exit_code), std::move(output->standard_output),
                               std::move(output->standard_error)};
}

Result<void> check_task_scheduler_result(std::string_view operation, const TaskSchedulerOutput& output) {
    if (output.exitCode == 0) return {};
    // Made valid UTF-8 first, because first_scalars relies on it. Each line break character
    // becomes one space, which keeps the error on a single line.
    std::string text = utf8_lossy(output.standardError);
    std::replace_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return Error("Windows Task Scheduler " + std::string(operation) + " başarısız (exit " +
                 std::to_string(output.exitCode) + "): " + first_scalars(text, kErrorTextScalars));
}

// Exit code 1 alone is not enough; the error output must also begin with the known sentence.
// Whatever follows it, such as a line break, is ignored.
bool task_not_found(const TaskSchedulerOutput& output) {
    return output.exitCode == 1 && std::string_view(output.standardError).starts_with(kTaskNotFoundText);
}

// The path checks all come before the first tool call, so a refused program leaves the scheduler
// untouched.
Result<std::string> register_scheduled_task(const ScheduledTaskContext& context) {
    auto own = context.own_program_path();
    if (!own.ok()) return Error::with_cause("bakım ajanı yolu bulunamadı", own.message());
    // Links are resolved before the name check, so an agent started through a link of another name
    // still passes, and the task stores the real path.
    auto canonical = context.canonical_path(*own);
    if (!canonical.ok()) return Error::with_cause("bakım ajanı yolu doğrulanamadı", canonical.message());
    const std::filesystem::path& path = *canonical;
    if (!path.is_absolute()) return Error("bakım ajanı görev yolu mutlak olmalı");
    const std::string file_name = path.filename().string();
    if (file_name.empty() || !is_valid_utf8(file_name)) return Error("bakım ajanı görev dosya adı geçersiz");
    if (!ascii_iequal(file_name, kAgentProgramFileName))
        return Error("yalnız kurulu Velko bakım ajanı zamanlanabilir");
    const std::string text = path.string();
    if (!is_valid_utf8(text)) return Error("bakım ajanı görev yolu UTF-16'ya çevrilemiyor");
    // The path becomes part of a command line, where a quote or a line break could change how it
    // is split.
    if (text.find_first_of("\"\r\n") != std::string::npos) return Error("bakım ajanı görev yolu güvenli değil");

    // The tool takes program and flag together as the single /TR value, so a path with spaces
    // needs its quotes inside that value.
    const std::string task_run = quote_windows_argument(text) + " --check-once";
    const std::string name = scheduled_task_name(*context.environment);
    // /F replaces a task of the same name, so registering again updates the task instead of
    // failing. HOURLY with /MO 4 means every four hours.
    VELKO_TRY(auto created, run_task_scheduler({"/Create", "/TN", name, "/TR", task_run, "/SC", "HOURLY", "/MO", "4",
                                                "/RL", "LIMITED", "/IT", "/F"},
                                               context));
    VELKO_TRY_VOID(check_task_scheduler_result("kayıt işlemi", created));
    // The name is returned only after the tool also finds the task it reported as created.
    VELKO_TRY(auto queried, run_task_scheduler({"/Query", "/TN", name}, context));
    VELKO_TRY_VOID(check_task_scheduler_result("kayıt doğrulaması", queried));
    return name;
}

Result<std::string> remove_scheduled_task(const ScheduledTaskContext& context) {
    const std::string name = scheduled_task_name(*context.environment);
    VELKO_TRY(auto queried, run_task_scheduler({"/Query", "/TN", name}, context));
    // Nothing to remove counts as success, so removal can be repeated.
    if (task_not_found(queried)) return name;
    VELKO_TRY_VOID(check_task_scheduler_result("kaldırma işlemi", queried));
    (void)run_task_scheduler({"/End", "/TN", name}, context);  // nothing may be running
    // Only the query's answer is compared with the not-found text: a task that disappears after
    // the query makes this call fail, and that is returned as an error.
    VELKO_TRY(auto deleted, run_task_scheduler({"/Delete", "/TN", name, "/F"}, context));
    VELKO_TRY_VOID(check_task_scheduler_result("kaldırma işlemi", deleted));
    return name;
}

}  // namespace velko::agent
