#pragma once
// The Run key's Linux binding: the session's XDG autostart entries.
#include "platform/user_places.h"
#include "shell/run_key.h"

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velko::shell {

// The key is the XDG autostart folder the session reads: where the user's manager runs and
// answers, the one of its environment (a systemd session's autostart runs with it), else this
// process's own ($XDG_CONFIG_HOME/autostart, else $HOME/.config/autostart, else the account's home's;
// user_places::config_places). Each value is one desktop entry whose Exec line is the value's text.
// A value is removed from every autostart folder another environment of the user would have named
// too, so switching off from any shell stops every start. A quoted program that GIO or the systemd
// autostart generator cannot take as written is named in the Exec line by a link beside the entry
// (`<entry stem>.program/<entry stem>`), and read back as the link's target.
class XdgAutostartRunKey final : public RunKey {
public:
    // `folder` empty: found from the environment once, at the first operation.
    explicit XdgAutostartRunKey(std::filesystem::path folder = {});
    // Found from `user` once, at the first operation (tests give a user of their own).
    explicit XdgAutostartRunKey(std::function<user_places::UserEnvironment()> user);
    RunKeyStatus open(std::uint32_t access) override;
    RunKeyStatus create(std::uint32_t access) override;
    RunKeyStatus query(std::u16string_view name, RunValueType& type, std::uint32_t& size) override;
    RunKeyStatus read(std::u16string_view name, char16_t* buffer, std::uint32_t& size) override;
    RunKeyStatus set(std::u16string_view name, RunValueType type, std::u16string_view data) override;
    RunKeyStatus remove(std::u16string_view name) override;
    void close() override;
    std::string system_message(RunKeyStatus code) const override;

    // The desktop entry that holds a value (public so tests can look at what a session reads).
    std::filesystem::path entry_path(std::u16string_view name) const;
    std::filesystem::path program_link(std::u16string_view name) const;
    // The folder written and read, then every other folder a value is removed from.
    std::vector<std::filesystem::path> folders() const;
    std::filesystem::path folder() const;

    // set() with a program that needs the link while the link's own path is not plain either.
    static constexpr RunKeyStatus kErrorStartersCannotRun = ENOEXEC;

private:
    RunKeyStatus load_value(std::u16string_view name, std::optional<std::u16string>& value) const;
    RunKeyStatus place_program_link(std::u16string_view name, const std::filesystem::path& target) const;
    static std::filesystem::path entry_in(const std::filesystem::path& folder, std::u16string_view name);
    static std::filesystem::path link_in(const std::filesystem::path& folder, std::u16string_view name);
    static void remove_program_link(const std::filesystem::path& folder, std::u16string_view name);

    std::filesystem::path fixed_folder_;
    std::function<user_places::UserEnvironment()> user_ = user_places::UserEnvironment::of_this_process;
    // Found once for the key's life (one program run): asking the user's manager starts a program,
    // and each start applies the preference through several operations.
    mutable std::optional<std::vector<std::filesystem::path>> found_folders_;
};

// The Exec line for a Run value and back. Inside double quotes the characters " ` $ \ are
// escaped, % is doubled everywhere, and the desktop-entry string escapes apply on top.
std::string exec_line_from_value(std::string_view value);
std::string value_from_exec_line(std::string_view exec_line);

}  // namespace velko::shell
