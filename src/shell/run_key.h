#pragma once
// The per-user Run key as start at log-on needs it: one key holding named string values.
// Results are shaped like the registry's own: 0 for success, kErrorFileNotFound for a missing key
// or value, any other code is an error whose text `system_message` gives. Callers never learn
// which binding they run on; the Linux one is linux/xdg_autostart_run_key.h.
#include <cstdint>
#include <string>
#include <string_view>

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

}  // namespace velko::shell
