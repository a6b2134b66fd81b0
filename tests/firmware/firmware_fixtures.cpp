/*
 * Builds the inputs of the firmware tests: a signed release document, a manifest and whole
 * packages whose sizes, digests and signatures agree with each other. A package grows in stages,
 * from transport through signature and manifest to ZIP and release payload, and each stage reads
 * the bytes the earlier ones left. A recipe hook therefore changes what follows it, while what was
 * computed before it stays. The release signature covers the payload, so a test that edits a
 * payload member has to call sign_release again if the document is to verify.
 */
#include "firmware_fixtures.h"

#include "core/base64.h"
#include "core/hex.h"
#include "core/sha256.h"
#include "velko/build_settings.h"

#include <zlib.h>

#include <zip.h>

#include <stdexcept>

namespace velko::testing {
namespace {

std::uint32_t crc_of(std::string_view bytes) {
    return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// The sizes, digests and signature have the right length but belong to no package. build_package
// replaces them for its target slot in the payload it returns.
json::Value artifact(std::string_view slot, std::string_view address) {
    const std::string host(build::kMakerHost);
    return json::Value::object()
        .add("targetSlot", slot)
        .add("loadAddress", address)
        .add("imageSize", 1000)
        .add("imageSha256", std::string(64, 'a'))
        .add("packageUrl", "https://downloads." + host + "/firmware/1.5.0/" + std::string(slot) + ".zip")
        .add("packageSize", 4096)
        .add("packageSha256", std::string(64, 'b'))
        .add("imageSignature", base64_encode(std::string(64, '\x5a')));
}

}  // namespace

firmware::FirmwareServiceSettings local_service_settings(const MakerService& service, const KeyTexts& release_keys) {
    firmware::FirmwareServiceSettings s;
    s.maker_host = MakerService::kDomain;
    s.network = service.network();
    s.release_keys = release_keys.view();
    // A fixed clock keeps results independent of the day the tests run. It lies between
    // publishedAt (2026-03-01) and expiresAt (2026-06-01) of firmware_release_document.
    s.now = [] { return parse_rfc3339("2026-03-15T00:00:00Z").value(); };
    return s;
}

// Ids and keys of the second pair are comma-separated lists in the same order, so the id "3"
// belongs to the key in the middle.
KeyTexts image_keys() {
    return {"1", image_key(1).public_key_base64(), "2,3,4",
            image_key(2).public_key_base64() + "," + image_key(3).public_key_base64() + "," +
                image_key(4).public_key_base64()};
}

json::Value firmware_release_document() {
    // Product code, hardware revision, layout name and slot B's address are repeated in
    // sample_manifest and build_package, so a change here has to be made there too.
    json::Value payload = json::Value::object()
                              .add("releaseId", "zarn-fw-1.5.0-stable")
                              .add("productCode", "KVRD2C7")
                              .add("hardwareRevisions", json::Value::array({"0x0100"}))
                              .add("channel", "stable")
                              .add("version", "1.5.0")
                              .add("securityVersion", 4)
                              .add("publishedAt", "2026-03-01T12:00:00Z")
                              .add("expiresAt", "2026-06-01T12:00:00Z")
                              .add("minAppVersion", "1.2.0")
                              .add("minBootloaderVersion", "3.0.0")
                              .add("bootProtocolVersion", 3)
                              .add("flashLayout", "cbt6-commercial-v1")
                              .add("supportedFromVersions", json::Value::array({"1.3.0", "1.4.0"}))
                              .add("rolloutPercent", 100)
                              .add("userConsentRequired", true)
                              .add("releaseNotes", "Filtre gecikmesi azaltıldı")
                              .add("artifacts", json::Value::object()
                                                    .add("slot_a", artifact("slot_a", "0x08008000"))
                                                    .add("slot_b", artifact("slot_b", "0x08012000")));
    json::Value signature = json::Value::object()
                                .add("algorithm", "ed25519")
                                .add("keyId", "firmware-release-production-1")
                                .add("canonicalization", "RFC8785")
                                .add("value", "");
    json::Value document = json::Value::object()
                               .add("schemaVersion", "velko-firmware-release/v2")
                               .add("payload", std::move(payload))
                               .add("signature", std::move(signature));
    // Signing comes last because the message is taken from the finished payload. It fills in the
    // empty value above.
    sign_release(document);
    return document;
}

json::Value firmware_release_for_host(std::string_view host, std::string_view version) {
    json::Value document = firmware_release_document();
    set_member(document, "payload.version", version);
    // The digit ends an otherwise zero digest of 63 + 1 = 64 characters, so a test can tell the
    // two packages apart by digest.
    for (const auto& [slot, digit] : {std::pair{"slot_a", 'a'}, std::pair{"slot_b", 'b'}}) {
        const std::string artifact = std::string("payload.artifacts.") + slot;
        set_member(document, artifact + ".packageUrl", "https://cdn." + std::string(host) + "/fw/" + slot + ".zip");
        set_member(document, artifact + ".packageSha256", std::string(63, '0') + digit);
    }
    // The signature made by firmware_release_document no longer fits the changed payload.
    sign_release(document);
    return document;
}

std::string signed_message(const json::Value& document) {
    // Works on a copy, so the null members added below never reach the document itself. The
    // document must have a payload.
    json::Value payload = *document.find("payload");
    // A payload that leaves rolloutPercent out gives the same message as one that holds it as
    // null. Their place does not matter, since RFC 8785 sorts members by name.
    for (const char* key :
         {"expiresAt", "minAppVersion", "minBootloaderVersion", "supportedFromVersions", "rolloutPercent", "releaseNotes"})
        if (payload.find(key) == nullptr) payload.add(key, nullptr);
    auto text = json::to_canonical(payload);
    if (!text) throw std::invalid_argument(text.message());
    return *text;
}

// The message covers the payload alone, so writing the key id and the value afterwards does not
// invalidate it. The number selects key and id together: 2 signs with seed 4 as "...-2".
void sign_release(json::Value& document, int n) {
    const std::string message = signed_message(document);
    set_member(document, "signature.keyId", "firmware-release-production-" + std::to_string(n));
    set_member(document, "signature.value", release_key(n).sign_base64(message));
}

// Overwrites in place, low byte first, and needs both bytes to exist already: 0x0100 becomes 00
// 01.
void put_le16(std::string& bytes, std::size_t at, std::uint16_t v) {
    bytes[at] = static_cast<char>(v & 0xff);
    bytes[at + 1] = static_cast<char>(v >> 8);
}

// Low half first, so 0x08012000 becomes 00 20 01 08.
void put_le32(std::string& bytes, std::size_t at, std::uint32_t v) {
    put_le16(bytes, at, static_cast<std::uint16_t>(v & 0xffff));
    put_le16(bytes, at + 2, static_cast<std::uint16_t>(v >> 16));
}

// The sizes fit together: an image of 1000 bytes plus a 128-byte trailer is 1128, of which 1064
// come before the 64-byte signature.
json::Value sample_manifest() {
    return json::Value::object()
        .add("format", "velkofw")
        .add("formatVersion", 2)
        .add("product", "Zarn Handbrake")
        .add("productCode", "KVRD2C7")
        .add("manufacturer", "Velko Sim Racing")
        .add("vid", 0x887F)
        .add("pid", 0xC600)
        .add("firmwareVersion", json::Value::object().add("major", 1).add("minor", 5).add("patch", 0))
        .add("hardwareRevMin", 0x0100)
        .add("hardwareRevMax", 0x0100)
        .add("loadAddress", 0x08012000)
        .add("slot", "slot_b")
        .add("imageSize", 1000)
        .add("transportSize", 1128)
        .add("crc32", 1)
        .add("sha256", std::string(64, 'c'))
        .add("transportSha256", std::string(64, 'd'))
        .add("updateMode", "ab-slot")
        .add("layoutProfile", "cbt6-commercial-v1")
        .add("imageCrc32", 2)
        .add("transportCrc32", 1)
        .add("signedSize", 1064)
        .add("securityVersion", 4)
        .add("signing", json::Value::object()
                            .add("algorithm", "ed25519")
                            .add("keyId", 1)
                            .add("descriptorSize", 64)
                            .add("signatureSize", 64)
                            .add("signature", base64_encode(std::string(64, '\x33'))))
        .add("descriptorSha256", std::string(64, 'e'));
}

BuiltPackage build_package(const PackageRecipe& r) {
    const std::size_t image_size = r.image_size;
    std::size_t length = r.transport_size;
    // The default image of 990 bytes is rounded up to 992, and the trailer makes 1120. A length
    // given by the recipe is taken as it is, even if it is too short for the image.
    if (length == 0) length = (image_size + 7) / 8 * 8 + 128;

    std::string transport(length, '\xff');
    // The mask keeps each pattern byte below 0x80 (3, 10, 17, ...), so image bytes cannot be
    // confused with the 0xFF fill.
    for (std::size_t i = 0; i < image_size && i < length; ++i) transport[i] = static_cast<char>((i * 7 + 3) & 0x7f);
    // The first two words replace the pattern. With the default address the second one is
    // 0x08012101, offset 257 and so inside the image.
    if (image_size >= 8 && length >= 8) {
        put_le32(transport, 0, r.stack_pointer);
        put_le32(transport, 4, r.reset_vector.value_or(r.load_address + 0x101));
    }
    if (length >= 128) {
        // The trailer is a 64-byte descriptor followed by a 64-byte signature. At the default
        // length of 1120 it starts at 992.
        const std::size_t d = length - 128;
        // Clears the fill, so descriptor bytes that are not set below are zero and not 0xFF.
        std::fill(transport.begin() + static_cast<std::ptrdiff_t>(d), transport.end(), '\0');
        // The explicit length keeps the closing NUL. Without it the text would end after seven
        // characters and the replacement would shorten the transport by one byte.
        transport.replace(d, 8, std::string("VLKOFW2\0", 8));
        put_le16(transport, d + 8, 2);
        put_le16(transport, d + 10, 128);
        put_le32(transport, d + 12, static_cast<std::uint32_t>(image_size));
        put_le32(transport, d + 16, static_cast<std::uint32_t>(length - 64));
        put_le32(transport, d + 20, r.load_address);
        transport.replace(d + 24, 8, std::string("KVRD2C7\0", 8));
        put_le16(transport, d + 32, 0x0100);
        put_le16(transport, d + 34, 0x0100);
        put_le16(transport, d + 36, 1);
        // The key id named here is independent of signing_key, so a recipe can name one key and
        // sign with another.
        put_le16(transport, d + 38, r.key_id);
        put_le32(transport, d + 40, r.security_version);
        put_le16(transport, d + 44, r.major);
        put_le16(transport, d + 46, r.minor);
        put_le16(transport, d + 48, r.patch);
    }
    // The hook may change the length too, which is why the code below asks transport.size() and no
    // longer uses length.
    if (r.before_signing) r.before_signing(transport);
    std::string signature(64, '\0');
    if (transport.size() >= 128) {
        // Signs everything up to the signature, descriptor included: the first 1056 bytes of 1120.
        const auto bytes = image_key(r.signing_key).sign(std::string_view(transport).substr(0, transport.size() - 64));
        signature.assign(bytes.begin(), bytes.end());
        transport.replace(transport.size() - 64, 64, signature);
    }
    if (r.after_signing) r.after_signing(transport);
    // Read back from the transport, so that manifest and release name the signature it really ends
    // with, even if the hook altered it.
    if (transport.size() >= 64) signature = transport.substr(transport.size() - 64);

    // A view into transport, used until the release's image digest is taken below, so transport
    // must not change from here on.
    const std::string_view image = std::string_view(transport).substr(0, std::min(image_size, transport.size()));
    const std::string descriptor = transport.size() >= 128 ? transport.substr(transport.size() - 128, 64) : "";
    json::Value manifest = sample_manifest();
    manifest.set("firmwareVersion",
                 json::Value::object().add("major", r.major).add("minor", r.minor).add("patch", r.patch));
    manifest.set("loadAddress", r.load_address);
    manifest.set("slot", r.target_slot);
    manifest.set("imageSize", image_size);
    manifest.set("transportSize", transport.size());
    manifest.set("crc32", crc_of(transport));
    manifest.set("sha256", sha256_hex(image));
    manifest.set("transportSha256", sha256_hex(transport));
    manifest.set("imageCrc32", crc_of(image));
    manifest.set("transportCrc32", crc_of(transport));
    manifest.set("signedSize", transport.size() - 64);
    manifest.set("securityVersion", r.security_version);
    manifest.find("signing")->set("keyId", r.key_id);
    manifest.find("signing")->set("signature", base64_encode(signature));
    manifest.set("descriptorSha256", sha256_hex(descriptor));
    // Runs after the computed values are set, so the hook has the last word on them. The text hook
    // below can go further and produce something that is not JSON.
    if (r.manifest) r.manifest(manifest);
    std::string manifest_text = json::to_pretty(manifest);
    if (r.manifest_text) r.manifest_text(manifest_text);

    std::vector<ZipBuilderEntry> entries{{"manifest.json", manifest_text}, {"firmware.bin", transport}};
    if (r.entries) r.entries(entries);

    BuiltPackage built;
    built.bytes = build_stored_zip(entries);
    built.transport = transport;
    json::Value document = firmware_release_document();
    // The document is not signed again after these changes. It serves to obtain a payload through
    // the real reader, and its signature is not used.
    set_member(document, "payload.version",
               std::to_string(r.major) + "." + std::to_string(r.minor) + "." + std::to_string(r.patch));
    set_member(document, "payload.securityVersion", r.security_version);
    auto envelope = firmware::read_firmware_release_envelope(json::to_compact(document));
    if (!envelope) throw std::invalid_argument(envelope.message());
    built.payload = envelope->payload;
    // A reference into the payload, so payload and the artifact copied from it at the end agree. A
    // slot name other than "slot_a" lands in slot B.
    auto& slot = r.target_slot == "slot_a" ? built.payload.artifacts.slot_a : built.payload.artifacts.slot_b;
    slot.targetSlot = r.target_slot;
    slot.imageSize = image_size;
    slot.imageSha256 = sha256_hex(image);
    slot.packageSize = built.bytes.size();
    slot.packageSha256 = sha256_hex(built.bytes);
    slot.imageSignature = base64_encode(signature);
    built.artifact = slot;
    return built;
}

// Updates the separate artifact only. The payload keeps the size and digest of the package as it
// was built.
void refresh_package_digest(BuiltPackage& package) {
    package.artifact.packageSize = package.bytes.size();
    package.artifact.packageSha256 = sha256_hex(package.bytes);
}

std::string build_deflated_zip(const std::vector<ZipBuilderEntry>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
    if (archive == nullptr) throw std::runtime_error("zip_open_from_source");
    // zip_close gives up the archive's reference to the buffer. This second one keeps it alive for
    // reading the result, and zip_source_free releases it.
    zip_source_keep(target);
    for (const auto& entry : entries) {
        // libzip neither copies nor frees this data, and reads it in zip_close, so the entries
        // must live until then.
        zip_source_t* data = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
        const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_UTF_8);
        if (index < 0 || zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9) != 0)
            throw std::runtime_error("zip_file_add");
    }
    if (zip_close(archive) != 0) throw std::runtime_error("zip_close");
    // The size is known only after zip_close, which does the compressing and writing.
    zip_stat_t st;
    zip_source_stat(target, &st);
    std::string out(static_cast<std::size_t>(st.size), '\0');
    zip_source_open(target);
    zip_source_read(target, out.data(), out.size());
    zip_source_close(target);
    zip_source_free(target);
    return out;
}

}  // namespace velko::testing
