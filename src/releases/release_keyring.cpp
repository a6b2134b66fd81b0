/*
 * Turns the key texts set at build time into a checked list of public keys, and finds one key in
 * it by id. The two settings functions only gather the constants of their release kind;
 * build_release_keyring then checks the active pair, splits both successor lists, pairs them by
 * position, decodes each key and refuses repeats. Each step returns at its first error, so a
 * caller gets a complete keyring or none. Nothing is kept between calls.
 */
#include "releases/release_keyring.h"

#include "core/base64.h"
#include "core/unicode.h"
#include "velko/release_keys.h"

#include <set>

namespace velko::releases {
namespace {

Error labelled(std::string_view label, std::string_view text) {
    std::string message(label);
    message += ' ';
    message += text;
    return make_error(std::move(message));
}

}  // namespace

ReleaseKeySettings app_release_key_settings() {
    return {build::kAppReleaseActiveKeyId, build::kAppReleaseActivePublicKey, build::kAppReleaseSuccessorKeyIds,
            build::kAppReleaseSuccessorPublicKeys};
}

ReleaseKeySettings firmware_release_key_settings() {
    return {build::kFirmwareReleaseActiveKeyId, build::kFirmwareReleaseActivePublicKey,
            build::kFirmwareReleaseSuccessorKeyIds, build::kFirmwareReleaseSuccessorPublicKeys};
}

// The ranges are spelled out in ASCII, so the locale has no say and a byte of a multi-byte
// character fails. A comma is refused too, which keeps an id from clashing with the list
// separator. "k1" is too short, "k-1" passes.
bool is_release_key_id(std::string_view text) {
    if (text.size() < 3 || text.size() > 64) return false;
    for (char c : text) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                             c == '_' || c == '-';
        if (!allowed) return false;
    }
    return true;
}

// A list that succeeds has at least one item: "a, b" gives "a" and "b", while "", "a," and "a,,b"
// all fail on an empty item.
Result<std::vector<std::string>> split_key_list(std::optional<std::string_view> list, std::string_view name) {
    if (!list) return labelled(name, "derlemeye eklenmemiş");
    std::vector<std::string> items;
    std::string_view rest = *list;
    for (;;) {
        // Without a further comma this is npos, and substr then takes the whole rest as the last
        // item.
        const std::size_t comma = rest.find(',');
        const std::string_view item = trim_white_space(rest.substr(0, comma));
        if (item.empty()) return labelled(name, "boş öğe içeriyor");
        items.emplace_back(item);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return items;
}

Result<PublicKey> decode_key_base64_32(std::string_view text, std::string_view label) {
    auto decoded = base64_decode(text);
    if (!decoded) return labelled(label, "public key base64 değil");
    // Must come before the copy, which writes as many bytes as were decoded into an array of 32.
    if (decoded->size() != 32) return labelled(label, "public key 32 bayt değil");
    PublicKey key{};
    std::copy(decoded->begin(), decoded->end(), key.begin());
    return key;
}

Result<ReleaseKeyring> build_release_keyring(std::string_view label, const ReleaseKeySettings& settings) {
    if (!settings.activeKeyId) return labelled(label, "active key id derlemeye eklenmemiş");
    if (!is_release_key_id(*settings.activeKeyId)) return labelled(label, "active key id biçimi geçersiz");
    if (!settings.activePublicKey) return labelled(label, "active public key derlemeye eklenmemiş");
    const std::string label_text(label);
    VELKO_TRY(auto successor_ids, split_key_list(settings.successorKeyIds, label_text + " successor key ids"));
    VELKO_TRY(auto successor_keys, split_key_list(settings.successorPublicKeys, label_text + " successor public keys"));
    if (successor_ids.size() != successor_keys.size())
        return labelled(label, "successor key id/public key sayıları eşleşmiyor");
    // The active key is counted in: 1 to 3 successors make 2 to 4 entries.
    if (successor_ids.empty() || successor_ids.size() > 3) return labelled(label, "keyring 2..4 anahtar içermeli");

    ReleaseKeyring keyring;
    VELKO_TRY(PublicKey active, decode_key_base64_32(*settings.activePublicKey, label));
    keyring.entries.push_back({std::string(*settings.activeKeyId), active});
    for (std::size_t i = 0; i < successor_ids.size(); ++i) {
        if (!is_release_key_id(successor_ids[i])) return labelled(label, "successor key id biçimi geçersiz");
        VELKO_TRY(PublicKey key, decode_key_base64_32(successor_keys[i], label));
        keyring.entries.push_back({std::move(successor_ids[i]), key});
    }

    // These views point into the entries' own strings, so the vector must be complete before this
    // check and stay unchanged during it.
    std::set<std::string_view> seen_ids;
    std::set<PublicKey> seen_keys;
    for (const auto& entry : keyring.entries) {
        if (!seen_ids.insert(entry.keyId).second) return labelled(label, "keyring tekrar eden key id içeriyor");
        // One key filed under two different ids is refused as well.
        if (!seen_keys.insert(entry.publicKey).second) return labelled(label, "keyring tekrar eden public key içeriyor");
    }
    return keyring;
}

// The pointer leads into `keyring` and holds only while that object lives and its entries are not
// changed.
const ReleaseKeyEntry* find_release_key(const ReleaseKeyring& keyring, std::string_view key_id) {
    for (const auto& entry : keyring.entries)
        if (entry.keyId == key_id) return &entry;
    return nullptr;
}

}  // namespace velko::releases
