#pragma once
// The installation's anonymous identity. Every identifier is a SHA-256 digest over a fixed label,
// the seed exactly as stored (64 characters, not decoded, case kept) and its other parts, so the
// maker can tell installations apart per campaign without ever receiving the seed.
#include "core/result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace velko::services {

// Appends two lower-case hex digits per byte, high nibble first.
void hex_append_bytes(std::string_view bytes, std::string& text);

// 20 hex characters: the first ten digest bytes of label, 0x00, seed.
std::string installation_test_id_derive(std::string_view seed);

// 64 hex characters over label, 0x00, seed, 0x00, id, 0x00, revision (4 bytes, least significant
// first). The caller checks the id and revision.
std::string campaign_install_key_derive(std::string_view seed, std::string_view campaign_id,
                                        std::uint32_t revision);

// The `rolloutSeed` of state.json in `maintenance_folder`. When the file does not exist the fresh
// state is saved first so that the seed stays. Concurrent first uses, in this process or others,
// all answer the one seed that reached the disk first.
Result<std::string> installation_seed_load(const std::string& maintenance_folder);

// The `rolloutSeed` of the state as loaded, a fresh unsaved one when state.json does not exist.
Result<std::string> installation_seed_peek(const std::string& maintenance_folder);

}  // namespace velko::services
