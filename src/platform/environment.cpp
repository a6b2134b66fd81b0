#include "platform/environment.h"

namespace velko::platform {

std::optional<std::string> Environment::non_empty(std::string_view name) const {
    auto value = variable(name);
    if (value && value->empty()) return std::nullopt;
    return value;
}

std::optional<std::string> Environment::local_app_data() const {
    if (auto value = non_empty("LOCALAPPDATA")) return value;
    if (auto value = non_empty("XDG_DATA_HOME")) return value;
    if (auto home = non_empty("HOME")) return (std::filesystem::path(*home) / ".local" / "share").string();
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
    if (xdg_runtime_dir && !xdg_runtime_dir->empty()) return *xdg_runtime_dir;
    return runtime_root / std::to_string(uid);
}

}  // namespace velko::platform
