/*
 * Builds keyrings from four optional strings and checks either the exact text of the first failing
 * step or the resulting entries, active key first and successors after it in list order. Settings
 * owns the strings and lends them as views, so a case can leave one unset, make it empty or spoil
 * it. The table of error cases pins the order of the builder's checks, and the tests after it
 * cover trimming, accepted id lengths, the label and the lookup. The last test reads the settings
 * compiled into the build and goes on only where no active app key was compiled in.
 */
#include "releases/release_keyring.h"
#include "release_documents.h"

#include <gtest/gtest.h>

namespace velko::releases {
namespace {

using testing::TestKey;

// 44 characters: 32 bytes in base64 with one pad at the end. The table relies on this when it cuts
// k1 to 43 characters to lose the pad.
const std::string k1 = TestKey(1).public_key_base64();
const std::string k2 = TestKey(2).public_key_base64();
const std::string k3 = TestKey(3).public_key_base64();
const std::string k4 = TestKey(4).public_key_base64();
// 33 bytes, valid base64.
const std::string k33 = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

// Cases fill the fields from the left and those left out keep these defaults: {"ab", none} has a
// two-byte id and no active key, but still the default successor id and k2.
struct Settings {
    std::optional<std::string> id = "app-release-production-1";
    std::optional<std::string> key = k1;
    std::optional<std::string> ids = "app-release-production-2";
    std::optional<std::string> keys = k2;
    // The views point into this object's strings, so it must outlive the builder call. A temporary
    // Settings written inside the call's arguments does: it lasts until the whole expression ends.
    ReleaseKeySettings view() const {
        // Takes the optional by reference, since a view of a by-value copy would dangle. Unset
        // stays nullopt while "" becomes an empty view; the builder answers the two with different
        // messages.
        auto as_view = [](const std::optional<std::string>& t) { return t ? std::optional<std::string_view>(*t) : std::nullopt; };
        return {as_view(id), as_view(key), as_view(ids), as_view(keys)};
    }
};

// The name becomes the suffix of the test's name, so it must be unique and hold only letters,
// digits and underscores.
struct ErrorCase {
    const char* name;
    Settings settings;
    const char* message;
};

class KeyringErrors : public ::testing::TestWithParam<ErrorCase> {};

// The order the cases pin: active id, active key present, successor ids, successor keys present
// and without blank items, equal counts, 2 to 4 keys in all, then the active key's decoding before
// a successor's id format. In four_successors k4 makes five keys and k1 repeats the active one,
// yet the size is what gets reported.
TEST_P(KeyringErrors, FirstFailingStepDecides) {
    auto keyring = build_release_keyring("app release", GetParam().settings.view());
    ASSERT_FALSE(keyring);
    EXPECT_EQ(keyring.message(), GetParam().message);
}

// Marks a field as unset in the table; leaving the field out would give it the default of Settings
// instead.
const std::nullopt_t none = std::nullopt;

// Each case also breaks a later step, so a builder that checks in another order gives another text.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyringErrors,
    ::testing::Values(
        ErrorCase{"no_active_id", {none, none, none, none}, "app release active key id derlemeye eklenmemiş"},
        ErrorCase{"active_id_two_bytes", {"ab", none}, "app release active key id biçimi geçersiz"},
        ErrorCase{"active_id_65_bytes", {std::string(65, 'a')}, "app release active key id biçimi geçersiz"},
        ErrorCase{"active_id_leading_space", {" app-release-production-1"}, "app release active key id biçimi geçersiz"},
        ErrorCase{"active_id_solidus", {"app/release"}, "app release active key id biçimi geçersiz"},
        ErrorCase{"active_id_colon", {"app:release"}, "app release active key id biçimi geçersiz"},
        ErrorCase{"active_id_non_ascii", {"app-sürüm"}, "app release active key id biçimi geçersiz"},
        ErrorCase{"no_active_key", {"app-release-production-1", none, none}, "app release active public key derlemeye eklenmemiş"},
        ErrorCase{"no_successor_ids", {"abc", k1, none, none}, "app release successor key ids derlemeye eklenmemiş"},
        ErrorCase{"successor_ids_trailing_comma", {"abc", "not base64", "x,", none},
                  "app release successor key ids boş öğe içeriyor"},
        ErrorCase{"successor_ids_empty", {"abc", k1, "", none}, "app release successor key ids boş öğe içeriyor"},
        ErrorCase{"successor_ids_blank_item", {"abc", k1, "a, \u00a0 ,b", none}, "app release successor key ids boş öğe içeriyor"},
        ErrorCase{"no_successor_keys", {"abc", k1, "def", none}, "app release successor public keys derlemeye eklenmemiş"},
        ErrorCase{"successor_keys_doubled_comma", {"abc", k1, "def", k2 + ",," + k3},
                  "app release successor public keys boş öğe içeriyor"},
        ErrorCase{"counts_differ", {"abc", k1, "def,ghi", k2}, "app release successor key id/public key sayıları eşleşmiyor"},
        ErrorCase{"four_successors", {"abc", k1, "d1,d2,d3,d4", k1 + "," + k2 + "," + k3 + "," + k4},
                  "app release keyring 2..4 anahtar içermeli"},
        ErrorCase{"active_key_before_successor_id", {"abc", "!!", "x y", k2}, "app release public key base64 değil"},
        ErrorCase{"active_key_leading_space", {"abc", " " + k1, "def", k2}, "app release public key base64 değil"},
        ErrorCase{"active_key_without_pad", {"abc", k1.substr(0, 43), "def", k2}, "app release public key base64 değil"},
        ErrorCase{"active_key_33_bytes", {"abc", k33, "def", k2}, "app release public key 32 bayt değil"},
        ErrorCase{"successor_id_format", {"abc", k1, "ok-id,a b", k2 + ",!!"}, "app release successor key id biçimi geçersiz"},
        ErrorCase{"successor_key_url_safe", {"abc", k1, "def", "-_" + k2.substr(2)}, "app release public key base64 değil"},
        ErrorCase{"successor_id_repeats_active", {"abc", k1, "abc", k1}, "app release keyring tekrar eden key id içeriyor"},
        ErrorCase{"successor_key_repeats_active", {"abc", k1, "def", k1}, "app release keyring tekrar eden public key içeriyor"},
        ErrorCase{"successors_repeat_each_other", {"abc", k1, "def,def", k2 + "," + k2},
                  "app release keyring tekrar eden key id içeriyor"}),
    [](const auto& info) { return info.param.name; });

TEST(Keyring, BuildsInOrderWithSuccessorListsTrimmed) {
    // Spaces, a tab, a newline and the ideographic space U+3000 around successor items must all
    // go. The active id and key get no such trimming: the table expects a leading space there to
    // be refused.
    auto spaced = build_release_keyring(
        "app release", Settings{"app-release-production-1", k1, " \tb-2 ,\u3000c_3 ", " " + k2 + "\n, " + k3}.view());
    auto plain = build_release_keyring("app release", Settings{"app-release-production-1", k1, "b-2,c_3", k2 + "," + k3}.view());
    ASSERT_TRUE(spaced) << spaced.message();
    ASSERT_TRUE(plain) << plain.message();
    EXPECT_EQ(*spaced, *plain);
    // Stops the test on a wrong count, because the lines below index the entries.
    ASSERT_EQ(plain->entries.size(), 3u);
    // Entries hold the decoded key, so the comparison is with public_key() and not with the base64
    // text.
    EXPECT_EQ(plain->entries[0], (ReleaseKeyEntry{"app-release-production-1", TestKey(1).public_key()}));
    EXPECT_EQ(plain->entries[1], (ReleaseKeyEntry{"b-2", TestKey(2).public_key()}));
    EXPECT_EQ(plain->entries[2], (ReleaseKeyEntry{"c_3", TestKey(3).public_key()}));
}

// Both ends of the accepted id length; the table has 2 and 65 bytes refused.
TEST(Keyring, KeyIdsOfThreeAndSixtyFourBytesPass) {
    auto keyring = build_release_keyring("firmware release", Settings{"a.b", k1, std::string(64, 'Z'), k2}.view());
    ASSERT_TRUE(keyring) << keyring.message();
    EXPECT_EQ(keyring->entries[1].keyId, std::string(64, 'Z'));
}

// "x," splits into "x" and an empty item, which fails before the unset successor keys matter.
TEST(Keyring, LabelPrefixesEveryMessage) {
    auto keyring = build_release_keyring("firmware release", Settings{"abc", k1, "x,", none}.view());
    ASSERT_FALSE(keyring);
    EXPECT_EQ(keyring.message(), "firmware release successor key ids boş öğe içeriyor");
}

// A match needs the whole id byte for byte: other case, a trailing space or a mere prefix finds
// nothing and gives nullptr.
TEST(Keyring, LookupIsExactAndInOrder) {
    auto keyring = build_release_keyring("app release", testing::app_release_test_keys().view());
    ASSERT_TRUE(keyring) << keyring.message();
    const ReleaseKeyEntry* second = find_release_key(*keyring, "app-release-production-2");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->publicKey, TestKey(2).public_key());
    EXPECT_EQ(find_release_key(*keyring, "APP-RELEASE-PRODUCTION-1"), nullptr);
    EXPECT_EQ(find_release_key(*keyring, "app-release-production-1 "), nullptr);
    EXPECT_EQ(find_release_key(*keyring, "app-release-production"), nullptr);
}

