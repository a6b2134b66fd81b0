/*
 * Judges how an install ended by asking the device itself. Waiting for an application is a loop of
 * single polls: each opens the unit named by the link, reads version and slot data, and hands the
 * report to a judging function that ends the loop or leaves a finding for the timeout error. The
 * bootloader check starts from the running application and passes the new handle to its caller.
 * Rollback handling turns one more wait into response fields.
 */
#include "firmware/health_check.h"

#include "core/bytes.h"

#include <string>

namespace velko::firmware {

namespace {

constexpr std::uint8_t kCmdFirmwareVersion = 0x10;
constexpr std::uint8_t kCmdUpdateSlotInfo = 0x50;

std::string short_version(const SemVer& v) {
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

// The application's collection, when it is that of the unit the install began on.
Result<device::OpenedHid> open_application(const DeviceLink& link) {
    return device::open_unit(link.backend, link.clock, link.uid);
}

// One poll on a fresh handle; the error is what the poll found instead.
Result<ApplicationReport> poll_application(const DeviceLink& link) {
    VELKO_TRY(device::OpenedHid app, open_application(link));
    VELKO_TRY(auto version, device::hid_transaction(*app.device, app.report_id, kCmdFirmwareVersion, {}, 600, link.clock));
    if (version.size() < 5) return Error("Firmware sürüm cevabı eksik.");
    VELKO_TRY(auto slots, device::hid_transaction(*app.device, app.report_id, kCmdUpdateSlotInfo, {}, 600, link.clock));
    if (slots.size() < 10) return Error("Cihaz A/B güncelleme bilgisi eksik.");
    // Bytes 8 and 9 form one big-endian number, so 0x04 0x00 reads as 1024. The length check above
    // guarantees that both exist.
    const bool chunk_fits = be16_at(slots, 8) >= kChunkSize;
    const bool ab_device = slots[3] == 1 && slots[2] == 1 && slots[5] == 2;
    const bool known_slot = slots[4] == 1 || slots[4] == 2;
    if (!chunk_fits || !ab_device || !known_slot) return Error("Cihaz güvenilir A/B güncelleme bilgisi bildirmedi.");
    return ApplicationReport{SemVer{version[2], version[3], version[4], {}, {}}, slots[4]};
}

// Polls every 250 ms until `judge` accepts a report; the error is the last poll's finding. A poll
// that has started runs to its end.
template <typename Judge>
Result<ApplicationReport> poll_until(const DeviceLink& link, std::chrono::nanoseconds timeout, Judge judge) {
    const device::MonoTime deadline = link.clock.steady_now() + timeout;
    std::string last = "Cihaz bekleniyor.";
    for (;;) {
        // The deadline is tested only before a poll. With a zero timeout nothing is opened and the
        // initial text is returned; with 45 s, a poll begun at 44.9 s can still succeed after the
        // deadline.
        if (link.clock.steady_now() >= deadline) return Error(std::move(last));
        auto seen = poll_application(link);  // its handle is closed again here
        // A failed poll becomes a verdict like a rejected report, so a device that is still
        // restarting leads to another try instead of ending the wait.
        Result<void> verdict = seen ? judge(*seen) : Result<void>(seen.error());
        if (verdict) return seen;
        last = verdict.message();
        link.pause(std::chrono::milliseconds(250));
    }
}

}  // namespace

std::string slot_label(std::uint8_t slot) {
    if (slot == 1) return "A";
    if (slot == 2) return "B";
    return "?";
}

// Expecting 1.4.0 on slot 2 and seeing 1.3.2 on slot 1 gives "beklenen v1.4.0/Slot B, görülen
// v1.3.2/Slot A".
Result<void> report_matches(const ApplicationReport& seen, const SemVer& expected, std::uint8_t slot) {
    if (seen.version == expected && seen.slot == slot) return {};
    return Error("beklenen v" + short_version(expected) + "/Slot " + slot_label(slot) + ", görülen v" +
                 short_version(seen.version) + "/Slot " + slot_label(seen.slot));
}

Result<void> wait_for_application(const DeviceLink& link, const SemVer& expected, std::uint8_t slot,
                                  std::chrono::nanoseconds timeout) {
    VELKO_TRY_VOID(poll_until(link, timeout, [&](const ApplicationReport& seen) { return report_matches(seen, expected, slot); }));
    return {};
}

Result<ApplicationReport> read_running_application(const DeviceLink& link, std::chrono::nanoseconds timeout) {
    return poll_until(link, timeout, [](const ApplicationReport&) { return Result<void>(); });
}

std::string unit_change_or(const DeviceLink& link, std::string error) {
    if (!link.uid) return error;
    auto app = open_application(link);  // a handle of the same unit closes again at once
    // Only the other-unit text replaces the caller's error. Another open failure, such as an
    // absent device, says nothing about a swapped unit and is dropped.
    if (!app && app.message() == device::kOtherUnitText) return app.message();
    return error;
}

Result<HealthReading> verify_health_via_bootloader(const DeviceLink& link, std::uint8_t target_slot) {
    VELKO_TRY(device::OpenedHid app, open_application(link));
    VELKO_TRY(auto slots, device::hid_transaction(*app.device, app.report_id, kCmdUpdateSlotInfo, {}, 700, link.clock));
    if (slots.size() < 10) return Error("Cihaz A/B güncelleme bilgisi eksik.");
    // Checked before the hand-over command goes out, so a device that already runs from another
    // slot is left in its application.
    if (slots[4] != target_slot)
        return Error("Aktif slot sağlık kontrolü sırasında değişti: beklenen Slot " + slot_label(target_slot) +
                     ", görülen Slot " + slot_label(slots[4]) + ".");
    auto sent = device::transaction_once(*app.device, app.report_id, kCmdEnterBootloader, {}, 1200, link.clock);
    app.device.reset();
    if (!sent.written) return std::move(sent.reply).error();
    // A reply that arrived must accept the hand-over. A missing reply is not a refusal, since the
    // device may leave the application before answering; its error is passed on to the bootloader
    // search.
    if (sent.reply && !hand_over_accepted(*sent.reply))
        return Error("Cihaz sağlık doğrulaması için bootloader moduna geçmedi.");
    VELKO_TRY(BootloaderHandle handle,
              open_bootloader_after_hand_over(link, sent.reply ? std::nullopt : std::optional(sent.reply.error())));
    auto reply = send_bootloader_command(*handle, kCmdBootloaderInfo, {}, kBootloaderInfoTimeoutMs, link.clock);
    // A failed read is stored beside the handle; returning it as this function's error would lose
    // the handle the caller needs for the restart.
    Result<BootloaderInfo> info = reply ? parse_bootloader_reply(std::move(reply).value()) : std::move(reply).error();
    return HealthReading{std::move(handle), std::move(info)};
}

FirmwareInstallResponse check_rollback(const DeviceLink& link, FirmwareInstallResponse response,
                                       const SemVer& old_version, std::uint8_t old_slot, std::string failure) {
    return record_rollback(std::move(response), wait_for_application(link, old_version, old_slot, kRollbackWait),
                           old_slot, std::move(failure));
}

// The original failure stays in the error field even after a successful fall-back, so the answer
// still says why the new image was given up. When the fall-back is not seen, activeSlot and
// rolledBack keep their incoming values.
FirmwareInstallResponse record_rollback(FirmwareInstallResponse response, const Result<void>& back,
                                        std::uint8_t old_slot, std::string failure) {
    if (back) {
        response.activeSlot = old_slot;
        response.rolledBack = true;
        response.status = "Yeni firmware onaylanmadı; cihaz güvenle eski Slot " + slot_label(old_slot) + " sürümüne döndü.";
        response.error = std::move(failure);
    } else {
        response.error = failure + ", Otomatik geri dönüş de doğrulanamadı: " + back.message();
        response.status = "Firmware sağlık kontrolü ve otomatik geri dönüş doğrulanamadı.";
    }
    return response;
}

void release_device_handle(device::HidState& hid) {
    // Held until the function returns, so other holders of the lock see the three fields change
    // together.
    auto lock = hid.lock();
    hid.device.reset();
    hid.info_read_at.reset();
    hid.bootloader_owned = false;
}

}  // namespace velko::firmware
