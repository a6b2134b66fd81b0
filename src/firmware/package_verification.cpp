/*
 * Decides whether a downloaded package may be written to a slot by comparing four accounts of the
 * same firmware: the release artifact, the manifest, the descriptor inside the transport and the
 * bytes themselves. The entry point builds the keyring and runs the check key by key until one
 * passes. Within a run the order matters: package size and hash come before unzipping, the length
 * checks before the trailer is sliced, and the Ed25519 signature last. The result is filled in
 * only after that whole chain has passed, and its version must still fit what the device can
 * report.
 */
#include "firmware/package_verification.h"

#include "core/base64.h"
#include "core/bytes.h"
#include "core/ed25519.h"
#include "core/hex.h"
#include "core/semver.h"
#include "core/sha256.h"
#include "firmware/release_checks.h"
#include "core/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace velko::firmware {
namespace {

constexpr std::string_view kManifestContract = "signed v2 manifest release/ürün/slot sözleşmesiyle eşleşmiyor";
constexpr std::string_view kHashOrCrc = "signed v2 image/transport hash veya CRC doğrulaması başarısız";
constexpr std::string_view kSigningMetadata = "signed v2 descriptor/signature metadata eşleşmesi başarısız";
constexpr std::string_view kImageShape = "signed v2 image vektörü/padding alanı geçersiz";
constexpr std::string_view kVectors = "signed v2 başlangıç vektörleri hedef slotla uyuşmuyor";
constexpr std::size_t kTransportBudget = 0x9F80;  // L - 128 at most: a 0xA000-byte slot with its trailer
constexpr std::uint32_t kSramBase = 0x20000000;
// Span of accepted stack pointers above kSramBase, its end included: 0x20000000 + 0x24000 =
// 0x20024000 still passes.
constexpr std::uint32_t kSramSpan = 0x24000;
constexpr std::uint16_t kHardwareRevision = 0x0100;

Error fail(std::string_view text) { return Error(std::string(text)); }

// A view without a copy, so the text must outlive the span and stay unchanged meanwhile.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}


// The length takes part in the comparison, so the text must have exactly N characters, its
// trailing NUL included.
template <std::size_t N>
bool equals_text(const std::array<std::uint8_t, N>& field, std::string_view text_with_nul) {
    return std::equal(field.begin(), field.end(), text_with_nul.begin(), text_with_nul.end(),
                      [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
}

// A whole entry, which the caller has held to its size limit; the reader checks the declared size
// and the CRC-32 at its end.
Result<std::string> read_entry(const ZipInput& input, const ZipEntry& entry) {
    VELKO_TRY(ZipEntryReader reader, ZipEntryReader::open(input, entry));
    std::string out(static_cast<std::size_t>(entry.size), '\0');
    std::size_t filled = 0;
    for (;;) {
        std::uint8_t spare = 0;
        // A full buffer switches to a one-byte spare, because a read into an empty span could not
        // be told from the end of the entry. That extra read lets the reader reach its end, where
        // its checks run; an entry of size 0 starts there at once.
        std::span<std::uint8_t> room = filled < out.size()
                                           ? std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(out.data()) + filled,
                                                                     out.size() - filled)
                                           : std::span<std::uint8_t>(&spare, 1);
        VELKO_TRY(std::size_t n, reader.read(room));
        if (n == 0) break;
        filled += n;
    }
    return out;
}

struct Slot {
    std::uint8_t number;
    std::uint32_t base;
};

// Maps the artifact's slot name to its number and to the load address the manifest must state;
// other text gives nullopt, which ends the verification.
std::optional<Slot> slot_of(std::string_view target_slot) {
    if (target_slot == "slot_a") return Slot{1, kSlotALoadAddress};
    if (target_slot == "slot_b") return Slot{2, kSlotBLoadAddress};
    return std::nullopt;
}

// Three plain numbers, such as 1.4.0, so a release version with a pre-release or build suffix
// cannot equal it.
std::string version_text(const FirmwareVersion& v) {
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

// Holds the manifest to the release, the chosen slot and the real transport length. It must pass
// before the caller slices the trailer, since a length below 128 is refused here.
bool manifest_contract_holds(const FirmwarePackageManifest& m, const FirmwareReleasePayload& payload,
                             const FirmwareReleaseArtifact& artifact, const Slot& slot, std::size_t length) {
    const bool our_format = m.format == "velkofw" && m.formatVersion == 2;
    const bool our_product = !m.product.empty() && m.productCode == kProductCode &&
                             m.manufacturer == "Velko Sim Racing" && m.vid == 0x887F && m.pid == 0xC600;
    const bool for_the_slot = m.slot == artifact.targetSlot && m.updateMode == "ab-slot" &&
                              m.layoutProfile == kFlashLayout && m.loadAddress == slot.base;
    // The range is inclusive and must contain 0x0100: 0x0100 to 0x0200 passes, 0x0101 to 0x0200
    // does not.
    const bool for_this_hardware = m.hardwareRevMin <= kHardwareRevision && m.hardwareRevMax >= kHardwareRevision;
    // The lower bound is tested before the subtraction, which would wrap for a length under 128.
    // The largest length is 0x9F80 + 128 = 40960.
    const bool sizes_agree = m.imageSize == artifact.imageSize && length % 8 == 0 && m.transportSize == length &&
                             length >= kTrailerSize && length - kTrailerSize <= kTransportBudget;
    const bool same_release = m.securityVersion == payload.securityVersion &&
                              version_text(m.firmwareVersion) == payload.version;
    return our_format && our_product && for_the_slot && for_this_hardware && sizes_agree && same_release;
}

// The image signature covers the descriptor but not manifest.json; agreement here ties the
// manifest's sizes, address, hardware range and version to signed values.
bool descriptor_agrees(const SignedImageDescriptor& d, const FirmwarePackageManifest& m, std::size_t length,
                       std::uint16_t key_id) {
    const bool same_layout = d.imageSize == m.imageSize && d.signedSize == length - 64 && d.loadAddress == m.loadAddress;
    const bool same_hardware = d.hardwareRevMin == m.hardwareRevMin && d.hardwareRevMax == m.hardwareRevMax;
    const bool same_version = d.versionMajor == m.firmwareVersion.major && d.versionMinor == m.firmwareVersion.minor &&
                              d.versionPatch == m.firmwareVersion.patch && d.securityVersion == m.securityVersion;
    return same_layout && same_hardware && d.keyId == key_id && same_version;
}

}  // namespace

std::uint32_t crc32_of(std::string_view bytes) {
    // Gives zlib's starting value, 0, which is also the result for empty input.
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes uInt lengths; feed large inputs in pieces.
    while (!bytes.empty()) {
        // A piece of 1 << 30 bytes fits a 32-bit uInt, and each call continues from the CRC of the
        // pieces before it.
        const std::size_t n = std::min<std::size_t>(bytes.size(), 1u << 30);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(n));
        bytes.remove_prefix(n);
    }
    return static_cast<std::uint32_t>(crc);
}

Result<std::uint32_t> read_image_u32(std::span<const std::uint8_t> bytes, std::size_t bound, std::size_t offset) {
    // Testing offset > bound first keeps bound - offset from wrapping. With bound 8, offset 4
    // leaves exactly 4 bytes and passes; offset 5 leaves 3 and fails.
    if (offset > bound || bound - offset < 4 || bound > bytes.size()) return fail("signed descriptor u32 alanı eksik");
    return le32_at(bytes, offset);
}

// Decodes the fixed layout first, then checks the values that every image must share. Sizes,
// address, version and key id are returned unjudged, for descriptor_agrees to compare.
Result<SignedImageDescriptor> parse_image_descriptor(std::span<const std::uint8_t, kDescriptorSize> b) {
    SignedImageDescriptor d;
    std::copy_n(b.begin(), 8, d.magic.begin());
    d.descriptorVersion = le16_at(b, 8);
    d.trailerSize = le16_at(b, 10);
    d.imageSize = le32_at(b, 12);
    d.signedSize = le32_at(b, 16);
    d.loadAddress = le32_at(b, 20);
    std::copy_n(b.begin() + 24, 8, d.productCode.begin());
    d.hardwareRevMin = le16_at(b, 32);
    d.hardwareRevMax = le16_at(b, 34);
    d.mapId = le16_at(b, 36);
    d.keyId = le16_at(b, 38);
    d.securityVersion = le32_at(b, 40);
    d.versionMajor = le16_at(b, 44);
    d.versionMinor = le16_at(b, 46);
    d.versionPatch = le16_at(b, 48);
    // Ends the layout at 50 + 14 = 64, the extent of the span, so a new field has to come out of
    // the reserved bytes.
    std::copy_n(b.begin() + 50, 14, d.reserved.begin());

    // The explicit length 8 keeps the final NUL in the view; without it the text would have 7
    // characters and never match the 8-byte field.
    if (!equals_text(d.magic, std::string_view("VLKOFW2\0", 8))) return fail("signed v2 descriptor magic/boyutu geçersiz");
    if (d.descriptorVersion != 2 || d.trailerSize != kTrailerSize) return fail("signed v2 descriptor sürümü geçersiz");
    const bool reserved_zero = std::all_of(d.reserved.begin(), d.reserved.end(), [](std::uint8_t x) { return x == 0; });
    if (!equals_text(d.productCode, std::string_view("KVRD2C7\0", 8)) || d.mapId != 1 || !reserved_zero)
        return fail("signed v2 descriptor ürün/harita/rezerv alanı geçersiz");
    return d;
}

// Works from the outside in: package, ZIP entries, manifest, transport, descriptor, signature.
// Later steps rely on bounds set by earlier ones, so moving a check can turn a slice below it into
// an out-of-range access.
Result<VerifiedFirmwarePackage> verify_package_with_key(std::string_view package, const FirmwareReleasePayload& payload,
                                                        const FirmwareReleaseArtifact& artifact, std::uint16_t key_id,
                                                        const releases::PublicKey& key) {
    if (package.size() > kPackageLimit || package.size() != artifact.packageSize)
        return fail("firmware paket boyutu release zarfıyla eşleşmiyor");
    if (sha256_hex(sha256(package)) != artifact.packageSha256)
        return fail("firmware paket SHA-256 release zarfıyla eşleşmiyor");

    const ZipInput input(bytes_of(package));
    auto directory = read_zip_directory(input);
    if (!directory.ok()) return Error::with_cause("firmware paketi ZIP değil", directory.message());
    if (directory->size() != 2) return fail("firmware paketi yalnız manifest.json ve firmware.bin içermeli");
    std::vector<std::string> names;
    for (const ZipEntry& entry : *directory) {
        // Opened, so encrypted entries and unknown methods stop here.
        auto opened = ZipEntryReader::open(input, entry);
        if (!opened.ok()) return Error::with_cause("firmware ZIP girdisi okunamadı", opened.message());
        names.push_back(entry.name);
    }
    // Sorted because the order of entries in the archive is free. Comparing the full list also
    // refuses two entries of one name, and entry_named depends on it when it dereferences the
    // find_if result unchecked.
    std::sort(names.begin(), names.end());
    if (names != std::vector<std::string>{"firmware.bin", "manifest.json"})
        return fail("firmware ZIP girdileri beklenen adlarla eşleşmiyor");
    // Both names are there, each once.
    auto entry_named = [&](std::string_view name) -> const ZipEntry& {
        return *std::find_if(directory->begin(), directory->end(), [&](const auto& e) { return e.name == name; });
    };

    const ZipEntry& manifest_entry = entry_named("manifest.json");
    // read_entry allocates the declared size up front, so the limit has to come first.
    if (manifest_entry.size > kManifestLimit) return fail("firmware manifest boyut sınırını aşıyor");
    auto manifest_bytes = read_entry(input, manifest_entry);
    if (!manifest_bytes.ok()) return Error::with_cause("manifest.json okunamadı", manifest_bytes.message());
    auto read_manifest = read_firmware_package_manifest(*manifest_bytes);
    if (!read_manifest.ok()) return Error::with_cause("manifest.json sözleşmesi geçersiz", read_manifest.message());
    const FirmwarePackageManifest& manifest = *read_manifest;

    const ZipEntry& transport_entry = entry_named("firmware.bin");
    if (transport_entry.size > kTransportLimit) return fail("signed firmware transport slot kapasitesini aşıyor");
    auto read_transport = read_entry(input, transport_entry);
    if (!read_transport.ok()) return Error::with_cause("firmware.bin okunamadı", read_transport.message());
    std::string transport = std::move(read_transport).value();
    const std::size_t length = transport.size();
    const auto bytes = bytes_of(transport);

    const auto slot = slot_of(artifact.targetSlot);
    if (!slot) return fail("firmware artifact hedef slotu geçersiz");
    if (!manifest_contract_holds(manifest, payload, artifact, *slot, length)) return fail(kManifestContract);
    // Bounds the image view below, which would otherwise reach past the transport; the stricter
    // limit that leaves out the trailer follows later.
    if (manifest.imageSize > length) return fail("signed v2 image boyutu transport dışına taşıyor");

    const std::string_view image(transport.data(), static_cast<std::size_t>(manifest.imageSize));
    const std::string image_sha = sha256_hex(sha256(image));
    // Release and manifest must both name the digest of the actual image. The transport is hashed
    // separately, which brings in the fill and the trailer.
    const bool image_hash_agrees = image_sha == artifact.imageSha256 && image_sha == manifest.sha256;
    const bool transport_hash_agrees = sha256_hex(sha256(transport)) == manifest.transportSha256;
    if (!image_hash_agrees || !transport_hash_agrees || crc32_of(image) != manifest.imageCrc32) return fail(kHashOrCrc);
    const std::uint32_t transport_crc = crc32_of(transport);
    if (transport_crc != manifest.transportCrc32 || transport_crc != manifest.crc32) return fail(kHashOrCrc);

    // The descriptor is the first half of the trailer: in 1024 bytes it lies at 896..959 and the
    // signature at 960..1023.
    const auto descriptor_bytes = bytes.subspan(length - kTrailerSize).first<kDescriptorSize>();
    VELKO_TRY(SignedImageDescriptor descriptor, parse_image_descriptor(descriptor_bytes));

    auto manifest_signature = base64_decode(manifest.signing.signature);
    if (!manifest_signature.ok()) return fail("manifest signing.signature base64 değil");
    auto release_signature = base64_decode(artifact.imageSignature);
    if (!release_signature.ok()) return fail("release imageSignature base64 değil");

    const auto signature = bytes.subspan(length - 64);
    auto same_as_trailer = [&](const std::vector<std::uint8_t>& decoded) {
        // The size is tested first because this std::equal takes its length from decoded alone: a
        // shorter value would match as a prefix, a longer one would read past the trailer.
        return decoded.size() == 64 && std::equal(decoded.begin(), decoded.end(), signature.begin());
    };
    const auto& signing = manifest.signing;
    // The id comparison stops every key but the one the manifest names, even if another would
    // verify the signature.
    const bool signing_block = signing.algorithm == "ed25519" && signing.keyId == key_id &&
                               signing.descriptorSize == kDescriptorSize && signing.signatureSize == 64;
    const bool signatures_are_the_trailer = same_as_trailer(*manifest_signature) && same_as_trailer(*release_signature);
    const bool descriptor_described = sha256_hex(sha256(descriptor_bytes)) == manifest.descriptorSha256 &&
                                      manifest.signedSize == length - 64;
    if (!signing_block || !signatures_are_the_trailer || !descriptor_described ||
        !descriptor_agrees(descriptor, manifest, length, key_id))
        return fail(kSigningMetadata);

    // Leaves room for the two vectors and keeps the image out of the trailer, so the fill length
    // below cannot wrap.
    if (manifest.imageSize < 8 || manifest.imageSize > length - kTrailerSize) return fail(kImageShape);
    // The gap between image and descriptor: an 800-byte image in a 1024-byte transport leaves 896
    // - 800 = 96 bytes of fill. An image that ends at the descriptor leaves an empty gap, which
    // passes.
    const auto fill = bytes.subspan(static_cast<std::size_t>(manifest.imageSize),
                                    length - kTrailerSize - static_cast<std::size_t>(manifest.imageSize));
    if (!std::all_of(fill.begin(), fill.end(), [](std::uint8_t b) { return b == 0xFF; })) return fail(kImageShape);

    const auto image_size = static_cast<std::size_t>(manifest.imageSize);
    VELKO_TRY(std::uint32_t stack_pointer, read_image_u32(bytes, image_size, 0));
    VELKO_TRY(std::uint32_t reset_vector, read_image_u32(bytes, image_size, 4));
    // Bit 0 marks Thumb code and is not part of the address, so it is cleared for the range test
    // and required separately below.
    const std::uint32_t reset = reset_vector & ~1u;
    const std::uint32_t image_end = slot->base + static_cast<std::uint32_t>(image_size);
    // One unsigned comparison covers both bounds, as an address below the base wraps to a huge
    // value. The end is allowed because the stack grows down from it.
    const bool stack_in_ram = static_cast<std::uint32_t>(stack_pointer - kSramBase) <= kSramSpan;
    const bool reset_in_image = reset >= slot->base && reset < image_end;
    const bool thumb_entry = (reset_vector & 1u) != 0;
    if (!reset_in_image || !stack_in_ram || !thumb_entry) return fail(kVectors);

    if (signature.size() != 64) return fail("signed v2 Ed25519 imzası 64 bayt değil");
    if (!ed25519_public_key_valid(key)) return fail("signed v2 Ed25519 public key geçersiz");
    // The signed bytes are the image, the fill and the descriptor: all but the last 64.
    if (!ed25519_verify(signature, bytes.first(length - 64), key))
        return fail("signed v2 Ed25519 image imzası doğrulanamadı");

    VerifiedFirmwarePackage verified;
    verified.version = version_text(manifest.firmwareVersion);
    // Moved only now, because image, bytes, descriptor_bytes and signature are views into
    // transport and must not be read afterwards.
    verified.transport = std::move(transport);
    verified.imageSize = manifest.imageSize;
    verified.loadAddress = manifest.loadAddress;
    verified.securityVersion = manifest.securityVersion;
    verified.transportCrc32 = transport_crc;
    verified.keyId = key_id;
    verified.targetSlot = slot->number;
    return verified;
}

// For example, 1.255.0 passes and 1.256.0 is refused, since 256 does not fit in one byte.
Result<void> check_version_reportable(std::string_view version) {
    auto parsed = parse_semver(version);
    if (!parsed.ok() || parsed->major > 255 || parsed->minor > 255 || parsed->patch > 255)
        return fail("firmware sürümü cihazın bildirebileceği 255 sınırını aşıyor");
    return {};
}

Result<VerifiedFirmwarePackage> verify_firmware_package(std::string_view package, const FirmwareReleasePayload& payload,
                                                        const FirmwareReleaseArtifact& artifact,
                                                        const releases::ReleaseKeySettings& image_keys) {
    VELKO_TRY(FirmwareImageKeyring keyring, build_firmware_image_keyring(image_keys));
    for (const auto& entry : keyring.entries) {
        auto verified = verify_package_with_key(package, payload, artifact, entry.keyId, entry.publicKey);
        // Whatever the failure, the next key is tried, so a damaged package goes through the whole
        // ring before the general text is returned. A version that cannot be reported ends the
        // search instead.
        if (!verified.ok()) continue;
        // By now the manifest, the descriptor and the release carry the same version.
        VELKO_TRY_VOID(check_version_reportable(verified->version));
        return verified;
    }
    return fail("firmware paketi güvenilir image anahtarlarından biriyle doğrulanamadı");
}

Result<VerifiedFirmwarePackage> verify_firmware_package(std::string_view package, const FirmwareReleasePayload& payload,
                                                        const FirmwareReleaseArtifact& artifact) {
    return verify_firmware_package(package, payload, artifact, firmware_image_key_settings());
}

}  // namespace velko::firmware
