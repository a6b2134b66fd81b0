/*
 * Answers whether a newer signed release applies to the connected device. A snapshot is taken
 * under the device lock, and the rest works on that copy: slot and version are validated, the
 * release is fetched, the rollout is applied and an artifact is chosen. One response object
 * travels through these steps, and each early exit hands it back with a status and, for refusals,
 * an error. Release details are filled in only at the very end, so an earlier exit cannot reveal
 * them in their own fields.
 */
#include "firmware/firmware_check_command.h"

#include "core/semver.h"
#include "core/unicode.h"
#include "firmware/package_verification.h"
#include "firmware/release_checks.h"

namespace velko::firmware {
namespace {

constexpr std::string_view kBlocked = "Firmware güncellemesi güvenlik nedeniyle engellendi.";
constexpr std::string_view kUpToDate = "Firmware güncel.";

// What the command needs from the device, copied out so the lock can go before the network.
struct DeviceSnapshot {
    std::string version_label;
    std::uint8_t active_slot = 0;
    std::string rollout_identifier;
};

// The unit is checked before the first read and again after the last one, so a snapshot is
// returned only if both checks found the chosen unit.
Result<DeviceSnapshot> read_device(device::HidState& hid, std::uint32_t unit) {
    auto lock = hid.lock();
    VELKO_TRY_VOID(device::require_unit(lock, unit));
    device::refresh_device_info(lock, true);
    DeviceSnapshot snapshot;
    // A missing version becomes v0.0.0, and a failed slot read leaves active_slot at 0. Neither
    // ends the read; the caller turns slot 0 into a refusal.
    snapshot.version_label = firmware_version_label(hid.firmware_version.value_or("v0.0.0"));
    if (auto slots = device::read_update_slot_info(lock)) snapshot.active_slot = slots->active_slot;
    snapshot.rollout_identifier = rollout_identifier(hid);
    // A reopen during these reads may have met another unit: what they read is not the chosen one's.
    VELKO_TRY_VOID(device::require_unit(lock, unit));
    return snapshot;
}

// Takes the response by value and changes only status and error, so the version and slot gathered
// so far still reach the page.
FirmwareCheckResponse refused(FirmwareCheckResponse response, std::string_view status, std::string error) {
    response.status = std::string(status);
    response.error = std::move(error);
    return response;
}

FirmwareCheckResponse up_to_date(FirmwareCheckResponse response) {
    response.ok = true;
    response.status = std::string(kUpToDate);
    return response;
}

}  // namespace

std::string write_firmware_check_response(const FirmwareCheckResponse& response) {
    return json::to_compact(json::to_value(response));
}

std::string firmware_version_label(std::string_view text) {
    const std::string_view trimmed = trim_white_space(text);
    if (trimmed.empty()) return "v0.0.0";
    if (trimmed.front() == 'v') return std::string(trimmed);
    return "v" + std::string(trimmed);
}

// "vv1.2.0" is parsed as "1.2.0". White space is not trimmed here; the check command passes a
// label that has already been trimmed.
Result<SemVer> parse_device_version(std::string_view text) {
    while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    return parse_semver(text);
}

std::string rollout_identifier(const device::HidState& hid) {
    if (hid.uid) return *hid.uid;
    if (hid.serial) return *hid.serial;
    return {};
}

FirmwareCheckResponse check_firmware_update(device::HidState& hid, std::uint32_t unit,
                                            const FirmwareServiceSettings& settings) {
    FirmwareCheckResponse response;
    response.productCode = std::string(kProductCode);
    // Gives v0.0.0, so a refusal caused by a failed device read still carries a version text.
    response.currentVersion = firmware_version_label("");
    response.channel = std::string(kFirmwareChannel);
    auto read = read_device(hid, unit);
    if (!read) return refused(std::move(response), kBlocked, read.message());
    const DeviceSnapshot& device = *read;
    response.currentVersion = device.version_label;
    response.activeSlot = device.active_slot;

    // The slot must be known before an artifact can be chosen for the other one. The 0 of a failed
    // slot read is stopped here, before any network request.
    if (device.active_slot != 1 && device.active_slot != 2)
        return refused(std::move(response), kBlocked, "Cihaz güvenilir aktif slot bilgisi bildirmedi.");

    auto device_version = parse_device_version(response.currentVersion);
    if (!device_version) return refused(std::move(response), kBlocked, "Cihaz firmware sürümü semver değil.");

    auto release = check_firmware_release(*device_version, settings);
    if (!release) return refused(std::move(response), "İmzalı firmware release doğrulanamadı.", release.message());
    // An error was handled above; an empty result means no release applies, which is a successful
    // answer and not a refusal.
    if (!release->has_value()) return up_to_date(std::move(response));
    // This refers into `release`, which must stay alive until the response is filled. A release
    // without a rollout percentage is treated as 100.
    const FirmwareReleasePayload& payload = (*release)->payload;

    // Outside the rollout the page learns nothing of the release.
    if (!in_firmware_rollout(device.rollout_identifier, payload.releaseId, payload.rolloutPercent.value_or(100)))
        return up_to_date(std::move(response));

    // Runs before the version is copied into the response, so a version that fails this test is
    // not shown to the page.
    if (auto reportable = check_version_reportable(payload.version); !reportable)
        return refused(std::move(response), "İmzalı firmware release doğrulanamadı.", reportable.message());

    auto artifact = select_passive_artifact(payload.artifacts, device.active_slot);
    if (!artifact) return refused(std::move(response), "Pasif slot artifact seçilemedi.", artifact.message());

    // All checks have passed. From here the release's own values are copied in, and its channel
    // replaces the default set at the start.
    response.ok = true;
    response.updateAvailable = true;
    response.latestVersion = firmware_version_label(payload.version);
    response.channel = payload.channel;
    response.packageUrl = (*artifact)->packageUrl;
    response.sha256 = (*artifact)->packageSha256;
    response.releaseNotes = payload.releaseNotes;
    response.status = "İmzalı firmware güncellemesi mevcut.";
    return response;
}

}  // namespace velko::firmware
