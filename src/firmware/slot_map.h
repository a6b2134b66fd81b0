#pragma once
// What the bootloader reports about its flash map and security state (reply of 0xA0), and whether a
// verified package may be written to the slot it targets. Pure checks; nothing here talks to the
// device or changes it.
#include "core/result.h"
#include "core/semver.h"
#include "firmware/bootloader_protocol.h"
#include "firmware/package_verification.h"
#include "firmware/release_checks.h"

#include <cstdint>
#include <span>
#include <vector>

namespace velko::firmware {

inline constexpr std::size_t kBootloaderInfoSize = 58;

// The one commercial map this host writes to.
inline constexpr std::uint32_t kFlashBase = 0x08000000;
inline constexpr std::uint32_t kBootloaderSize = 0x00008000;
inline constexpr std::uint32_t kSlotSize = 0x0000A000;
inline constexpr std::uint32_t kMetadataAddress = 0x0801D000;

struct BootloaderInfo {
    SemVer bootloaderVersion;
    std::uint32_t flashBase = 0;
    std::uint32_t bootloaderSize = 0;
    std::uint32_t slotABase = 0;
    std::uint32_t slotASize = 0;
    std::uint32_t slotBBase = 0;
    std::uint32_t slotBSize = 0;
    std::uint32_t metadataAddress = 0;
    std::uint8_t activeSlot = 0;   // 1 = A, 2 = B
    std::uint8_t pendingSlot = 0;  // 0: none
    std::uint8_t trialState = 0;   // 0: none
    std::uint32_t antiRollbackFloor = 0;
    std::uint32_t slotASecurityVersion = 0;
    std::uint32_t slotBSecurityVersion = 0;
    std::uint16_t slotAKeyId = 0;
    std::uint16_t slotBKeyId = 0;
    std::uint16_t keyIdThreshold = 0;
    bool operator==(const BootloaderInfo&) const = default;
};

// Length and framing, address overflow, the active slot, then the map and security state.
Result<BootloaderInfo> parse_bootloader_info(std::span<const std::uint8_t> reply);
Result<BootloaderInfo> parse_bootloader_reply(std::vector<std::uint8_t> reply);
// parse_bootloader_info, and no pending slot or trial left over from an earlier run.
Result<BootloaderInfo> check_bootloader_metadata_clean(std::span<const std::uint8_t> reply);

// The package's target slot must be the passive one, linked for its address, fit it, and meet the
// anti-rollback floor and the key-id threshold.
Result<void> admit_package_for_slot(const VerifiedFirmwarePackage& package, const BootloaderInfo& info);

}  // namespace velko::firmware
