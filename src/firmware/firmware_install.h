#pragma once
// Installing a firmware release the page chose: the device is read again, the release is checked
// again and must be the one the page showed, the package is downloaded into memory and verified,
// then written to the passive slot through the bootloader, started on trial, confirmed through the
// bootloader, and, when the new image does not prove healthy, the fall-back to the old slot is
// observed. Every outcome is a FirmwareInstallResponse; nothing is retried.
//
// Blocking for the whole run (tens of seconds with the device): callers run it on a worker thread.
// The device lock is held only while the device is read and while it is switched to its bootloader.
#include "core/result.h"
#include "core/semver.h"
#include "device/device.h"
#include "firmware/bootloader_protocol.h"
#include "firmware/install_response.h"
#include "firmware/package_verification.h"
#include "firmware/release_check.h"
#include "firmware/slot_map.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace velko::firmware {

struct FirmwareInstallOrder {
    std::string packageUrl;
    std::optional<std::string> sha256;
    std::optional<std::string> latestVersion;
    // The unit the page chose (device::require_unit): a change of unit met before anything is
    // written ends the install with the other-unit text.
    std::uint32_t unit = 0;
};

struct FirmwareInstallSettings {
    FirmwareServiceSettings service = FirmwareServiceSettings::from_build_settings();
    std::optional<releases::ReleaseKeySettings> image_keys;  // none: this build's image keys
};

FirmwareInstallResponse install_firmware_update(const FirmwareInstallOrder& order, device::HidState& hid,
                                                const FirmwareInstallSettings& settings = {});

enum class VersionMatch { none, differs, equal };
// none when nothing was requested; otherwise whether both "v" labels are the same bytes.
VersionMatch latest_version_differs(const std::optional<std::string>& requested, std::string_view release_version);

Result<BootloaderInfo> check_bootloader_info_reply(const Result<std::vector<std::uint8_t>>& reply);
Result<BootloaderInfo> check_bootloader_against_release(Result<BootloaderInfo> info, std::uint8_t application_slot,
                                                        const FirmwareReleasePayload& payload,
                                                        const VerifiedFirmwarePackage& package);
Result<void> check_pending_slot(const Result<std::uint8_t>& pending, std::uint8_t target_slot);

// The package download: exactly `artifact.packageSize` bytes held in memory, never more than 16 MiB.
Result<std::string> download_firmware_package(const FirmwareReleaseArtifact& artifact,
                                              const FirmwareServiceSettings& settings);

}  // namespace velko::firmware
