/*
 * Turns the image key settings of the build into a keyring of numbered public keys. The ids and
 * key lists arrive as text; building checks presence and counts first, then decodes the active key
 * followed by the successors, and finally compares the keys with each other. The first broken rule
 * ends the build with its own error, so a partial keyring is never returned.
 */
#include "firmware/image_keyring.h"

#include "velko/firmware_image_keys.h"

#include <set>
#include <string>

namespace velko::firmware {
namespace {

constexpr std::string_view kLabel = "firmware image";

Error fail(std::string_view text) { return Error(std::string(text)); }

}  // namespace

releases::ReleaseKeySettings firmware_image_key_settings() {
    return {build::kFirmwareImageActiveKeyId, build::kFirmwareImageActivePublicKey,
            build::kFirmwareImageSuccessorKeyIds, build::kFirmwareImageSuccessorPublicKeys};
}

// Accepts decimal digits with one optional leading plus: "+7" and "007" both give 7, while "+",
// "-1" and "65536" give none. Testing the range after each digit keeps the 32-bit value from
// overflowing on long input.
std::optional<std::uint16_t> parse_image_key_id(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 0xFFFF) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

Result<FirmwareImageKeyring> build_firmware_image_keyring(const releases::ReleaseKeySettings& settings) {
    if (!settings.activeKeyId) return fail("firmware image active key id derlemeye eklenmemiş");
    const auto active_id = parse_image_key_id(*settings.activeKeyId);
    if (!active_id) return fail("firmware image active key id u16 değil");
    if (*active_id == 0) return fail("firmware image active key id sıfır olamaz");
    if (!settings.activePublicKey) return fail("firmware image active public key derlemeye eklenmemiş");
    VELKO_TRY(auto successor_ids,
              releases::split_key_list(settings.successorKeyIds, "firmware image successor key ids"));
    VELKO_TRY(auto successor_keys,
              releases::split_key_list(settings.successorPublicKeys, "firmware image successor public keys"));
    if (successor_ids.size() != successor_keys.size())
        return fail("firmware image successor key id/public key sayıları eşleşmiyor");
    // The active key takes one place, so one to three successors make the two to four keys the
    // error text names.
    if (successor_ids.empty() || successor_ids.size() > 3) return fail("firmware image keyring 2..4 anahtar içermeli");

    FirmwareImageKeyring keyring;
    VELKO_TRY(auto active_key, releases::decode_key_base64_32(*settings.activePublicKey, kLabel));
    keyring.entries.push_back({*active_id, active_key});
    for (std::size_t i = 0; i < successor_ids.size(); ++i) {
        const auto id = parse_image_key_id(successor_ids[i]);
        if (!id) return fail("firmware image successor key id u16 değil");
        // Compared with the last entry added, starting at the active one: after active id 5,
        // successors 6 and 9 pass, but 6 and 6 fail. This also rules out duplicate ids.
        if (*id <= keyring.entries.back().keyId) return fail("firmware image key id değerleri artan sırada olmalı");
        VELKO_TRY(auto key, releases::decode_key_base64_32(successor_keys[i], kLabel));
        keyring.entries.push_back({*id, key});
    }
    // Rising ids do not stop one key from appearing under two ids, so the key bytes are compared
    // separately, the active key included.
    std::set<releases::PublicKey> seen;
    for (const auto& entry : keyring.entries)
        if (!seen.insert(entry.publicKey).second) return fail("firmware image keyring tekrar eden public key içeriyor");
    return keyring;
}

}  // namespace velko::firmware
