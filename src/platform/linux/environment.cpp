/*
 * Supplies the raw values for Environment from getenv, the password database and the running
 * program's path, through one shared instance.
 */
#include "platform/environment.h"

#include "platform/user_home.h"

#include <cstdlib>
#include <system_error>

namespace velko::platform {
namespace {

class LinuxEnvironment : public Environment {
public:
    std::optional<std::string> variable(std::string_view name) const override {
        // Copied to a string first, because getenv needs a terminating NUL that a string_view need
        // not have.
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    }

    std::optional<std::filesystem::path> account_home() const override {
        auto home = password_database_home();
        if (!home) return std::nullopt;
        return *home;
    }

    std::filesystem::path install_tools_folder() const override {
        std::error_code error;
        const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
        // Without the program's path the folder is relative, and so follows the working folder.
        if (error) return std::filesystem::path("system-root");
        return program.parent_path() / "system-root";
    }
};

}  // namespace

Environment& system_environment() {
    static LinuxEnvironment environment;
    return environment;
}

}  // namespace velko::platform
