/*
 * Decodes the handbrake's replies and builds the status record from them. A status read takes the
 * lock, asks for the sensor values, renews the cached identity and usage when they are too old,
 * and copies the cache into the record. Each exchange on the way may reopen the device and meet
 * another unit, so the read tests for that after each step and gives up the values it has.
 */
#include "core/bytes.h"
#include "core/unicode.h"
#include "device/device.h"

#include <cstdio>

namespace velko::device {

namespace {

std::int16_t i16_at(std::span<const std::uint8_t> b, std::size_t i) { return static_cast<std::int16_t>(be16_at(b, i)); }
// Only the low 12 bits are the angle, so 0xF123 gives 0x0123 and the range is 0 to 4095.
std::uint16_t angle_at(std::span<const std::uint8_t> b, std::size_t i) {
    return static_cast<std::uint16_t>(be16_at(b, i) & 0x0FFF);
}

// Reads the serial's length at byte 3, its text from byte 4 (24 bytes at most), the unique id, and
// the revision at bytes 52 and 53. A short reply changes nothing, and an empty text leaves the
// cached one.
void apply_identity_reply(HidState& state, std::span<const std::uint8_t> b) {
    if (b.size() < 58) return;
    if (const std::size_t length = b[3]; length != 0) {
        std::string serial = device_text(b.subspan(4, std::min<std::size_t>(length, 24)));
        if (!serial.empty()) state.serial = std::move(serial);
    }
    std::string uid = *decode_uid(b);
    if (!uid.empty()) state.uid = std::move(uid);
    char revision[8];
    std::snprintf(revision, sizeof revision, "0x%04X", static_cast<unsigned>(be16_at(b, 52)));
    state.hardware_revision = revision;
}

DeviceStatus failed_status(std::string text) {
    DeviceStatus status;
    status.error = std::move(text);
    return status;
}

DeviceStatus read_status(HidLock& lock) {
    HidState& state = lock.state;
    // The unit the page knew is gone: this read says so, and the next one gives the new unit.
    const auto another_unit = [&] {
        if (!state.unit_changed) return false;
        state.unit_changed = false;
        return true;
    };
    if (another_unit()) return failed_status(kOtherUnitText);
    auto reply = hid_exchange(lock, 0x01, {}, kStatusTimeoutMs);
    // Tested before the reply's own failure: the state may already hold the new unit's handle,
    // which the reset below would close.
    if (another_unit()) return failed_status(kOtherUnitText);
    std::string failure;
    if (!reply) failure = reply.message();
    else if (reply->size() < 14) failure = "Sensor cevabi eksik.";
    if (!failure.empty()) {
        // The next call enumerates afresh; the identity cache stays for the reconnect.
        state.device.reset();
        return failed_status(std::move(failure));
    }
    DeviceStatus status = decode_sensor_reply(*reply);
    refresh_device_info(lock, false);
    // The refresh may have reopened on another unit; the sensor values decoded above would then be
    // the earlier unit's.
    if (another_unit()) return failed_status(kOtherUnitText);
    status.connected = true;
    status.firmware_version = state.firmware_version;
    status.serial = state.serial;
    status.uid = state.uid;
    status.hardware_revision = state.hardware_revision;
    status.usage = state.usage;
    return status;
}

}  // namespace

std::string device_text(std::span<const std::uint8_t> bytes) {
    const std::string decoded = utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return std::string(trim_white_space(decoded));
}

std::optional<std::string> decode_uid(std::span<const std::uint8_t> b) {
    if (b.size() < 58) return std::nullopt;
    return device_text(b.subspan(28, 24));
}

DeviceStatus decode_sensor_reply(std::span<const std::uint8_t> b) {
    // The fixed fields end at byte 13, hence the 14 bytes read_status asks for.
    DeviceStatus status;
    status.raw_angle = angle_at(b, 2);
    status.filtered_angle = angle_at(b, 4);
    status.output_axis = be16_at(b, 6);
    status.ready = u8_at(b, 8) == 1;
    status.sensor_status = u8_at(b, 9);
    status.linear_axis = be16_at(b, 10);
    status.travel_axis = be16_at(b, 12);
    const std::size_t n = b.size();
    // Byte 1 counts the bytes after the first two: 28 means 30 in all, with the temperatures at 26
    // and 28; 16 means 18, with them at 14 and 16. The size is tested too, since the count alone
    // does not prove the bytes arrived.
    if (n >= 30 && b[1] >= 28) {
        status.sensor_temperature_c_x10 = i16_at(b, 26);
        status.mcu_temperature_c_x10 = i16_at(b, 28);
    } else if (n >= 18 && b[1] >= 16) {
        status.sensor_temperature_c_x10 = i16_at(b, 14);
        status.mcu_temperature_c_x10 = i16_at(b, 16);
    }
    return status;
}

std::optional<UsageStats> decode_usage_reply(std::span<const std::uint8_t> b) {
    // Four leading bytes and 11 counters of 4 bytes make 48, of which byte 1 counts 46.
    if (b.size() < 48 || b[1] < 46 || b[3] != 1) return std::nullopt;
    UsageStats u;
    u.status = b[2];
    u.schema_version = 1;
    std::uint32_t* counters[] = {&u.sequence,          &u.usb_active_seconds,     &u.session_count,
                                 &u.longest_session_seconds, &u.sessions_over_4h, &u.sessions_over_8h,
                                 &u.pull_count,        &u.full_pull_count,        &u.button_activation_count,
                                 &u.axis_activity_count, &u.current_session_seconds};
    std::size_t offset = 4;
    for (std::uint32_t* counter : counters) {
        *counter = be32_at(b, offset);
        offset += 4;
    }
    return u;
}

std::optional<UpdateSlotInfo> decode_update_slot_reply(std::span<const std::uint8_t> b) {
    if (b.size() < 10) return std::nullopt;
    return UpdateSlotInfo{b[2], b[3] == 1, b[4], b[5], be16_at(b, 8)};
}

void refresh_device_info(HidLock& held, bool force) {
    HidState& state = held.state;
    // A cache exactly 60 s old still counts as fresh.
    if (!force && state.info_read_at && state.clock.steady_now() - *state.info_read_at <= kIdentityCacheAge) return;

    if (auto version = hid_exchange(held, 0x10, {}, kIdentityTimeoutMs); version && version->size() >= 5) {
        const auto& b = *version;
        char text[16];
        std::snprintf(text, sizeof text, "v%u.%u.%u", unsigned{b[2]}, unsigned{b[3]}, unsigned{b[4]});
        state.firmware_version = text;
    }
    if (auto identity = hid_exchange(held, 0x11, {}, kIdentityTimeoutMs)) apply_identity_reply(state, *identity);
    auto usage = hid_exchange(held, 0x12, {}, kIdentityTimeoutMs);
    // Usage is cleared by a failed read, while the version and identity texts above keep their
    // last good values.
    state.usage = usage ? decode_usage_reply(*usage) : std::nullopt;
    // Stamped even when exchanges failed, so unforced reads do not ask again until the age runs
    // out or the stamp is cleared.
    state.info_read_at = state.clock.steady_now();
}

std::optional<UpdateSlotInfo> read_update_slot_info(HidLock& held) {
    auto reply = hid_exchange(held, 0x50, {}, kIdentityTimeoutMs);
    if (!reply) return std::nullopt;
    return decode_update_slot_reply(*reply);
}

DeviceStatus zarn_read_status(HidState& state) {
    auto lock = state.lock();
    DeviceStatus status = read_status(lock);
    // Copied after the read and under the same lock, so a unit met during the read is already
    // counted.
    status.unit = state.unit;
    return status;
}

json::Value write_device_status(const DeviceStatus& status) { return json::to_value(status); }
json::Value write_usage_stats(const UsageStats& usage) { return json::to_value(usage); }

}  // namespace velko::device
