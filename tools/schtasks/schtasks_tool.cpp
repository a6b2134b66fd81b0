#include "schtasks_tool.h"

#include "core/ascii.h"
#include "core/command_line.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>

namespace velko::schtasks {
namespace {

bool has_control_character(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

std::vector<std::string> lines_of(std::string_view table) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < table.size()) {
        std::size_t end = table.find('\n', start);
        if (end == std::string_view::npos) end = table.size();
        lines.emplace_back(table.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool is_marker_of(std::string_view line, std::string_view name) {
    return line.starts_with(kCronMarker) && ascii_iequal(line.substr(kCronMarker.size()), name);
}

class EveryStore : public TaskStore {
public:
    explicit EveryStore(std::vector<std::unique_ptr<TaskStore>> stores) : stores_(std::move(stores)) {}

    // Held when any store holds it; a store that cannot be read leaves it unknown, not absent.
    Result<bool> exists(std::string_view name) override {
        std::optional<Error> unreadable;
        for (auto& store : stores_) {
            auto held = store->exists(name);
            if (!held.ok()) unreadable = held.error();
            else if (*held) return true;
        }
        if (unreadable) return *unreadable;
        return false;
    }

    // In the first store, and out of the others, so one task never runs twice.
    Result<void> create(const TaskDefinition& task) override {
        if (stores_.empty()) return Error(std::string(kNoSchedulerText));
        VELKO_TRY_VOID(stores_.front()->create(task));
        for (std::size_t i = 1; i < stores_.size(); ++i) VELKO_TRY_VOID(remove_if_held(*stores_[i], task.name));
        return {};
    }

    Result<void> end(std::string_view name) override {
        for (auto& store : stores_) {
            VELKO_TRY(bool held, store->exists(name));
            if (held) VELKO_TRY_VOID(store->end(name));
        }
        return {};
    }

    // From every store that holds it; the first failure is told once the others have been tried.
    Result<void> remove(std::string_view name) override {
        std::optional<Error> failed;
        for (auto& store : stores_)
            if (auto removed = remove_if_held(*store, name); !removed.ok() && !failed) failed = removed.error();
        if (failed) return *failed;
        return {};
    }

private:
    static Result<void> remove_if_held(TaskStore& store, std::string_view name) {
        VELKO_TRY(bool held, store.exists(name));
        if (!held) return {};
        return store.remove(name);
    }

    std::vector<std::unique_ptr<TaskStore>> stores_;
};

struct ParsedArguments {
    std::string verb;  // upper case, without the slash
    std::map<std::string, std::string> values;  // option (upper case) -> value
    bool interactive = false;
    bool force = false;
};

ToolOutput failure(std::string text) { return ToolOutput{1, "", "ERROR: " + text + "\r\n"}; }

ToolOutput usage_failure(std::string text, std::string_view verb) {
    return ToolOutput{1, "", "ERROR: " + text + "\r\nType \"SCHTASKS /" + std::string(verb) + " /?\" for usage.\r\n"};
}

std::optional<ToolOutput> parse(std::span<const std::string> arguments, ParsedArguments& parsed) {
    auto switch_name = [](std::string_view argument) -> std::optional<std::string> {
        if (argument.size() < 2 || (argument[0] != '/' && argument[0] != '-')) return std::nullopt;
        return ascii_upper(argument.substr(1));
    };
    if (arguments.empty()) return usage_failure("Invalid syntax.", "?");
    auto verb = switch_name(arguments[0]);
    if (!verb || (*verb != "CREATE" && *verb != "QUERY" && *verb != "END" && *verb != "DELETE"))
        return usage_failure("Invalid argument/option - '" + arguments[0] + "'.", "?");
    parsed.verb = *verb;

    const std::vector<std::string> with_value = parsed.verb == "CREATE" ? std::vector<std::string>{"TN", "TR", "SC", "MO", "RL"}
                                                                        : std::vector<std::string>{"TN"};
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        auto name = switch_name(arguments[i]);
        const bool takes_value = name && std::find(with_value.begin(), with_value.end(), *name) != with_value.end();
        if (takes_value) {
            if (i + 1 >= arguments.size())
                return usage_failure("Value for '" + ascii_lower(arguments[i]) + "' option is missing.", parsed.verb);
            if (parsed.values.contains(*name))
                return usage_failure("Invalid syntax. '" + ascii_lower(arguments[i]) + "' option is not allowed more than '1' time(s).",
                                     parsed.verb);
            parsed.values[*name] = arguments[++i];
        } else if (name && *name == "IT" && parsed.verb == "CREATE") {
            parsed.interactive = true;
        } else if (name && *name == "F" && (parsed.verb == "CREATE" || parsed.verb == "DELETE")) {
            parsed.force = true;
        } else {
            return usage_failure("Invalid argument/option - '" + arguments[i] + "'.", parsed.verb);
        }
    }
    if (!parsed.values.contains("TN")) return usage_failure("Invalid syntax. Mandatory option '/tn' is missing.", parsed.verb);
    if (parsed.verb == "CREATE") {
        if (!parsed.values.contains("TR")) return usage_failure("Invalid syntax. Mandatory option '/tr' is missing.", parsed.verb);
        if (!parsed.values.contains("SC")) return usage_failure("Invalid syntax. Mandatory option '/sc' is missing.", parsed.verb);
    }
    return std::nullopt;
}

ToolOutput create(const ParsedArguments& parsed, TaskStore& store, int hour, int minute) {
    TaskDefinition task;
    task.name = parsed.values.at("TN");
    task.start_hour = hour;
    task.start_minute = minute;
    if (ascii_upper(parsed.values.at("SC")) != "HOURLY")
        return failure("Invalid schedule type '" + parsed.values.at("SC") + "'; this tool keeps HOURLY tasks only.");
    if (auto it = parsed.values.find("MO"); it != parsed.values.end()) {
        const std::string& text = it->second;
        const bool digits = !text.empty() && text.size() <= 2 &&
                            std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
        task.every_hours = digits ? std::stoi(text) : 0;
        if (task.every_hours < 1 || task.every_hours > 23)
            return failure("Invalid value for /MO option. Valid range for HOURLY is 1 - 23.");
    }
    if (auto it = parsed.values.find("RL"); it != parsed.values.end()) {
        const std::string level = ascii_upper(it->second);
        if (level == "HIGHEST") return failure("Access is denied.");
        if (level != "LIMITED") return failure("Invalid value for /RL option.");
    }
    const std::string& run = parsed.values.at("TR");
    if (task.name.empty() || has_control_character(task.name) || task.name.find_first_of("\\/") != std::string::npos)
        return failure("The filename, directory name, or volume label syntax is incorrect.");
    if (has_control_character(run)) return failure("Invalid value for /TR option.");
    task.command = split_windows_command_line(run);
    if (task.command.empty() || !std::filesystem::path(task.command.front()).is_absolute())
        return failure("The task program must be named by its absolute path.");

    auto existing = store.exists(task.name);
    if (!existing.ok()) return failure(existing.message());
    if (*existing && !parsed.force) return failure("Cannot create a file when that file already exists.");
    if (auto created = store.create(task); !created.ok()) return failure(created.message());
    return ToolOutput{0, "SUCCESS: The scheduled task \"" + task.name + "\" has successfully been created.\r\n", ""};
}

}  // namespace

std::unique_ptr<TaskStore> every_store(std::vector<std::unique_ptr<TaskStore>> stores) {
    return std::make_unique<EveryStore>(std::move(stores));
}

ToolOutput run_schtasks(std::span<const std::string> arguments, TaskStore& store, int hour, int minute) {
    ParsedArguments parsed;
    if (auto refused = parse(arguments, parsed)) return *refused;
    if (parsed.verb == "CREATE") return create(parsed, store, hour, minute);

    const std::string& name = parsed.values.at("TN");
    auto existing = store.exists(name);
    if (!existing.ok()) return failure(existing.message());
    if (!*existing) return failure("The system cannot find the file specified.");
    if (parsed.verb == "QUERY")
        return ToolOutput{0, "\r\nFolder: \\\r\nTaskName                                 Status\r\n" + name + "  Ready\r\n", ""};
    if (parsed.verb == "END") {
        if (auto ended = store.end(name); !ended.ok()) return failure(ended.message());
        return ToolOutput{0, "SUCCESS: The scheduled task \"" + name + "\" has been terminated successfully.\r\n", ""};
    }
    if (auto removed = store.remove(name); !removed.ok()) return failure(removed.message());
    return ToolOutput{0, "SUCCESS: The scheduled task \"" + name + "\" was successfully deleted.\r\n", ""};
}

std::string unit_base_name(std::string_view task_name) {
    std::string out = "schtasks-";
    for (char c : ascii_lower(task_name)) out += (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ? c : '-';
    return out;
}

std::string systemd_argument(std::string_view argument) {
    std::string out = "\"";
    for (char c : argument) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '%' || c == '$') out += c;  // %% and $$ stand for themselves
        out += c;
    }
    return out + "\"";
}

std::optional<std::string> systemd_executable(std::string_view path) {
    std::string out = "\"";
    for (char c : path) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '\\' || c == '"' || c == '\'') return std::nullopt;
        if (c == '%') out += c;  // specifiers are expanded in the program path too; variables are not
        out += c;
    }
    return out + "\"";
}

