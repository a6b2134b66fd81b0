// The simulator against the golden replies that the page's JavaScript twin reads too.
#include "core/hex.h"
#include "core/json.h"
#include "device/device.h"
#include "support/sim_handbrake.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace velko::testing {
namespace {

// A file that cannot be opened leaves the text empty, so the parse result is what the callers have
// to assert on before they look anything up.
Result<json::Value> golden_replies() {
    std::ifstream in(VELKO_FIXTURES_DIR "/handbrake-replies.json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return json::parse_value(text.str());
}

TEST(SimulatedHandbrake, AnswersTheGoldenRepliesInOrder) {
    auto fixture = golden_replies();
    ASSERT_TRUE(fixture.ok()) << fixture.message();
    // The version is asserted first because the lookups below dereference what find returns and
    // rely on this layout.
    ASSERT_EQ(fixture->find("schemaVersion")->as_string(), "velko-test-handbrake-replies/v1");
    const json::Value& device = *fixture->find("device");

    // One simulator answers the whole sequence. Settings changed by one step show in the replies
    // of later ones, so the steps cannot be reordered or run alone.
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
        // Both sides are compared as lower-case hex, so a mismatch prints readable bytes beside
        // the step's name.
        EXPECT_EQ(hex_lower(sim.answer(cmd, *payload)), step.find("reply")->as_string()) << name;
    }
    // saveConfig in the sequence stored the settings of the steps before it.
    EXPECT_EQ(sim.saved.curve.size(), 3u);
    EXPECT_EQ(sim.saved.filter, 4);
}

// The page reads the device's texts from the same table: both sides decode them one way.
TEST(DeviceTexts, SerialBytesReadAsTheSharedTableSays) {
    auto fixture = golden_replies();
    ASSERT_TRUE(fixture.ok()) << fixture.message();
    for (const json::Value& c : fixture->find("texts")->as_array()) {
        const std::string& name = c.find("name")->as_string();
        auto bytes = hex_decode(c.find("bytes")->as_string());
        ASSERT_TRUE(bytes) << name;
        // A new simulator and state for each row keep the identity cache of the previous row from
        // answering for this one.
        SimHandbrake sim;
        sim.identity.serial.assign(bytes->begin(), bytes->end());
        // The length travels apart from the bytes, so it has to be set along with them or the old
        // length would cut the new text.
        sim.identity.serial_length = static_cast<std::uint8_t>(bytes->size());
        device::HidState state{sim, sim.clock()};
        // The text is taken through a full status read, so the decoding is tested where callers
        // meet it.
        const device::DeviceStatus status = device::zarn_read_status(state);
        ASSERT_TRUE(status.connected) << name;
        EXPECT_EQ(status.serial, c.find("text")->as_string()) << name;
    }
}

}  // namespace
}  // namespace velko::testing