TEST(KeyringBuildSettings, UnsetKeysStayDistinctFromEmptyOnes) {
    // This build carries the production key ids but no maker keys.
    const ReleaseKeySettings app = app_release_key_settings();
    // The expectations below hold only without an active key, so a build that has one skips them
    // instead of failing.
    if (app.activePublicKey) GTEST_SKIP() << "built with release keys";
    // An unset optional never equals a literal, so this also proves that the id was compiled in.
    EXPECT_EQ(app.activeKeyId, "app-release-production-1");
    EXPECT_EQ(app.successorKeyIds, "app-release-production-2");
    // Must be nullopt and not "": an empty string would count as present and change the message
    // the builder gives.
    EXPECT_EQ(app.successorPublicKeys, std::nullopt);
    auto keyring = build_release_keyring("app release", app);
    ASSERT_FALSE(keyring);
    EXPECT_EQ(keyring.message(), "app release active public key derlemeye eklenmemiş");
    const ReleaseKeySettings firmware = firmware_release_key_settings();
    EXPECT_EQ(firmware.activeKeyId, "firmware-release-production-1");
    EXPECT_EQ(build_release_keyring("firmware release", firmware).message(),
              "firmware release active public key derlemeye eklenmemiş");
}

}  // namespace
}  // namespace velko::releases
