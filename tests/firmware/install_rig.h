#pragma once
// A whole installation against the local maker service and the simulated handbrake, with the
// settings that point the install at the published release. The device runs 1.4.0 from slot A, so
// slot B's package is the one.
#include "bootloader_rig.h"
#include "firmware/firmware_install.h"
#include "published_release.h"

#include <string>

namespace velko::testing {

class InstallRig : public BootloaderRig, public PublishedFirmwareRelease {
public:
    firmware::FirmwareInstallSettings settings() const {
        firmware::FirmwareInstallSettings s;
        s.service = local_service_settings(service, release_key_texts);
        s.image_keys = image_key_texts.view();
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

    device::HidState hid{sim, sim.clock()};
};

}  // namespace velko::testing
