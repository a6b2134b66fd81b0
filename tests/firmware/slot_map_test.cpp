/*
 * Checks how the bootloader's info reply is parsed, when its metadata counts as clean, and which
 * packages may go to a slot. The tests start from one sound byte reply or one sound package,
 * change a few fields and compare the result with an exact text. Where one input breaks two rules,
 * the expected text also pins which rule is judged first. The parsed sound reply is in turn the
 * device state that packages are admitted against, so the reply's values and the package's values
 * must be changed together.
 */
#include "firmware/slot_map.h"

#include <gtest/gtest.h>

#include <functional>

namespace velko::firmware {
namespace {

// High byte first: 0x1234 at offset 6 puts 0x12 in b[6] and 0x34 in b[7]. The indexing is
// unchecked, so at + 1 must lie inside the buffer.
void put_u16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
}
// The upper half goes first, so the whole word is big-endian: 0x08012000 is stored as 08 01 20 00.
void put_u32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    put_u16(b, at, static_cast<std::uint16_t>(v >> 16));
    put_u16(b, at + 2, static_cast<std::uint16_t>(v));
}

// A sound reply: bootloader 1.2.0, slot A active with security version 3 and key 1.
std::vector<std::uint8_t> info_reply() {
    // Bytes not set below stay zero, among them 37 (pending slot) and 38 (trial state), so the
    // base reply has clean metadata.
    std::vector<std::uint8_t> b(64, 0);
    b[0] = 0xA0;
    // 0x38 is 56, the bytes after this two-byte head. 2 + 56 = 58 is the shortest reply accepted,
    // which is why the cases below cut at 57 and 58.
    b[1] = 0x38;
    b[2] = 1;
    b[3] = 2;
    b[5] = 3;
    put_u16(b, 6, 56);
    // Base and size pairs for the bootloader, slot A and slot B, then the metadata address. They
    // land at offsets 8 to 35, so slot B's base is at 24 and its size at 28, the offsets the cases
    // edit.
    const std::uint32_t map[] = {0x08000000, 0x8000, 0x08008000, 0xA000, 0x08012000, 0xA000, 0x0801D000};
    for (std::size_t i = 0; i < 7; ++i) put_u32(b, 8 + 4 * i, map[i]);
    b[36] = 1;
    b[39] = 3;
    put_u32(b, 40, 3);   // floor
    put_u32(b, 44, 3);   // slot A security version
    put_u32(b, 48, 0);   // slot B
    put_u16(b, 52, 1);   // slot A key id
    put_u16(b, 54, 0);
    put_u16(b, 56, 1);   // threshold
    return b;
}

TEST(BootloaderInfoReply, SoundReplyIsRead) {
    auto reply = info_reply();
    // These three fields are zero in the base reply. Other values here show that each is read from
    // its own offset.
    reply[37] = 2;
    reply[38] = 1;
    put_u16(reply, 54, 9);
    auto info = parse_bootloader_info(reply);
    ASSERT_TRUE(info) << info.message();
    EXPECT_EQ(info->bootloaderVersion.to_string(), "1.2.0");
    EXPECT_EQ(info->slotBBase, 0x08012000u);
    EXPECT_EQ(info->activeSlot, 1);
    EXPECT_EQ(info->pendingSlot, 2);
    EXPECT_EQ(info->trialState, 1);
    EXPECT_EQ(info->slotBKeyId, 9);
    EXPECT_EQ(check_bootloader_metadata_clean(reply).message(), "Bootloader temiz metadata durumunu bildirmedi.");
    // Either field alone keeps the metadata from being clean: the trial state is still 1 here, and
    // only clearing it too is accepted.
    reply[37] = 0;
    EXPECT_EQ(check_bootloader_metadata_clean(reply).message(), "Bootloader temiz metadata durumunu bildirmedi.");
    reply[38] = 0;
    EXPECT_TRUE(check_bootloader_metadata_clean(reply));
}

