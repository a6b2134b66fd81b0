/*
 * Derives user folders and names from environment variables, leaving the raw lookups to the
 * virtual methods of a platform class. The base-folder rule is a free function over plain values,
 * so it can be run without a real environment; the member functions gather those values and pass
 * them on.
 */
#include "platform/environment.h"

namespace velko::platform {

std::optional<std::string> Environment::non_empty(std::string_view name) const {
    auto value = variable(name);
    if (value && value->empty()) return std::nullopt;
    return value;
}

namespace {

std::optional<std::filesystem::path> absolute(const std::optional<std::string>& value) {
    if (!value || value->empty() || !std::filesystem::path(*value).is_absolute()) return std::nullopt;
    return std::filesystem::path(*value);
}

}  // namespace

std::optional<std::filesystem::path> base_folder(BaseFolder kind, const BaseFolderSources& sources) {
    // An absolute XDG value is the answer itself, with no subfolder added. With a relative one and
    // HOME=/home/u, the data folder is /home/u/.local/share.
    if (auto folder = absolute(sources.xdg)) return folder;
    auto home = absolute(sources.home);
    // The account's home steps in when HOME is unset, empty or relative, and must be absolute as
    // well.
    if (!home && sources.account_home && sources.account_home->is_absolute()) home = sources.account_home;
    if (!home) return std::nullopt;
    switch (kind) {
        case BaseFolder::data: return *home / ".local" / "share";
        case BaseFolder::config: return *home / ".config";
        case BaseFolder::cache: return *home / ".cache";
    }
    return std::nullopt;
}

BaseFolderSources Environment::base_folder_sources(BaseFolder kind) const {
    const char* xdg = kind == BaseFolder::data ? "XDG_DATA_HOME" : kind == BaseFolder::config ? "XDG_CONFIG_HOME" : "XDG_CACHE_HOME";
    return BaseFolderSources{variable(xdg), variable("HOME"), account_home()};
}

std::optional<std::filesystem::path> Environment::base_folder(BaseFolder kind) const {
    return platform::base_folder(kind, base_folder_sources(kind));
}

std::optional<std::string> Environment::local_app_data() const {
    if (auto value = absolute(variable("LOCALAPPDATA"))) return value->string();
    if (auto data = base_folder(BaseFolder::data)) return data->string();
    return std::nullopt;
}

std::optional<std::string> Environment::user_name() const {
    for (std::string_view name : {"USERNAME", "USER", "LOGNAME"})
        if (auto value = non_empty(name)) return value;
    return std::nullopt;
}

std::optional<std::string> Environment::user_domain() const { return non_empty("USERDOMAIN"); }

std::string Environment::system_folder() const {
    if (auto value = non_empty("SystemRoot")) return *value;
    if (auto value = non_empty("WINDIR")) return *value;
    return install_tools_folder().string();
}

std::filesystem::path user_runtime_folder(const std::optional<std::string>& xdg_runtime_dir, unsigned uid,
                                          const std::filesystem::path& runtime_root) {
    // Taken as it stands, even when relative, unlike the base folders. Otherwise uid 1000 gives
    // /run/user/1000.
    if (xdg_runtime_dir && !xdg_runtime_dir->empty()) return *xdg_runtime_dir;
    return runtime_root / std::to_string(uid);
}

}  // namespace velko::platform
