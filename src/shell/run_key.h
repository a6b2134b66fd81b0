#pragma once
// The per-user Run key as start at log-on needs it: one key holding named string values.
// Results are shaped like the registry's own: 0 for success, kErrorFileNotFound for a missing key
// or value, any other code is an error whose text `system_message` gives. Callers never learn
// which binding they run on.
#include "platform/user_places.h"

#include <cerrno>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <filesystem>
#include <functional>
#include <vector>

namespace velko::shell {

using RunKeyStatus = long;
inline constexpr RunKeyStatus kErrorSuccess = 0;
inline constexpr RunKeyStatus kErrorFileNotFound = 2;

enum class RunValueType : std::uint32_t { none = 0, sz = 1, expand_sz = 2, binary = 3, dword = 4 };

// Access rights, as far as the callers ask for them.
inline constexpr std::uint32_t kKeyQueryValue = 0x0001;
inline constexpr std::uint32_t kKeySetValue = 0x0002;

class RunKey {
public:
    virtual ~RunKey() = default;
    // Opens the existing key; kErrorFileNotFound when there is none.
    virtual RunKeyStatus open(std::uint32_t access) = 0;
    // Opens the key, creating it when missing.
    virtual RunKeyStatus create(std::uint32_t access) = 0;
    // Type and size in bytes of a value, without its data.
    virtual RunKeyStatus query(std::u16string_view name, RunValueType& type, std::uint32_t& size) = 0;
    // Copies at most `size` bytes of the value into `buffer` and sets `size` to the bytes copied.
    virtual RunKeyStatus read(std::u16string_view name, char16_t* buffer, std::uint32_t& size) = 0;
    // `data` holds the value's bytes as stored, the terminating NUL included.
    virtual RunKeyStatus set(std::u16string_view name, RunValueType type, std::u16string_view data) = 0;
    virtual RunKeyStatus remove(std::u16string_view name) = 0;
    virtual void close() = 0;
    // The system's text for a code, without the code itself.
    virtual std::string system_message(RunKeyStatus code) const = 0;
};

// Linux binding: the key is the XDG autostart folder the session reads: where the user's manager
// runs and answers, the one of its environment (a systemd session's autostart runs with it), else
// this process's own ($XDG_CONFIG_HOME/autostart, else $HOME/.config/autostart, else the account's
// home's; user_places::config_places). Each value is one desktop entry whose Exec line is the value's
// text. A value is removed from every autostart folder another environment of the user would have
// named too, so switching off from any shell stops every start. A quoted program that GIO or the systemd autostart generator
// cannot take as written is named in the Exec line by a link beside the entry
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
