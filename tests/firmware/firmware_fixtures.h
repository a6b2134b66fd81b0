#pragma once
// Keys from fixed seeds, a signed firmware-release document and a firmware package maker.
//
// The document is a plain JSON value so a test can break it in ways the reader must refuse; the
// package maker computes every hash, CRC, descriptor and signature from a recipe whose hooks let a
// test change one thing at the stage where it matters (before or after signing, in the manifest,
// in the ZIP entries), so each fixture shows exactly one fault.
#include "core/json.h"
#include "firmware/firmware_release.h"
#include "firmware/release_check.h"
#include "releases/release_keyring.h"
#include "support/maker_service.h"
#include "support/release_documents.h"
#include "support/zip_builder.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velko::testing {

using SeedKey = TestKey;
using KeyTexts = TestKeySettings;

// Release keys: key 3 as "firmware-release-production-1", key 4 as "...-2".
inline KeyTexts release_keys() { return firmware_release_test_keys(); }
inline SeedKey release_key(int n) { return SeedKey(static_cast<std::uint8_t>(2 + n)); }
// Image keys: ids 1, 2, 3, 4 with the seeds 0x41..0x44.
KeyTexts image_keys();
inline SeedKey image_key(int id) { return SeedKey(static_cast<std::uint8_t>(0x40 + id)); }

// The firmware service on the local maker service, checking with `release_keys` at a time inside
// every fixture release's validity (2026-03-15).
firmware::FirmwareServiceSettings local_service_settings(const MakerService& service, const KeyTexts& release_keys);

// A release the device (1.4.0, hardware 0x0100) may install: every optional member present.
json::Value firmware_release_document();
// The same release with both package URLs on `host` (https://cdn.<host>/fw/<slot>.zip), the given
// version and a package digest of its own for each slot, signed again.
json::Value firmware_release_for_host(std::string_view host, std::string_view version = "1.5.0");
// The payload's canonical message with absent optional members as null (what the service signs).
std::string signed_message(const json::Value& document);
// Signs with release key `n` (1 or 2) under its production id.
void sign_release(json::Value& document, int n = 1);

void put_le16(std::string& bytes, std::size_t at, std::uint16_t v);
void put_le32(std::string& bytes, std::size_t at, std::uint32_t v);

// A manifest of the right shape (values not tied to any transport).
json::Value sample_manifest();

struct PackageRecipe {
    std::string target_slot = "slot_b";
    std::uint32_t load_address = 0x08012000;
    std::size_t image_size = 990;  // the default length leaves two bytes of 0xFF fill
    std::size_t transport_size = 0;  // 0: image, fill to a multiple of 8, trailer
    std::uint32_t stack_pointer = 0x20004000;
    std::optional<std::uint32_t> reset_vector;  // default: load address + 0x101
    std::uint16_t key_id = 1;
    int signing_key = 1;  // image key that signs
    std::uint16_t major = 1, minor = 5, patch = 0;
    std::uint32_t security_version = 4;
    // The transport with its descriptor in place, before the signature is computed.
    std::function<void(std::string&)> before_signing;
    // The finished transport (signature included), before any hash or CRC is taken.
    std::function<void(std::string&)> after_signing;
    std::function<void(json::Value&)> manifest;
    std::function<void(std::string&)> manifest_text;
    std::function<void(std::vector<ZipBuilderEntry>&)> entries;
};

struct BuiltPackage {
    std::string bytes;
    std::string transport;
    firmware::FirmwareReleasePayload payload;
    firmware::FirmwareReleaseArtifact artifact;  // matches the package
};

BuiltPackage build_package(const PackageRecipe& recipe = {});
// After the package bytes were changed by hand: the artifact's size and digest follow them.
void refresh_package_digest(BuiltPackage& package);
// The same entries in a ZIP whose entries are deflate-compressed (written by libzip).
std::string build_deflated_zip(const std::vector<ZipBuilderEntry>& entries);

}  // namespace velko::testing
