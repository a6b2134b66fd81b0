// A firmware package (a ZIP of manifest.json and firmware.bin) checked against a release that names
// the input's own size and SHA-256, so every input reaches the archive and manifest checks. Refusals
// carry the checks' own texts; a package passes only with the fixture's transport.
#include "firmware/package_verification.h"
#include "firmware_fixtures.h"
#include "fuzz_check.h"
#include "core/sha256.h"

using namespace velko;

namespace {

const testing::BuiltPackage& fixture() {
    static const testing::BuiltPackage built = testing::build_package();
    return built;
}

bool is_package_text(std::string_view m) {
    return fuzz::starts_with_any(
        m, {"firmware ZIP girdileri beklenen adlarla eşleşmiyor", "firmware ZIP girdisi okunamadı",
            "firmware artifact hedef slotu geçersiz", "firmware manifest boyut sınırını aşıyor",
            "firmware paketi ZIP değil", "firmware paketi yalnız manifest.json ve firmware.bin içermeli",
            "firmware.bin bulunamadı", "firmware.bin okunamadı", "manifest signing.signature base64 değil",
            "manifest.json bulunamadı", "manifest.json okunamadı", "manifest.json sözleşmesi geçersiz",
            "release imageSignature base64 değil", "signed descriptor u32 alanı eksik",
            "signed firmware transport slot kapasitesini aşıyor", "signed v2 "});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view package = fuzz::as_text(data, size);
    const testing::BuiltPackage& built = fixture();
    firmware::FirmwareReleaseArtifact artifact = built.artifact;
    artifact.packageSize = size;
    artifact.packageSha256 = sha256_hex(package);

    auto verified = firmware::verify_package_with_key(package, built.payload, artifact, 1,
                                                      testing::image_key(1).public_key());
    if (!verified.ok()) {
        VELKO_FUZZ_CHECK(is_package_text(verified.message()), verified.message());
        return 0;
    }
    VELKO_FUZZ_CHECK(verified->transport == built.transport, "a package passed with a transport nobody signed");
    VELKO_FUZZ_CHECK(verified->version == "1.5.0" && verified->targetSlot == 2, verified->version);
    return 0;
}
