/*
 * Builds two signed slot packages, writes their artifacts into a release document, signs it, and
 * serves document and packages from a local maker service. The service holds the text serialised
 * at the last publish(), so a later change to the document or to a slot's artifact needs another
 * publish() to be seen. order() reads slot_b's hash from the built package, not from the document.
 */
#pragma once
// A signed firmware release on the local maker service whose two packages are real signed images,
// served beside the release document.
#include "firmware/firmware_install.h"
#include "firmware/release_check.h"
#include "firmware_fixtures.h"
#include "support/maker_service.h"

#include <string>

namespace velko::testing {

class PublishedFirmwareRelease {
public:
    PublishedFirmwareRelease() {
        PackageRecipe a;
        a.target_slot = "slot_a";
        a.load_address = 0x08008000;
        slot_a = build_package(a);
        slot_b = build_package();
        set_member(document, "payload.minBootloaderVersion", "1.2.0");
        publish();
        service.on("/fw/slot_a.zip", Reply::text(slot_a.bytes));
        service.on("/fw/slot_b.zip", Reply::text(slot_b.bytes));
    }

    static std::string package_url(const char* slot) {
        return "https://cdn." + std::string(MakerService::kDomain) + "/fw/" + slot + ".zip";
    }

    // Signs the document as it stands now and serves it.
    void publish() {
        for (auto [name, built] : {std::pair{"slot_a", &slot_a}, std::pair{"slot_b", &slot_b}}) {
            // Works on a copy so that the built package keeps its own packageUrl. Both artifact
            // entries are overwritten here, so a lasting edit belongs in the slot's artifact, not
            // in the document.
            firmware::FirmwareReleaseArtifact artifact = built->artifact;
            artifact.packageUrl = package_url(name);
            set_member(document, std::string("payload.artifacts.") + name, json::to_value(artifact));
        }
        sign_release(document);
        service.on(std::string(firmware::kFirmwareReleasePath), Reply::text(json::to_compact(document)));
    }

    firmware::FirmwareInstallOrder order() const {
        return {package_url("slot_b"), slot_b.artifact.packageSha256, "1.5.0"};
    }

    MakerService service;
    KeyTexts release_key_texts = release_keys();
    KeyTexts image_key_texts = image_keys();
    BuiltPackage slot_a;
    BuiltPackage slot_b;
    json::Value document = firmware_release_document();
};

}  // namespace velko::testing
