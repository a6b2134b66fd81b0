/*
 * Checks how raw replies become a status record, how the device identity is cached, and how both
 * are written as JSON. A status read sends the sensor command first and adds the three identity
 * commands when the cache is empty or older than sixty seconds. The simulator's settings shape the
 * replies, its log shows which commands went out, and its clock moves only as the tests and the
 * simulated device make it, so ages can be tested to the tick. Tests clear the log before the step
 * they want to count.
 */
#include "core/json.h"
#include "sim_fixture.h"

namespace velko::testing {
namespace {

using device::DeviceStatus;
using Kind = SimLogEntry::Kind;
using namespace std::chrono;

// One shape of sensor reply: the number of bytes that arrive, the payload length the reply claims,
// and the temperatures that should come out.
struct SensorCase {
    const char* name;
    std::size_t reply_length;
    std::uint8_t payload_length;
    std::optional<std::int16_t> sensor, mcu;  // expected
};

class SensorReplyLengths : public SimDeviceTest, public ::testing::WithParamInterface<SensorCase> {};

// Both lengths have to cover a form before it is read. Two bytes, command and length, come before
// the payload, so the short form needs 16 + 2 = 18 bytes and the long one 28 + 2 = 30. With 29
// bytes and a claimed 28, the long form is not complete and the short values are used. Below the
// short form the temperatures are absent, but the device still counts as connected.
TEST_P(SensorReplyLengths, TemperaturesFollowLengthAndPayloadLength) {
    const SensorCase& c = GetParam();
    sim.sensor_temperature = -200;  // long form 0xFF38
    sim.mcu_temperature = 415;
    // The short values differ from the long ones, so the result tells which form was read.
    sim.short_sensor_temperature = 250;
    sim.short_mcu_temperature = 260;
    sim.reply_length[0x01] = c.reply_length;
    sim.payload_length[0x01] = c.payload_length;
    DeviceStatus status = device::zarn_read_status(state);
    ASSERT_TRUE(status.connected) << status.error.value_or("");
    EXPECT_EQ(status.sensor_temperature_c_x10, c.sensor);
    EXPECT_EQ(status.mcu_temperature_c_x10, c.mcu);
}

INSTANTIATE_TEST_SUITE_P(
    Status, SensorReplyLengths,
    ::testing::Values(SensorCase{"n14_none", 14, 28, std::nullopt, std::nullopt},
                      SensorCase{"n17_l16_none", 17, 16, std::nullopt, std::nullopt},
                      SensorCase{"n18_l16_short", 18, 16, 250, 260},
                      SensorCase{"n18_l15_none", 18, 15, std::nullopt, std::nullopt},
                      SensorCase{"n30_l28_long", 30, 28, -200, 415},
                      SensorCase{"n30_l20_short", 30, 20, 250, 260},
                      SensorCase{"n29_l28_short", 29, 28, 250, 260},
                      SensorCase{"n64_l28_long", 64, 28, -200, 415},
                      SensorCase{"n64_l8_none", 64, 8, std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimDeviceTest, SensorReplyUnder14BytesIsAFailureAndClosesTheHandle) {
    sim.reply_length[0x01] = 13;
    DeviceStatus status = device::zarn_read_status(state);
    EXPECT_FALSE(status.connected);
    EXPECT_EQ(status.error, "Sensor cevabi eksik.");
    EXPECT_FALSE(state.device);
    // Clearing the log here leaves the count below to the second read alone. It has to enumerate,
    // as the failed read gave up the handle.
    sim.clear_log();
    (void)device::zarn_read_status(state);
    EXPECT_EQ(sim.count(Kind::enumerate), 1);  // starts afresh
}

TEST_F(SimDeviceTest, SensorFieldsIgnoreTheAngleHighNibble) {
    sim.live.rest_angle = 0x321;
    sim.lever = 0.0;
    // Only the low twelve bits are the angle: 0x321 is 801, and with the nibble left in it would
    // read 0xF321, which is 62241.
    sim.angle_high_nibble = 0xF;
    sim.sensor_status = 7;
    DeviceStatus status = device::zarn_read_status(state);
    ASSERT_TRUE(status.connected);
    EXPECT_EQ(status.raw_angle, 801);
    EXPECT_EQ(status.filtered_angle, 801);
    EXPECT_EQ(status.sensor_status, 7);
    EXPECT_TRUE(status.ready);
}

TEST_F(SimDeviceTest, ConnectedRecordCarriesIdentityAndUsage) {
    sim.lever = 0.5;
    DeviceStatus status = device::zarn_read_status(state);
    ASSERT_TRUE(status.connected);
    EXPECT_EQ(status.firmware_version, "v1.4.2");
    EXPECT_EQ(status.serial, "ZHB2C7-000123");
    EXPECT_EQ(status.uid, "ZH-UID-0123456789ABCDEF0");
    EXPECT_EQ(status.hardware_revision, "0x0102");
    ASSERT_TRUE(status.usage);
    EXPECT_EQ(status.usage->sequence, 42u);
    EXPECT_EQ(status.usage->current_session_seconds, 1800u);
    // Half travel gives the middle of the 16-bit range on both axes.
    EXPECT_EQ(status.linear_axis, 32768);
    EXPECT_EQ(status.travel_axis, 32768);
    EXPECT_FALSE(status.error);
    // The sensor command goes first; the identity commands follow because nothing has been cached
    // yet.
    EXPECT_EQ(sim.commands_written(), (Cmds{0x01, 0x10, 0x11, 0x12}));
}

struct IdentityCase {
    const char* name;
    std::string serial;
    std::uint8_t serial_length;
    std::string uid;
    std::string expected_serial;
    std::string expected_uid;
};

class IdentityDecoding : public SimDeviceTest, public ::testing::WithParamInterface<IdentityCase> {};

// The first refresh fills the cache with the simulator's own identity, so there is an old value to
// keep when the second brings blanks. The hardware revision changes in every row to prove that the
// second refresh really took in new replies.
TEST_P(IdentityDecoding, TrimsDecodesLossilyAndKeepsOldValuesForBlanks) {
    const IdentityCase& c = GetParam();
    {
        // The inner block gives the lock back before it is taken again below.
        auto lock = state.lock();
        device::refresh_device_info(lock, true);
    }
    sim.identity.serial = c.serial;
    sim.identity.serial_length = c.serial_length;
    sim.identity.uid = c.uid;
    sim.identity.hardware_revision = 0xBEEF;
    auto lock = state.lock();
    // With true the refresh asks the device even though the cache was filled a moment ago.
    device::refresh_device_info(lock, true);
    EXPECT_EQ(state.serial, c.expected_serial);
    EXPECT_EQ(state.uid, c.expected_uid);
    EXPECT_EQ(state.hardware_revision, "0xBEEF");
}

const std::string kOldSerial = "ZHB2C7-000123";
// Exactly 24 characters, the full width of the uid field, which is why shorter uids in the rows
// are padded to 24.
const std::string kOldUid = "ZH-UID-0123456789ABCDEF0";

// A claimed length of 30 is cut to 24, which ends the alphabet at X. Zero bytes are not blanks:
// SHORT-UID has 9 characters and keeps its 15 zeros. The byte 0xFF is not valid UTF-8 and becomes
// the three bytes of the replacement character. Its literal is split because the digit 1 would
// otherwise be read as part of the hex escape.
INSTANTIATE_TEST_SUITE_P(
    Status, IdentityDecoding,
    ::testing::Values(
        IdentityCase{"length_over_24_takes_24", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 30, kOldUid, "ABCDEFGHIJKLMNOPQRSTUVWX",
                     kOldUid},
        IdentityCase{"length_zero_keeps_old", "NEWSERIAL", 0, kOldUid, kOldSerial, kOldUid},
        IdentityCase{"blanks_only_keep_old", "    ", 4, std::string(24, ' '), kOldSerial, kOldUid},
        IdentityCase{"trimmed", "  SN-1 \t", 8, "  UID-1  " + std::string(15, ' '), "SN-1", "UID-1"},
        IdentityCase{"invalid_utf8_replaced", "SN\xff" "1", 4, kOldUid, "SN\xEF\xBF\xBD" "1", kOldUid},
        IdentityCase{"zero_bytes_stay_in_uid", kOldSerial, 13, "SHORT-UID",
                     kOldSerial, std::string("SHORT-UID") + std::string(15, '\0')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimDeviceTest, UsageWithWrongSchemaOrShortPayloadIsDroppedWhileIdentityStays) {
    // The plus turns each lambda into a plain function pointer, giving the list one element type.
    // The last two are the same cut seen from two sides: a claimed payload of 45 bytes, and 45 + 2
    // = 47 bytes arriving.
    for (auto breaks : {+[](SimHandbrake& s) { s.usage.schema = 2; },
                        +[](SimHandbrake& s) { s.payload_length[0x12] = 45; },
                        +[](SimHandbrake& s) { s.reply_length[0x12] = 47; }}) {
        SimHandbrake fresh;
        device::HidState st(fresh, fresh.clock());
        // Usage has to be present first, or its absence below would prove nothing.
        ASSERT_TRUE(device::zarn_read_status(st).usage);
        breaks(fresh);
        auto lock = st.lock();
        device::refresh_device_info(lock, true);
        // Unlike a blank serial, unusable usage does not leave the old value standing.
        EXPECT_FALSE(st.usage);
        EXPECT_EQ(st.serial, kOldSerial);
        EXPECT_EQ(st.firmware_version, "v1.4.2");
    }
}

TEST_F(SimDeviceTest, IdentityCacheIsFreshThroughSixtySecondsExactly) {
    ASSERT_TRUE(device::zarn_read_status(state).connected);
    const MonoTime read_at = *state.info_read_at;
    auto lock = state.lock();
    sim.clear_log();
    advance_to(read_at + seconds(60));
    device::refresh_device_info(lock, false);
    EXPECT_TRUE(sim.commands_written().empty());
    // One clock tick past sixty seconds is the smallest age that counts as stale.
    advance_to(read_at + seconds(60) + MonoTime::duration(1));
    device::refresh_device_info(lock, false);
    // The refresh asks for identity and usage but not for the sensor.
    EXPECT_EQ(sim.commands_written(), (Cmds{0x10, 0x11, 0x12}));
}

TEST_F(SimDeviceTest, StatusReadsThirtySecondsApartSendOnlyTheSensorCommand) {
    ASSERT_TRUE(device::zarn_read_status(state).connected);
    sim.clear_log();
    sim.clock().advance(seconds(30));
    ASSERT_TRUE(device::zarn_read_status(state).connected);
    EXPECT_EQ(sim.commands_written(), Cmds{0x01});
    sim.clear_log();
    // 30 + 31 = 61 seconds since the identity was read. The status read in between did not renew
    // its age.
    sim.clock().advance(seconds(31));
    ASSERT_TRUE(device::zarn_read_status(state).connected);
    EXPECT_EQ(sim.commands_written(), (Cmds{0x01, 0x10, 0x11, 0x12}));
}

TEST_F(SimDeviceTest, ReconnectWithinAMinuteReportsTheCachedIdentity) {
    ASSERT_TRUE(device::zarn_read_status(state).connected);
    sim.unplug();
    DeviceStatus lost = device::zarn_read_status(state);
    EXPECT_FALSE(lost.connected);
    EXPECT_EQ(lost.error, "Velko Zarn Handbrake bulunamadi.");
    EXPECT_FALSE(lost.serial);  // a failed record carries no identity ...
    EXPECT_EQ(state.serial, kOldSerial);  // ... but the cache keeps it
    // The new serial shows where the answer comes from: the cache is still under a minute old, so
    // the old serial must be reported after the reconnect.
    sim.identity.serial = "ZHB2C7-777777";
    sim.plug();
    DeviceStatus back = device::zarn_read_status(state);
    ASSERT_TRUE(back.connected);
    EXPECT_EQ(back.serial, kOldSerial);
}

// The text is compared whole, so key order counts. Absent values are written as null rather than
// left out, and error and unit come last.
TEST(StatusRecord, FailureRecordKeepsItsKeyOrder) {
    DeviceStatus status;
    status.error = "Velko Zarn Handbrake bulunamadi.";
    status.unit = 3;
    EXPECT_EQ(json::to_compact(device::write_device_status(status)),
              R"({"connected":false,"ready":false,"firmware_version":null,"serial":null,"uid":null,)"
              R"("hardware_revision":null,"usage":null,"raw_angle":0,"filtered_angle":0,"output_axis":0,)"
              R"("linear_axis":0,"travel_axis":0,"sensor_status":0,"sensor_temperature_c_x10":null,)"
              R"("mcu_temperature_c_x10":null,"error":"Velko Zarn Handbrake bulunamadi.","unit":3})");
}

// Fields not set here show their defaults: the schema version is 1 and the counters are 0.
TEST(StatusRecord, UsageKeysInWireOrder) {
    device::UsageStats usage;
    usage.status = 1;
    usage.sequence = 7;
    usage.current_session_seconds = 9;
    EXPECT_EQ(json::to_compact(device::write_usage_stats(usage)),
              R"({"status":1,"schema_version":1,"sequence":7,"usb_active_seconds":0,"session_count":0,)"
              R"("longest_session_seconds":0,"sessions_over_4h":0,"sessions_over_8h":0,"pull_count":0,)"
              R"("full_pull_count":0,"button_activation_count":0,"axis_activity_count":0,"current_session_seconds":9})");
}

TEST_F(SimDeviceTest, UpdateSlotInfoNeedsTenBytes) {
    sim.slots.active_slot = 2;
    sim.slots.limit = 0x1234;
    auto lock = state.lock();
    auto info = device::read_update_slot_info(lock);
    ASSERT_TRUE(info);
    EXPECT_EQ(*info, (device::UpdateSlotInfo{1, true, 2, 1, 0x1234}));
    // One byte short of ten gives no result at all rather than a partly filled record.
    sim.reply_length[0x50] = 9;
    EXPECT_FALSE(device::read_update_slot_info(lock));
}

}  // namespace
}  // namespace velko::testing
