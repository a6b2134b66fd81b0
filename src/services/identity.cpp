/*
 * Derives the installation's public identifiers by hashing the seed with a label, keeping the two
 * kinds apart although they share one seed. The results depend on nothing but the inputs, so
 * changing a label, a separator or the order of the updates changes every identifier.
 */
#include "services/identity.h"

#include "core/hex.h"
#include "core/sha256.h"

namespace velko::services {
namespace {

constexpr std::string_view kTestIdLabel = "velko-installation-test-id/v1";
constexpr std::string_view kInstallKeyLabel = "velko-campaign-install-key/v1";
// The explicit length is needed: built from the literal alone, the view would end at the zero byte
// and be empty.
constexpr std::string_view kSeparator{"\0", 1};

}  // namespace

void hex_append_bytes(std::string_view bytes, std::string& text) { text += hex_lower(bytes); }

std::string installation_test_id_derive(std::string_view seed) {
    Sha256Digest digest = Sha256().update(kTestIdLabel).update(kSeparator).update(seed).finish();
    std::string id;
    hex_append_bytes(std::string_view(reinterpret_cast<const char*>(digest.data()), 10), id);
    return id;
}

std::string campaign_install_key_derive(std::string_view seed, std::string_view campaign_id,
                                        std::uint32_t revision) {
    // Shifting fixes the byte order whatever the host's own is: revision 258 becomes the bytes 2,
    // 1, 0, 0.
    const char little_endian[4] = {static_cast<char>(revision), static_cast<char>(revision >> 8),
                                   static_cast<char>(revision >> 16), static_cast<char>(revision >> 24)};
    return Sha256()
        .update(kInstallKeyLabel)
        .update(kSeparator)
        .update(seed)
        .update(kSeparator)
        .update(campaign_id)
        .update(kSeparator)
        .update(std::string_view(little_endian, 4))
        .finish_hex();
}

}  // namespace velko::services
