#pragma once
// The bootloader's own HID interface, present only between the application's hand-over (0x51) and
// the restart command (0xA5): finding it, one command exchange, and the write commands of the A/B
// update. Reports go out with report id 0; replies come back with the command code in byte 0.
#include "core/result.h"
#include "device/clock.h"
#include "device/device.h"
#include "device/hid_backend.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velko::firmware {

inline constexpr std::uint16_t kBootloaderUsagePage = device::kBootloaderUsagePage;
inline constexpr std::uint16_t kBootloaderUsage = device::kBootloaderUsage;
inline constexpr std::size_t kBootloaderReplySize = 64;
inline constexpr std::size_t kChunkSize = 56;  // data bytes of every 0xA2 command

inline constexpr std::uint8_t kCmdEnterBootloader = 0x51;  // on the application interface
inline constexpr std::uint8_t kCmdBootloaderInfo = 0xA0;
inline constexpr std::uint8_t kCmdPrepareSlot = 0xA1;
inline constexpr std::uint8_t kCmdWriteChunk = 0xA2;
inline constexpr std::uint8_t kCmdVerifySlot = 0xA3;
inline constexpr std::uint8_t kCmdSetPending = 0xA4;
inline constexpr std::uint8_t kCmdRestart = device::kCmdBootloaderRestart;
inline constexpr std::uint64_t kBootloaderInfoTimeoutMs = 1500;
inline constexpr std::uint64_t kRestartTimeoutMs = device::kBootloaderRestartTimeoutMs;

// How the update reaches the handbrake and lets time pass: the device state's backend and clock.
// Tests give the simulated handbrake and its clock, so the seconds of waiting for re-enumeration
// pass without waiting.
struct DeviceLink {
    device::HidBackend& backend;
    platform::Clock& clock;
    // The unique id of the unit the install began on: an application found afterwards must be it.
    std::optional<std::string> uid = std::nullopt;

    void pause(std::chrono::nanoseconds d) const { clock.sleep_for(d); }
};

using BootloaderHandle = std::unique_ptr<device::HidDevice>;  // dropping it closes the interface

// One command: drain, write, then 80 ms reads until the first report that echoes `cmd`. Never resends.
Result<std::vector<std::uint8_t>> send_bootloader_command(device::HidDevice& handle, std::uint8_t cmd,
                                                          std::span<const std::uint8_t> payload,
                                                          std::uint64_t timeout_ms,
                                                          const platform::Clock& clock);

// Polls every 220 ms for up to 8 s, with a fresh enumeration each time.
Result<BootloaderHandle> wait_for_bootloader(const DeviceLink& link);

// The application's answer to 0x51: it is switching to the bootloader.
bool hand_over_accepted(std::span<const std::uint8_t> reply);
// The bootloader after a hand-over that went out: 700 ms for the device to leave the bus, then the
// search. `lost` is the error of a hand-over whose reply never came: the device acts on 0x51 all the
// same, so the bootloader is looked for; when none turns up, that error stands.
Result<BootloaderHandle> open_bootloader_after_hand_over(const DeviceLink& link, const std::optional<Error>& lost);

Result<void> bootloader_prepare_slot(device::HidDevice& handle, std::uint8_t slot, std::uint32_t length,
                                     std::uint32_t crc, const platform::Clock& clock);
// 56-byte chunks from offset 0; stops at the first failure.
Result<void> bootloader_write_transport(device::HidDevice& handle, std::uint8_t slot, std::string_view transport,
                                        const platform::Clock& clock);
Result<void> bootloader_verify_slot(device::HidDevice& handle, std::uint8_t slot, std::uint32_t length,
                                    std::uint32_t crc, const platform::Clock& clock);
// The slot the bootloader marked pending (0 when its reply does not say).
Result<std::uint8_t> bootloader_set_pending(device::HidDevice& handle, const platform::Clock& clock);

// 0xA5; the device leaves the bootloader whatever it answers, so nothing of it is examined.
void restart_into_application(device::HidDevice& handle, const platform::Clock& clock);

}  // namespace velko::firmware
