/*
 * Turns the textual key settings of a build into an ordered keyring and pins the message that
 * comes back when they do not fit. The success tests build from the fixture's texts and compare
 * ids, key bytes and whole keyrings. The fault suite starts from the same texts, lets a table row
 * edit its own copy and expects one exact message. Rows follow the order of the builder's checks,
 * so a row may break two things at once to show which fault is named.
 */
#include "firmware/image_keyring.h"
#include "firmware_fixtures.h"

#include "core/base64.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velko::firmware {
namespace {

using testing::image_key;
using testing::image_keys;
using testing::KeyTexts;

std::string key(int id) { return image_key(id).public_key_base64(); }
// Joins the keys in the order given, repeats included, so keys({2, 3, 2}) yields three items with
// equal ends. An empty out means no key was added yet, which keeps a comma from leading the list.
// Base64 has no comma, so the separator cannot be mistaken for key text.
std::string keys(std::initializer_list<int> ids) {
    std::string out;
    for (int id : ids) out += (out.empty() ? "" : ",") + key(id);
    return out;
}

TEST(FirmwareImageKeyring, ThisBuildsSettingsGiveFourKeysInOrder) {
    auto keyring = build_firmware_image_keyring(image_keys().view());
    // ASSERT here and on the size, since the lines below dereference the result and index four
    // entries.
    ASSERT_TRUE(keyring) << keyring.message();
    ASSERT_EQ(keyring->entries.size(), 4u);
    for (int id = 1; id <= 4; ++id) {
        // Ids start at 1 and indexes at 0: active key 1 has to come first, with successors 2 to 4
        // at indexes 1 to 3.
        EXPECT_EQ(keyring->entries[id - 1].keyId, id);
        EXPECT_EQ(keyring->entries[id - 1].publicKey, image_key(id).public_key());
    }
}

TEST(FirmwareImageKeyring, BlanksAndPlusSignsAreTheSameKeyring) {
    KeyTexts texts = image_keys();
    // A plus sign and leading zeros still read as the number: "+001" is id 1 and "0004" is id 4.
    texts.activeKeyId = "+001";
    texts.successorKeyIds = " 2 ,\t+3, 0004 ";
    // Blanks around an item do not count as key text, nor does the line feed that ends the list.
    texts.successorPublicKeys = " " + key(2) + " , " + key(3) + "," + key(4) + "\n";
    auto spaced = build_firmware_image_keyring(texts.view());
    ASSERT_TRUE(spaced) << spaced.message();
    EXPECT_EQ(*spaced, *build_firmware_image_keyring(image_keys().view()));
}

// An absent id would be named before an absent key, as ActiveIdAbsent shows, so this message also
// tells that the shipped settings do carry an active id.
TEST(FirmwareImageKeyring, ShippedBuildHasNoKeys) {
    auto keyring = build_firmware_image_keyring(firmware_image_key_settings());
    ASSERT_FALSE(keyring);
    EXPECT_EQ(keyring.message(), "firmware image active public key derlemeye eklenmemiş");
}

struct KeyringCase {
    const char* name;
    // Calling reset() on a member makes the setting absent, which is a different fault from
    // setting it to an empty text.
    std::function<void(KeyTexts&)> edit;
    std::string_view message;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// KeyringCase.
void PrintTo(const KeyringCase& c, std::ostream* os) { *os << c.name; }


class FirmwareImageKeyringFaults : public ::testing::TestWithParam<KeyringCase> {};

TEST_P(FirmwareImageKeyringFaults, FirstFaultInOrderIsReported) {
    KeyTexts texts = image_keys();
    GetParam().edit(texts);
    auto keyring = build_firmware_image_keyring(texts.view());
    ASSERT_FALSE(keyring);
    EXPECT_EQ(keyring.message(), GetParam().message);
}

// 32 bytes encode to 44 characters, the last one a padding sign; cutting at 43 removes just that
// sign, and the unpadded text must be refused. 31 and 33 bytes also encode to 44 characters, so
// those rows get past decoding and fail on the byte count.
const std::string k43 = key(1).substr(0, 43);

// ActiveIdAbsent removes the active key too, and the id is still the one named. ThreeIdsFourKeys
// counts the active key: "2,3" leaves two successor ids against three successor keys. The last row
// repeats key 1 and also cuts the third successor key short; the base64 fault wins, because
// repeats are looked for after the keys are decoded.
INSTANTIATE_TEST_SUITE_P(
    InOrder, FirmwareImageKeyringFaults,
    ::testing::Values(
        KeyringCase{"ActiveIdAbsent", [](KeyTexts& t) { t.activeKeyId.reset(); t.activePublicKey.reset(); },
                    "firmware image active key id derlemeye eklenmemiş"},
        KeyringCase{"ActiveIdHex", [](KeyTexts& t) { t.activeKeyId = "0x1"; }, "firmware image active key id u16 değil"},
        KeyringCase{"ActiveIdEmpty", [](KeyTexts& t) { t.activeKeyId = ""; }, "firmware image active key id u16 değil"},
        KeyringCase{"ActiveIdZero", [](KeyTexts& t) { t.activeKeyId = "0"; }, "firmware image active key id sıfır olamaz"},
        KeyringCase{"ActiveIdZeroBeforeAnyOtherFault",
                    [](KeyTexts& t) { t.activeKeyId = "000"; t.successorKeyIds.reset(); },
                    "firmware image active key id sıfır olamaz"},
        KeyringCase{"ActiveKeyAbsent", [](KeyTexts& t) { t.activePublicKey.reset(); },
                    "firmware image active public key derlemeye eklenmemiş"},
        KeyringCase{"SuccessorIdsAbsent", [](KeyTexts& t) { t.successorKeyIds.reset(); },
                    "firmware image successor key ids derlemeye eklenmemiş"},
        KeyringCase{"SuccessorIdsEmpty", [](KeyTexts& t) { t.successorKeyIds = ""; },
                    "firmware image successor key ids boş öğe içeriyor"},
        KeyringCase{"SuccessorIdsTrailingComma", [](KeyTexts& t) { t.successorKeyIds = "2,3,4,"; },
                    "firmware image successor key ids boş öğe içeriyor"},
        KeyringCase{"SuccessorKeysAbsent", [](KeyTexts& t) { t.successorPublicKeys.reset(); },
                    "firmware image successor public keys derlemeye eklenmemiş"},
        KeyringCase{"ThreeIdsFourKeys", [](KeyTexts& t) { t.successorKeyIds = "2,3"; },
                    "firmware image successor key id/public key sayıları eşleşmiyor"},
        KeyringCase{"FourSuccessors",
                    [](KeyTexts& t) {
                        // Ids and keys grow together so that their counts still match, four
                        // against four; with the active key that makes five, one above the limit.
                        t.successorKeyIds = "2,3,4,5";
                        t.successorPublicKeys = keys({2, 3, 4, 5});
                    },
                    "firmware image keyring 2..4 anahtar içermeli"},
        KeyringCase{"ActiveKeyOf43Characters", [](KeyTexts& t) { t.activePublicKey = k43; },
                    "firmware image public key base64 değil"},
        KeyringCase{"ActiveKeyOf31Bytes", [](KeyTexts& t) { t.activePublicKey = base64_encode(std::string(31, 'k')); },
                    "firmware image public key 32 bayt değil"},
        KeyringCase{"SuccessorIdNegative", [](KeyTexts& t) { t.successorKeyIds = "2,-3,4"; },
                    "firmware image successor key id u16 değil"},
        KeyringCase{"SuccessorIdHex", [](KeyTexts& t) { t.successorKeyIds = "0x2,3,4"; },
                    "firmware image successor key id u16 değil"},
        KeyringCase{"SuccessorId65536", [](KeyTexts& t) { t.successorKeyIds = "2,3,65536"; },
                    "firmware image successor key id u16 değil"},
        KeyringCase{"SuccessorIdsDescending", [](KeyTexts& t) { t.successorKeyIds = "3,2,4"; },
                    "firmware image key id değerleri artan sırada olmalı"},
        KeyringCase{"FirstSuccessorEqualsActive", [](KeyTexts& t) { t.successorKeyIds = "1,3,4"; },
                    "firmware image key id değerleri artan sırada olmalı"},
        KeyringCase{"SuccessorKeyOf33Bytes",
                    [](KeyTexts& t) { t.successorPublicKeys = key(2) + "," + base64_encode(std::string(33, 'k')) + "," + key(4); },
                    "firmware image public key 32 bayt değil"},
        KeyringCase{"SameKeyUnderTwoIds", [](KeyTexts& t) { t.successorPublicKeys = keys({2, 3, 2}); },
                    "firmware image keyring tekrar eden public key içeriyor"},
        KeyringCase{"RepeatedKeyReportedOnlyAfterEveryKeyIsRead",
                    [](KeyTexts& t) { t.successorPublicKeys = key(1) + "," + key(3) + "," + k43; },
                    "firmware image public key base64 değil"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velko::firmware
