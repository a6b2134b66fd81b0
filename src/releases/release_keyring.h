#pragma once
// The trusted Ed25519 keys of one kind of signed release document, filed under key ids.
//
// The keys are build settings (CMake cache variables, see release_keys.cmake). An unset setting
// reaches the builder as none, distinct from an empty text, so a build without the maker's keys
// fails every signature check with the builder's "derlemeye eklenmemiş" text instead of trusting a
// partial list. The keyring is rebuilt for every check: a defect in the settings shows at each use.
#include "core/result.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velko::releases {

inline constexpr std::string_view kAppReleaseKeyringLabel = "app release";
inline constexpr std::string_view kFirmwareReleaseKeyringLabel = "firmware release";

using PublicKey = std::array<std::uint8_t, 32>;

struct ReleaseKeyEntry {
    std::string keyId;
    PublicKey publicKey{};  // raw bytes; whether they form a usable point is decided at verification
    bool operator==(const ReleaseKeyEntry&) const = default;
};

// 2 to 4 entries: the active key first, then the successors in list order; ids and keys unique.
struct ReleaseKeyring {
    std::vector<ReleaseKeyEntry> entries;
    bool operator==(const ReleaseKeyring&) const = default;
};

// The four build-time values of one keyring; none = not set at build time.
struct ReleaseKeySettings {
    std::optional<std::string_view> activeKeyId;
    std::optional<std::string_view> activePublicKey;    // standard base64, 44 characters
    std::optional<std::string_view> successorKeyIds;    // comma-separated
    std::optional<std::string_view> successorPublicKeys;  // comma-separated, same order and number
};

// The settings of this build.
ReleaseKeySettings app_release_key_settings();
ReleaseKeySettings firmware_release_key_settings();

// 3 to 64 bytes of ASCII letters, digits, '.', '_' and '-'.
bool is_release_key_id(std::string_view text);

// Every error text begins with `label`; the first failing step decides.
Result<ReleaseKeyring> build_release_keyring(std::string_view label, const ReleaseKeySettings& settings);

// Items split at ',' and trimmed of White_Space; errors name the list: "<name> derlemeye
// eklenmemiş", "<name> boş öğe içeriyor".
Result<std::vector<std::string>> split_key_list(std::optional<std::string_view> list, std::string_view name);

// Strict standard base64 of exactly 32 bytes; the text is not trimmed.
Result<PublicKey> decode_key_base64_32(std::string_view text, std::string_view label);

// The first entry whose id equals `key_id` byte for byte; nullptr when none.
const ReleaseKeyEntry* find_release_key(const ReleaseKeyring& keyring, std::string_view key_id);

}  // namespace velko::releases
