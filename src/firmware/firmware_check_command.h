#pragma once
// Whether the connected handbrake can be updated: reads the device's version, identity and active
// slot under the device lock, then, with the lock released, asks the release service, applies the
// rollout and picks the artifact for the slot that is not running. Never fails towards the page:
// every outcome is a FirmwareCheckResponse. Changes nothing on the device and writes nothing to disk.
#include "core/json.h"
#include "core/result.h"
#include "core/semver.h"
#include "device/device.h"
#include "firmware/release_check.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velko::firmware {

struct FirmwareCheckResponse {
    bool ok = false;
    bool updateAvailable = false;
    std::string productCode;
    std::string currentVersion;
    std::optional<std::string> latestVersion;
    std::optional<std::string> minVersion;  // never set: the page gets null
    std::string channel;
    std::optional<std::string> packageUrl;
    std::optional<std::string> sha256;
    std::optional<std::string> releaseNotes;
    std::uint8_t activeSlot = 0;  // 0: the device gave no slot report
    std::string status;
    std::optional<std::string> error;
    bool operator==(const FirmwareCheckResponse&) const = default;
};

inline auto json_record(json::For<FirmwareCheckResponse>) {
    using R = FirmwareCheckResponse;
    return json::record<R>(
        "FirmwareCheckResponse", json::field("ok", &R::ok), json::field("updateAvailable", &R::updateAvailable),
        json::field("productCode", &R::productCode), json::field("currentVersion", &R::currentVersion),
        json::field("latestVersion", &R::latestVersion), json::field("minVersion", &R::minVersion),
        json::field("channel", &R::channel), json::field("packageUrl", &R::packageUrl),
        json::field("sha256", &R::sha256), json::field("releaseNotes", &R::releaseNotes),
        json::field("activeSlot", &R::activeSlot), json::field("status", &R::status),
        json::field("error", &R::error));
}

// Compact JSON, all 13 keys in record order, null for what is absent.
std::string write_firmware_check_response(const FirmwareCheckResponse& response);

// The "v" label of a version text: trimmed, "v0.0.0" when empty, a leading lowercase "v" kept,
// otherwise one prefixed ("V1.2.0" becomes "vV1.2.0").
std::string firmware_version_label(std::string_view text);

// The device's cached version text read as a version: every leading "v" dropped, the rest parsed.
Result<SemVer> parse_device_version(std::string_view text);
// Who the device is for a staged rollout: the cached unique id, else the serial, else empty.
// Caller holds the lock.
std::string rollout_identifier(const device::HidState& hid);

// For the unit `unit` (device::require_unit): a unit change met before or during the device reads
// ends the check with the other-unit text. Takes the device lock itself and holds it only for the
// device reads, never across the network.
FirmwareCheckResponse check_firmware_update(device::HidState& hid, std::uint32_t unit,
                                            const FirmwareServiceSettings& settings);

}  // namespace velko::firmware
