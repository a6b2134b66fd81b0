#pragma once
// The Ed25519 keys that sign firmware images, under 16-bit ids (the width of the key id in the
// image descriptor). Independent of the firmware-release keys that sign the release document.
// The keys are build settings (src/firmware/CMakeLists.txt); a build without them fails every
// package verification with the builder's "derlemeye eklenmemiş" text.
#include "core/result.h"
#include "releases/release_keyring.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velko::firmware {

struct FirmwareImageKey {
    std::uint16_t keyId = 0;
    releases::PublicKey publicKey{};
    bool operator==(const FirmwareImageKey&) const = default;
};

// 2 to 4 keys, the active one first; ids strictly ascending (so unique and non-zero), keys unique.
struct FirmwareImageKeyring {
    std::vector<FirmwareImageKey> entries;
    bool operator==(const FirmwareImageKeyring&) const = default;
};

// The four texts of this build; none = not set.
releases::ReleaseKeySettings firmware_image_key_settings();

// Optional '+', then decimal digits only, at most 65535.
std::optional<std::uint16_t> parse_image_key_id(std::string_view text);

Result<FirmwareImageKeyring> build_firmware_image_keyring(const releases::ReleaseKeySettings& settings);

}  // namespace velko::firmware
