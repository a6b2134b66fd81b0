// Expected digests were computed once with node's crypto and cross-checked with sha256sum; they
// are never produced by the code under test.
#include "services/identity.h"

#include <gtest/gtest.h>

namespace velko::services {
namespace {

const std::string kSeed = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(InstallationIdentity, TestIdVectors) {
    struct Case { std::string seed; std::string id; };
    const Case cases[] = {
        {kSeed, "87d9314018817640372c"},
        // The seed is hashed as stored: upper case gives another identity.
        {"0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF", "c5faa6fb2c5f5aa49898"},
        // Leading digest byte below 0x10 keeps its zero.
        {std::string(63, '0') + "3", "090833c46880363722af"},
    };
    for (const auto& c : cases) EXPECT_EQ(installation_test_id_derive(c.seed), c.id) << c.seed;
}

TEST(InstallationIdentity, InstallKeyVectors) {
    struct Case { std::string id; std::uint32_t revision; std::string key; };
    const Case cases[] = {
        {"spring-sale", 3, "97dc6ec41c7641cc4e70f463617fc871e4889c5dc25f4a23fc9b27456e35996d"},
        {"abc", 258, "bc468b4d0657205d36c1a85bec2609f1211574febcfd88e568445782c2b9a7f4"},
        {"ab.c", 258, "a8b8e592852ef2c54eb75726fc1f3eb6dac0bba58c873f91f442da9de7213288"},
        {"abc", 4294967295u, "b48d3604cfe29d3de9b42045bc4e6c4b92fc1d4b6d5bc1a340be7ca85ffdf9f0"},
        {"abc", 1, "522eb2c86f107c7de4879d534d2e65d752ec90865ab88959fd840bccfbf58719"},
        {"abc", 2, "e33c087db0aca732782d55b3c486d277abcc8401c41ed90008d4e760fe723784"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(campaign_install_key_derive(kSeed, c.id, c.revision), c.key) << c.id << " " << c.revision;
}

TEST(InstallationIdentity, HexAppendKeepsExistingTextAndLeadingZeros) {
    std::string text = "x";
    hex_append_bytes(std::string_view("\x00\x0f\xa0\xff", 4), text);
    EXPECT_EQ(text, "x000fa0ff");
}

}  // namespace
}  // namespace velko::services
