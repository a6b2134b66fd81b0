#include "services/identity.h"

#include <sodium.h>

#include <array>

namespace velko::services {
namespace {

constexpr std::string_view kTestIdLabel = "velko-installation-test-id/v1";
constexpr std::string_view kInstallKeyLabel = "velko-campaign-install-key/v1";

class Sha256 {
public:
    Sha256() { crypto_hash_sha256_init(&state_); }
    Sha256& add(std::string_view bytes) {
        crypto_hash_sha256_update(&state_, reinterpret_cast<const unsigned char*>(bytes.data()),
                                  bytes.size());
        return *this;
    }
    Sha256& separator() { return add(std::string_view("\0", 1)); }
    std::array<unsigned char, 32> finish() {
        std::array<unsigned char, 32> digest{};
        crypto_hash_sha256_final(&state_, digest.data());
        return digest;
    }

private:
    crypto_hash_sha256_state state_{};
};

std::string_view as_chars(const unsigned char* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace

void hex_append_bytes(std::string_view bytes, std::string& text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    text.reserve(text.size() + bytes.size() * 2);
    for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0x0F]);
    }
}

std::string installation_test_id_derive(std::string_view seed) {
    auto digest = Sha256().add(kTestIdLabel).separator().add(seed).finish();
    std::string id;
    hex_append_bytes(as_chars(digest.data(), 10), id);
    return id;
}

std::string campaign_install_key_derive(std::string_view seed, std::string_view campaign_id,
                                        std::uint32_t revision) {
    const unsigned char le[4] = {static_cast<unsigned char>(revision), static_cast<unsigned char>(revision >> 8),
                                 static_cast<unsigned char>(revision >> 16),
                                 static_cast<unsigned char>(revision >> 24)};
    auto digest = Sha256()
                      .add(kInstallKeyLabel)
                      .separator()
                      .add(seed)
                      .separator()
                      .add(campaign_id)
                      .separator()
                      .add(as_chars(le, 4))
                      .finish();
    std::string key;
    hex_append_bytes(as_chars(digest.data(), digest.size()), key);
    return key;
}

}  // namespace velko::services
