#pragma once
// A whole installation against the local maker service and the simulated handbrake: a signed release
// whose two packages are real signed images, served with the release document, and the settings
// that point the install at them. The device runs 1.4.0 from slot A, so slot B's package is the one.
#include "bootloader_rig.h"
#include "firmware/firmware_install.h"
#include "firmware_fixtures.h"
#include "support/maker_service.h"

#include <string>

namespace velko::testing {

class InstallRig : public BootloaderRig {
public:
    InstallRig() {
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

    firmware::FirmwareInstallSettings settings() const {
        firmware::FirmwareInstallSettings s;
        s.service.maker_host = MakerService::kDomain;
        s.service.network = service.network();
        s.service.release_keys = release_key_texts.view();
        s.service.now = [] { return parse_rfc3339("2026-03-15T00:00:00Z").value(); };
        s.image_keys = image_key_texts.view();
        s.sleep = [this](std::chrono::nanoseconds d) { sim_ref().clock().wait_until(sim_ref().clock().now() + d); };
        return s;
    }

    firmware::FirmwareInstallResponse install(const firmware::FirmwareInstallOrder& o) {
        return firmware::install_firmware_update(o, hid, settings());
    }
    firmware::FirmwareInstallResponse install() { return install(order()); }

    // Back to the start: a fresh bootloader, 1.4.0 running from slot A, nothing cached on the host.
    void reset_device() {
        sim.unplug();
        sim.bootloader = {};
        sim.reply_length.clear();
        sim.slots.active_slot = 1;
        sim.plug();
        const std::uint8_t old_version[3] = {1, 4, 0};
        std::copy_n(old_version, 3, sim.identity.firmware);
        std::copy_n(old_version, 3, sim.bootloader.slot_a.firmware);
        hid.device.reset();
        sim.clear_log();
    }

    bool wrote(std::uint8_t cmd) const {
        const auto cmds = sim.commands_written();
        return std::find(cmds.begin(), cmds.end(), cmd) != cmds.end();
    }

    SimHandbrake& sim_ref() const { return const_cast<SimHandbrake&>(sim); }

    MakerService service;
    KeyTexts release_key_texts = release_keys();
    KeyTexts image_key_texts = image_keys();
    BuiltPackage slot_a;
    BuiltPackage slot_b;
    json::Value document = firmware_release_document();
    device::HidState hid{sim, sim.clock()};
};

}  // namespace velko::testing
