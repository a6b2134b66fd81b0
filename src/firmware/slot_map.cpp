/*
 * Turns the bootloader's raw info reply into a BootloaderInfo and decides whether a package may go
 * into its target slot. Parsing refuses a reply unless the map equals the fixed one and the
 * running slot meets the security limits. admit_package_for_slot relies on that: it takes the slot
 * bounds, floor and threshold from the info without checking them again, so pass it only a parsed
 * one.
 */
#include "firmware/slot_map.h"

#include "core/bytes.h"

#include <cstdio>
#include <string>

namespace velko::firmware {

namespace {

// Adds in 64 bits so the sum cannot wrap. An end of exactly 2^32 is refused too, as with
// 0xFFFFF000 + 0x1000. The 32-bit additions in `ordered_regions` depend on this check.
bool fits_32(std::uint32_t base, std::uint32_t size) { return std::uint64_t{base} + size <= 0xFFFFFFFFull; }

}  // namespace

Result<BootloaderInfo> parse_bootloader_info(std::span<const std::uint8_t> b) {
    // Must precede every read: the last field occupies bytes 56 and 57, hence the minimum of 58.
    // Longer replies are accepted and their extra bytes ignored.
    if (b.size() < kBootloaderInfoSize || b[0] != 0xA0 || b[1] != 0x38)
        return Error("Bootloader ticari bilgi cevabı eksik veya geçersiz.");
    BootloaderInfo info;
    info.bootloaderVersion = SemVer{b[2], b[3], b[4], {}, {}};
    info.flashBase = be32_at(b, 8);
    info.bootloaderSize = be32_at(b, 12);
    info.slotABase = be32_at(b, 16);
    info.slotASize = be32_at(b, 20);
    info.slotBBase = be32_at(b, 24);
    info.slotBSize = be32_at(b, 28);
    info.metadataAddress = be32_at(b, 32);
    info.activeSlot = b[36];
    info.pendingSlot = b[37];
    info.trialState = b[38];
    info.antiRollbackFloor = be32_at(b, 40);
    info.slotASecurityVersion = be32_at(b, 44);
    info.slotBSecurityVersion = be32_at(b, 48);
    info.slotAKeyId = be16_at(b, 52);
    info.slotBKeyId = be16_at(b, 54);
    info.keyIdThreshold = be16_at(b, 56);

    if (!fits_32(info.flashBase, info.bootloaderSize)) return Error("Bootloader flash araligi tasiyor.");
    if (!fits_32(info.slotABase, info.slotASize)) return Error("Slot A flash araligi tasiyor.");
    if (!fits_32(info.slotBBase, info.slotBSize)) return Error("Slot B flash araligi tasiyor.");
    // Has to come before `a_active`, which would treat any value other than 1 as slot B.
    if (info.activeSlot != 1 && info.activeSlot != 2) return Error("Bootloader doğrulanmış aktif slot bildirmedi.");

    const bool a_active = info.activeSlot == 1;
    const std::uint32_t active_security = a_active ? info.slotASecurityVersion : info.slotBSecurityVersion;
    const std::uint16_t active_key = a_active ? info.slotAKeyId : info.slotBKeyId;
    // These bytes are judged here and not stored, so a caller cannot recheck them from the
    // BootloaderInfo.
    const bool commercial_layout = b[39] == 3 && b[5] == 3 && be16_at(b, 6) >= kChunkSize;
    const bool expected_map = info.flashBase == kFlashBase && info.bootloaderSize == kBootloaderSize &&
                              info.slotABase == kSlotALoadAddress && info.slotASize == kSlotSize &&
                              info.slotBBase == kSlotBLoadAddress && info.slotBSize == kSlotSize &&
                              info.metadataAddress == kMetadataAddress;
    // Regions may touch but not overlap: 0x08000000 + 0x8000 is slot A's base, 0x08008000 + 0xA000
    // is slot B's, and slot B ends at 0x0801C000, below the metadata at 0x0801D000.
    const bool ordered_regions = info.flashBase + info.bootloaderSize <= info.slotABase &&
                                 info.slotABase + info.slotASize <= info.slotBBase &&
                                 info.slotBBase + info.slotBSize <= info.metadataAddress;
    const bool aligned_slots = info.slotABase % 0x800 == 0 && info.slotBBase % 0x800 == 0;
    // Only the running slot is judged, so the passive one may hold any values. Equality with the
    // floor passes, but 0 fails even when the floor is 0.
    const bool active_above_floor = active_security >= info.antiRollbackFloor && active_security != 0;
    const bool active_key_trusted = active_key != 0 && active_key >= info.keyIdThreshold;
    const bool sound = commercial_layout && expected_map && ordered_regions && aligned_slots && active_above_floor &&
                       active_key_trusted;
    if (!sound) return Error("Bootloader imzalı ticari A/B harita ve güvenlik durumunu bildirmedi.");
    return info;
}

Result<BootloaderInfo> parse_bootloader_reply(std::vector<std::uint8_t> reply) {
    return parse_bootloader_info(reply);
}

// Parses first, so a malformed reply keeps its own error.
Result<BootloaderInfo> check_bootloader_metadata_clean(std::span<const std::uint8_t> reply) {
    VELKO_TRY(BootloaderInfo info, parse_bootloader_info(reply));
    if (info.pendingSlot != 0 || info.trialState != 0) return Error("Bootloader temiz metadata durumunu bildirmedi.");
    return info;
}

Result<void> admit_package_for_slot(const VerifiedFirmwarePackage& package, const BootloaderInfo& info) {
    if (package.targetSlot != 1 && package.targetSlot != 2) return Error("Bootloader hedef slotu geçersiz.");
    if (package.targetSlot == info.activeSlot)
        return Error("Firmware paketi bootloader'ın aktif/doğrulanmış slotunu hedefliyor.");
    const bool a = package.targetSlot == 1;
    const std::uint32_t base = a ? info.slotABase : info.slotBBase;
    const std::uint32_t size = a ? info.slotASize : info.slotBSize;
    if (base != package.loadAddress) {
        char text[160];
        std::snprintf(text, sizeof text, "Paket adresi bootloader slot adresiyle eşleşmiyor: bootloader 0x%08x, paket 0x%08x.",
                      static_cast<unsigned>(base), static_cast<unsigned>(package.loadAddress));
        return Error(text);
    }
    // The first comparison bounds imageSize, so adding the trailer cannot wrap. The transport form
    // is measured separately against the same slot size.
    const bool image_fits = package.imageSize <= std::uint64_t{size} && package.imageSize + kTrailerSize <= size;
    if (!image_fits || package.transport.size() > size)
        return Error("Firmware paketi bootloader slot kapasitesini aşıyor: kapasite " + std::to_string(size) + " bayt.");
    // A value equal to the floor is admitted: with a floor of 5, version 5 passes and 4 fails. The
    // key threshold below works the same way.
    if (package.securityVersion < info.antiRollbackFloor)
        return Error("Firmware securityVersion bootloader anti-rollback tabanından düşük: paket " +
                     std::to_string(package.securityVersion) + ", taban " + std::to_string(info.antiRollbackFloor) + ".");
    if (package.keyId < info.keyIdThreshold)
        return Error("Firmware keyId bootloader iptal eşiğinden düşük: paket " + std::to_string(package.keyId) +
                     ", eşik " + std::to_string(info.keyIdThreshold) + ".");
    return {};
}

}  // namespace velko::firmware
