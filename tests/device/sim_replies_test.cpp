// The simulator against the golden replies that the page's JavaScript twin reads too.
#include "core/hex.h"
#include "core/json.h"
#include "support/sim_handbrake.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace velko::testing {
namespace {

TEST(SimulatedHandbrake, AnswersTheGoldenRepliesInOrder) {
    std::ifstream in(VELKO_FIXTURES_DIR "/handbrake-replies.json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto fixture = json::parse_value(text.str());
    ASSERT_TRUE(fixture.ok()) << fixture.message();
    ASSERT_EQ(fixture->find("schemaVersion")->as_string(), "velko-test-handbrake-replies/v1");
    const json::Value& device = *fixture->find("device");

    SimHandbrake sim;
    sim.lever = device.find("lever")->as_number().as_double();
    EXPECT_EQ(device.find("serial")->as_string(), sim.identity.serial);
    EXPECT_EQ(device.find("uid")->as_string(), sim.identity.uid);
    EXPECT_EQ(device.find("claimKey")->as_string(), sim.identity.claim_key);
    for (const json::Value& step : fixture->find("replies")->as_array()) {
        const std::string& name = step.find("name")->as_string();
        auto payload = hex_decode(step.find("payload")->as_string());
        ASSERT_TRUE(payload) << name;
        const auto cmd = static_cast<std::uint8_t>(step.find("command")->as_number().as_unsigned());
        EXPECT_EQ(hex_lower(sim.answer(cmd, *payload)), step.find("reply")->as_string()) << name;
    }
    // saveConfig in the sequence stored the settings of the steps before it.
    EXPECT_EQ(sim.saved.curve.size(), 3u);
    EXPECT_EQ(sim.saved.filter, 4);
}

}  // namespace
}  // namespace velko::testing