TEST(BootloaderInfoReply, FaultsInTheOrderTheyAreJudged) {
    const std::string framing = "Bootloader ticari bilgi cevabı eksik veya geçersiz.";
    // Several rules share this text, so a case can't show by its text which rule refused it. Each
    // edit therefore has to leave the other rules satisfied: security version 0 comes with floor
    // 0, to show that zero is refused even when it isn't below the floor.
    const std::string unsound = "Bootloader imzalı ticari A/B harita ve güvenlik durumunu bildirmedi.";
    const std::string no_slot = "Bootloader doğrulanmış aktif slot bildirmedi.";
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> edit;
        std::string text;  // empty: accepted
    };
    // The order shown is framing, range overflow, active slot, then the rest. An overflow is a
    // base plus size past 32 bits: 0x08008000 + 0xF8000000 is 0x100008000. The floor and threshold
    // apply to the active slot only, and a value equal to them passes.
    const std::vector<Case> cases = {
        {"57 bytes", [](auto& b) { b.resize(57); }, framing},
        {"58 bytes", [](auto& b) { b.resize(58); }, ""},
        {"wrong echo", [](auto& b) { b[0] = 0xA1; }, framing},
        {"wrong length byte", [](auto& b) { b[1] = 0x37; }, framing},
        {"bootloader range overflows before the map is compared",
         [](auto& b) { put_u32(b, 8, 0xFFFFF000); put_u32(b, 24, 0); b[36] = 0; }, "Bootloader flash araligi tasiyor."},
        {"slot A range overflows", [](auto& b) { put_u32(b, 20, 0xF8000000); }, "Slot A flash araligi tasiyor."},
        {"slot B range overflows", [](auto& b) { put_u32(b, 28, 0xF8000000); }, "Slot B flash araligi tasiyor."},
        {"active slot 0 with a wrong map", [](auto& b) { b[36] = 0; b[39] = 1; }, no_slot},
        {"active slot 3", [](auto& b) { b[36] = 3; }, no_slot},
        {"byte 39", [](auto& b) { b[39] = 2; }, unsound},
        {"byte 5", [](auto& b) { b[5] = 2; }, unsound},
        {"chunk limit 55", [](auto& b) { put_u16(b, 6, 55); }, unsound},
        {"metadata moved", [](auto& b) { put_u32(b, 32, 0x0801C000); }, unsound},
        {"slot B smaller", [](auto& b) { put_u32(b, 28, 0x9000); }, unsound},
        {"active below the floor", [](auto& b) { put_u32(b, 40, 4); }, unsound},
        {"active at the floor", [](auto& b) { put_u32(b, 40, 3); }, ""},
        {"active security 0 with floor 0", [](auto& b) { put_u32(b, 40, 0); put_u32(b, 44, 0); }, unsound},
        {"active key 0 with threshold 0", [](auto& b) { put_u16(b, 52, 0); put_u16(b, 56, 0); }, unsound},
        {"active key below the threshold", [](auto& b) { put_u16(b, 56, 2); }, unsound},
        {"active key at the threshold", [](auto& b) { put_u16(b, 52, 2); put_u16(b, 56, 2); }, ""},
        {"passive slot values are not judged", [](auto& b) { put_u32(b, 48, 0); put_u16(b, 54, 0); put_u32(b, 40, 1); }, ""},
        {"slot B judged when active",
         [](auto& b) { b[36] = 2; put_u32(b, 48, 3); put_u16(b, 54, 1); put_u32(b, 44, 0); put_u16(b, 52, 0); }, ""},
        {"slot B active without security", [](auto& b) { b[36] = 2; }, unsound},
    };
    // Each case edits a fresh reply, so edits never add up. A reply accepted by mistake is
    // compared as "accepted", which keeps message() for refusals.
    for (const Case& c : cases) {
        auto reply = info_reply();
        c.edit(reply);
        auto info = parse_bootloader_info(reply);
        if (c.text.empty()) EXPECT_TRUE(info) << c.name << ": " << info.message();
        else EXPECT_EQ(info.ok() ? std::string("accepted") : info.message(), c.text) << c.name;
    }
}

TEST(PackageAdmission, RulesInOrder) {
    // Slot A is active here, so slot 2 is the one open to a package, with floor 3 and key
    // threshold 1.
    const BootloaderInfo info = parse_bootloader_info(info_reply()).value();
    // Sits exactly on the limits: security version 3 equals the floor and key 1 equals the
    // threshold, so lowering either by one is refused. The load address is slot B's base.
    auto package = [] {
        VerifiedFirmwarePackage p;
        p.version = "1.5.0";
        p.transport = std::string(1024, 'x');
        p.imageSize = 896;
        p.loadAddress = 0x08012000;
        p.securityVersion = 3;
        p.keyId = 1;
        p.targetSlot = 2;
        return p;
    };
    struct Case {
        const char* name;
        std::function<void(VerifiedFirmwarePackage&)> edit;
        std::string text;
    };
    // The slot holds 0xA000 = 40960 bytes, and 128 of them are not available to the image: 40832
    // fits, 40833 doesn't. The huge size is 2^64 - 65; adding 128 in 64 bits would wrap to 63 and
    // look small, so the limit must hold without that sum. The transport's length is limited
    // separately, at the full 40960.
    const std::vector<Case> cases = {
        {"sound", [](auto&) {}, ""},
        {"slot 0", [](auto& p) { p.targetSlot = 0; }, "Bootloader hedef slotu geçersiz."},
        {"slot 3", [](auto& p) { p.targetSlot = 3; }, "Bootloader hedef slotu geçersiz."},
        {"the active slot, before its address",
         [](auto& p) { p.targetSlot = 1; }, "Firmware paketi bootloader'ın aktif/doğrulanmış slotunu hedefliyor."},
        {"linked for slot A",
         [](auto& p) { p.loadAddress = 0x08008000; },
         "Paket adresi bootloader slot adresiyle eşleşmiyor: bootloader 0x08012000, paket 0x08008000."},
        {"image fills the slot", [](auto& p) { p.imageSize = 40832; }, ""},
        {"image one byte over", [](auto& p) { p.imageSize = 40833; },
         "Firmware paketi bootloader slot kapasitesini aşıyor: kapasite 40960 bayt."},
        {"image size that overflows", [](auto& p) { p.imageSize = ~std::uint64_t{0} - 64; },
         "Firmware paketi bootloader slot kapasitesini aşıyor: kapasite 40960 bayt."},
        {"transport over the slot", [](auto& p) { p.transport = std::string(40961, 'x'); },
         "Firmware paketi bootloader slot kapasitesini aşıyor: kapasite 40960 bayt."},
        {"below the floor", [](auto& p) { p.securityVersion = 2; },
         "Firmware securityVersion bootloader anti-rollback tabanından düşük: paket 2, taban 3."},
        {"below the key threshold", [](auto& p) { p.keyId = 0; },
         "Firmware keyId bootloader iptal eşiğinden düşük: paket 0, eşik 1."},
    };
    for (const Case& c : cases) {
        VerifiedFirmwarePackage p = package();
        c.edit(p);
        auto admitted = admit_package_for_slot(p, info);
        if (c.text.empty()) EXPECT_TRUE(admitted) << c.name << ": " << admitted.message();
        else EXPECT_EQ(admitted.ok() ? std::string("admitted") : admitted.message(), c.text) << c.name;
    }
}

}  // namespace
}  // namespace velko::firmware