std::string timer_calendar(const TaskDefinition& task) {
    auto two = [](int n) { return std::string(n < 10 ? "0" : "") + std::to_string(n); };
    return "*-*-* " + two(task.start_hour % task.every_hours) + "/" + std::to_string(task.every_hours) + ":" +
           two(task.start_minute) + ":00";
}

std::string cron_schedule(const TaskDefinition& task) {
    return std::to_string(task.start_minute) + " " + std::to_string(task.start_hour % task.every_hours) + "-23/" +
           std::to_string(task.every_hours) + " * * *";
}

std::string cron_argument(std::string_view argument) {
    std::string out = "'";
    for (char c : argument) {
        if (c == '\'') out += "'\\''";
        // cron ends the command at a '%' not preceded by a backslash, and a backslash of the
        // argument itself would pair with ours, so the escaped '%' stands outside the quotes.
        else if (c == '%') out += "'\\%'";
        else out += c;
    }
    return out + "'";
}

bool is_own_cron_entry(std::string_view line) {
    std::size_t i = 0;
    auto number = [&] {
        const std::size_t start = i;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
        return i > start && i - start <= 2;
    };
    auto literal = [&](std::string_view text) {
        if (line.substr(i, text.size()) != text) return false;
        i += text.size();
        return true;
    };
    if (!(number() && literal(" ") && number() && literal("-23/") && number() && literal(" * * * "))) return false;
    for (;;) {
        if (!literal("'")) return false;
        // Up to the closing quote; a quote or a '%' of the argument joins the next quoted part.
        do {
            const std::size_t close = line.find('\'', i);
            if (close == std::string_view::npos) return false;
            i = close + 1;
        } while (literal("\\''") || literal("\\%'"));
        if (i == line.size()) return true;
        if (!literal(" ")) return false;
    }
}

std::string crontab_without(std::string_view table, std::string_view name) {
    std::string out;
    const auto lines = lines_of(table);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (is_marker_of(lines[i], name)) {
            if (i + 1 < lines.size() && is_own_cron_entry(lines[i + 1])) ++i;  // and its entry
            continue;
        }
        out += lines[i] + "\n";
    }
    return out;
}

bool crontab_has(std::string_view table, std::string_view name) {
    const auto lines = lines_of(table);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        if (is_marker_of(lines[i], name) && is_own_cron_entry(lines[i + 1])) return true;
    return false;
}

}  // namespace velko::schtasks
