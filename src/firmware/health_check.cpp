#include "firmware/health_check.h"

#include "core/bytes.h"

#include <string>

namespace velko::firmware {

namespace {

constexpr std::uint8_t kCmdFirmwareVersion = 0x10;
constexpr std::uint8_t kCmdUpdateSlotInfo = 0x50;
constexpr std::uint8_t kCmdEnterBootloader = 0x51;

std::string short_version(const SemVer& v) {
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

struct Reported {
    SemVer version;
    std::uint8_t slot = 0;
};

// One poll on a fresh handle; the error is what the poll found instead.
Result<Reported> poll_application(const DeviceLink& link) {
    VELKO_TRY(device::OpenedHid app, device::open_handbrake_hid(link.backend));
    VELKO_TRY(auto version, device::hid_transaction(*app.device, app.report_id, kCmdFirmwareVersion, {}, 600, link.clock));
    if (version.size() < 5) return Error("Firmware sürüm cevabı eksik.");
    VELKO_TRY(auto slots, device::hid_transaction(*app.device, app.report_id, kCmdUpdateSlotInfo, {}, 600, link.clock));
    if (slots.size() < 10) return Error("Cihaz A/B güncelleme bilgisi eksik.");
    const bool trusted = be16_at(slots, 8) >= kChunkSize && slots[3] == 1 && slots[2] == 1 && slots[5] == 2 &&
                         (slots[4] == 1 || slots[4] == 2);
    if (!trusted) return Error("Cihaz güvenilir A/B güncelleme bilgisi bildirmedi.");
    return Reported{SemVer{version[2], version[3], version[4], {}, {}}, slots[4]};
}

}  // namespace

std::string slot_label(std::uint8_t slot) {
    if (slot == 1) return "A";
    if (slot == 2) return "B";
    return "?";
}

Result<void> wait_for_application(const DeviceLink& link, const SemVer& expected, std::uint8_t slot,
                                  std::chrono::nanoseconds timeout) {
    const device::MonoTime deadline = link.clock.now() + timeout;
    std::string last = "Cihaz bekleniyor.";
    for (;;) {
        if (link.clock.now() >= deadline) return Error(std::move(last));
        auto seen = poll_application(link);  // its handle is closed again here
        if (!seen) {
            last = seen.message();
        } else if (seen->version == expected && seen->slot == slot) {
            return {};
        } else {
            last = "beklenen v" + short_version(expected) + "/Slot " + slot_label(slot) + ", görülen v" +
                   short_version(seen->version) + "/Slot " + slot_label(seen->slot);
        }
        link.pause(std::chrono::milliseconds(250));
    }
}

Result<HealthReading> verify_health_via_bootloader(const DeviceLink& link, std::uint8_t target_slot) {
    {
        VELKO_TRY(device::OpenedHid app, device::open_handbrake_hid(link.backend));
        VELKO_TRY(auto slots, device::hid_transaction(*app.device, app.report_id, kCmdUpdateSlotInfo, {}, 700, link.clock));
        if (slots.size() < 10) return Error("Cihaz A/B güncelleme bilgisi eksik.");
        if (slots[4] != target_slot)
            return Error("Aktif slot sağlık kontrolü sırasında değişti: beklenen Slot " + slot_label(target_slot) +
                         ", görülen Slot " + slot_label(slots[4]) + ".");
        VELKO_TRY(auto handover,
                  device::hid_transaction(*app.device, app.report_id, kCmdEnterBootloader, {}, 1200, link.clock));
        if (handover.size() < 3 || handover[2] != 1)
            return Error("Cihaz sağlık doğrulaması için bootloader moduna geçmedi.");
    }
    link.pause(std::chrono::milliseconds(700));
    VELKO_TRY(BootloaderHandle handle, wait_for_bootloader(link));
    VELKO_TRY(auto reply,
              send_bootloader_command(*handle, kCmdBootloaderInfo, {}, kBootloaderInfoTimeoutMs, link.clock));
    VELKO_TRY(BootloaderInfo info, parse_bootloader_reply(std::move(reply)));
    return HealthReading{std::move(handle), info};
}

FirmwareInstallResponse check_rollback(const DeviceLink& link, FirmwareInstallResponse response,
                                       const SemVer& old_version, std::uint8_t old_slot, std::string failure) {
    auto back = wait_for_application(link, old_version, old_slot, std::chrono::seconds(45));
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
    auto lock = hid.lock();
    hid.device.reset();
    hid.info_read_at.reset();
}

}  // namespace velko::firmware
