/*
 * Works out where the user's configuration lies and whether the user's systemd manager can be
 * asked about it. UserEnvironment::of gathers the inputs; user_manager takes them to find the
 * runtime folder, runs systemctl against it and reads the configuration home from the variables
 * shown. config_places lists the candidate folders from the separate sources, and find_program
 * supplies the path of systemctl.
 */
#include "platform/user_places.h"

#include "core/unicode.h"
#include "platform/own_folder.h"
#include "platform/environment.h"

#include <algorithm>
#include <cctype>
#include <sys/stat.h>
#include <unistd.h>

namespace velko::user_places {

UserEnvironment UserEnvironment::of_this_process() { return of(platform::system_environment()); }

UserEnvironment UserEnvironment::of(const platform::Environment& environment) {
    UserEnvironment user;
    const platform::BaseFolderSources config = environment.base_folder_sources(platform::BaseFolder::config);
    user.xdg_config_home = config.xdg;
    user.home = config.home;
    user.account_home = config.account_home;
    user.xdg_runtime_dir = environment.non_empty("XDG_RUNTIME_DIR");
    user.uid = ::getuid();
    // Searched for in this process's own PATH, whatever environment was passed in.
    user.systemctl = find_program("systemctl");
    user.processes = &platform::system_process_runner();
    return user;
}

std::optional<std::filesystem::path> user_manager_runtime_folder(const std::optional<std::string>& xdg_runtime_dir,
                                                                 unsigned uid, const std::filesystem::path& runtime_root) {
    // Absolute, not a link, owned by uid and with mode 0700, as open_own_folder checks; nothing is
    // created.
    auto own = [uid](const std::filesystem::path& path) {
        return path.is_absolute() && platform::open_own_folder(path, platform::MakeFolder::no, uid).ok();
    };
    std::filesystem::path folder = runtime_root / std::to_string(uid);
    // The variable wins only when its folder passes the check; otherwise the folder named by the
    // number stays, such as 1000 under runtime_root. Once the variable has won, there is no return
    // to that one, even if no manager entry is found.
    if (xdg_runtime_dir && own(*xdg_runtime_dir)) folder = *xdg_runtime_dir;
    struct stat manager {};
    // lstat looks at the entry itself, so a link is judged by its own owner and not by its
    // target's.
    if (!own(folder) || ::lstat((folder / "systemd" / "private").c_str(), &manager) != 0 || manager.st_uid != uid)
        return std::nullopt;
    return folder;
}

UserManager user_manager(const UserEnvironment& user) {
    UserManager manager;
    manager.runtime_folder = user_manager_runtime_folder(user.xdg_runtime_dir, user.uid, user.runtime_root);
    // No runtime folder means no manager to ask: unreachable is left unset here, while the later
    // failures fill it with a reason.
    if (!manager.runtime_folder) return manager;
    if (!user.systemctl || !user.processes) {
        manager.unreachable = "systemctl was not found";
        return manager;
    }
    // systemctl finds the manager through the variable, which this run may lack or have wrong.
    auto shown = user.processes->run(platform::ProcessRequest{
        "/usr/bin/env",
        {"XDG_RUNTIME_DIR=" + manager.runtime_folder->string(), user.systemctl->string(), "--user", "show-environment"},
        std::nullopt});
    if (!shown.ok()) {
        manager.unreachable = "systemctl: " + shown.message();
        return manager;
    }
    if (shown->exit_code != 0) {
        std::string text(trim_white_space(utf8_lossy(shown->standard_error)));
        // The reason is kept on one line; with nothing on standard error it becomes, for example,
        // "systemctl: exit 1".
        std::replace(text.begin(), text.end(), '\n', ' ');
        manager.unreachable = text.empty() ? "systemctl: exit " + std::to_string(shown->exit_code) : text;
        return manager;
    }
    // The manager's variables may differ from those of this process, so its own answer decides;
    // only the account's home comes from user.
    manager.config_home = config_home(shown_variable(shown->standard_output, "XDG_CONFIG_HOME"),
                                      shown_variable(shown->standard_output, "HOME"), user.account_home);
    if (!manager.config_home) manager.unreachable = "its configuration folder is unknown";
    return manager;
}

// Finds the first NAME=value line and undoes the $'...' quoting of its value. A variable shown
// with an empty value gives an empty string, a missing one gives none.
std::optional<std::string> shown_variable(std::string_view shown, std::string_view name) {
    std::size_t start = 0;
    while (start < shown.size()) {
        std::size_t end = shown.find('\n', start);
        if (end == std::string_view::npos) end = shown.size();
        const std::string_view line = shown.substr(start, end - start);
        start = end + 1;
        // The '=' must follow the name directly: HOME does not match HOMEPAGE=x, where the
        // character at index 4 is P. The size test comes first to keep that index within the line.
        if (!line.starts_with(name) || line.size() <= name.size() || line[name.size()] != '=') continue;
        std::string_view value = line.substr(name.size() + 1);
        // Two characters, $', would pass both the prefix and the suffix test with the same quote,
        // and size() - 3 below would wrap around. The shortest quoted value, $'', has three and
        // gives an empty string.
        if (value.size() < 3 || !value.starts_with("$'") || !value.ends_with("'")) return std::string(value);
        value = value.substr(2, value.size() - 3);
        std::string out;
        for (std::size_t i = 0; i < value.size(); ++i) {
            // A backslash with nothing after it is kept as it is.
            if (value[i] != '\\' || i + 1 == value.size()) {
                out += value[i];
                continue;
            }
            const char c = value[++i];
            // The two strings are read in parallel: the position of a letter in kFrom picks its
            // character in kTo, so they must keep the same order and length.
            static constexpr std::string_view kFrom = "abfnrtv", kTo = "\a\b\f\n\r\t\v";
            if (auto at = kFrom.find(c); at != std::string_view::npos) {
                out += kTo[at];
            } else if (c == 'x' && i + 2 < value.size() && std::isxdigit(static_cast<unsigned char>(value[i + 1])) &&
                       std::isxdigit(static_cast<unsigned char>(value[i + 2]))) {
                // \x41 gives the byte 0x41, the letter A. i stands on the x, so two more steps
                // pass the digits. Without two hex digits the branch is not taken and the x itself
                // is kept.
                out += static_cast<char>(std::stoi(std::string(value.substr(i + 1, 2)), nullptr, 16));
                i += 2;
            } else {
                // Other escaped characters stand for themselves, as in \' and \\.
                out += c;
            }
        }
        return out;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> config_home(const std::optional<std::string>& xdg_config_home,
                                                 const std::optional<std::string>& home,
                                                 const std::optional<std::filesystem::path>& account_home) {
    return platform::base_folder(platform::BaseFolder::config, {xdg_config_home, home, account_home});
}

std::vector<std::filesystem::path> config_places(const std::optional<std::filesystem::path>& reader_home,
                                                 const UserEnvironment& user, std::string_view relative) {
    std::vector<std::filesystem::path> places;
    // Each source is passed alone, so each can add its own folder instead of one hiding the
    // others. The order is kept in the result, with reader_home first.
    for (const auto& config : {reader_home, config_home(user.xdg_config_home, std::nullopt, std::nullopt),
                               config_home(std::nullopt, user.home, std::nullopt),
                               config_home(std::nullopt, std::nullopt, user.account_home)}) {
        if (!config || !config->is_absolute()) continue;
        // Normalised so that /a/./b and /a/b count as one place. This works on the text only: two
        // paths that meet through a link stay separate.
        const auto folder = (*config / relative).lexically_normal();
        if (std::find(places.begin(), places.end(), folder) == places.end()) places.push_back(folder);
    }
    return places;
}

std::optional<std::filesystem::path> find_program(std::string_view name) {
    const std::string path = platform::system_environment().non_empty("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
    std::size_t start = 0;
    // With <= a start equal to the size is still allowed; it yields an empty entry, which is
    // skipped, and the loop then ends.
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        // Empty entries, as in ":/bin", are passed over, though a shell would read them as the
        // current folder.
        if (end > start) {
            const auto candidate = std::filesystem::path(path.substr(start, end - start)) / name;
            std::error_code error;
            // The error_code form turns a missing or unreadable entry into a plain no instead of
            // an exception. The file test is needed because a folder can pass X_OK too.
            if (std::filesystem::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace velko::user_places
