#pragma once
// The desktop program's road to the handbrake's application firmware: the shared device state, the
// HID framing with its reopen-and-retry, and the status record with its identity cache.
//
// The functions that need `state.mutex` held take the HidLock that HidState::lock() gives, so a
// call without the lock does not compile; run_device_command and zarn_read_status take it
// themselves. Device traffic is therefore strictly serial across the program, the firmware tasks
// included.
#include "core/json.h"
#include "core/result.h"
#include "device/clock.h"
#include "device/hid_backend.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velko::device {

inline constexpr std::uint16_t kVendorId = 0x887F;
inline constexpr std::uint16_t kProductId = 0xC600;
inline constexpr std::uint16_t kVendorUsagePage = 0xFF00;
inline constexpr std::uint16_t kVendorUsage = 0x0001;
inline constexpr std::uint16_t kGamePadUsagePage = 0x0001;
inline constexpr std::uint16_t kGamePadUsage = 0x0005;
inline constexpr std::uint16_t kBootloaderUsagePage = 0xFF70;
inline constexpr std::uint16_t kBootloaderUsage = 0x0001;
inline constexpr std::uint8_t kCmdBootloaderRestart = 0xA5;
inline constexpr std::uint64_t kBootloaderRestartTimeoutMs = 1200;
// How long a lookup that restarted a stranded bootloader waits for the application to be listed.
inline constexpr std::chrono::milliseconds kStrandedRestartWait{4000};
inline constexpr std::uint8_t kReportId = 2;
inline constexpr std::size_t kReportSize = 65;   // report id + 64 bytes
inline constexpr std::size_t kMaxPayload = 63;
inline constexpr std::uint64_t kDefaultCommandTimeoutMs = 800;
inline constexpr std::uint64_t kStatusTimeoutMs = 90;
inline constexpr std::uint64_t kIdentityTimeoutMs = 500;
inline constexpr std::chrono::seconds kIdentityCacheAge{60};

// Counters of command 0x12, in their wire order.
struct UsageStats {
    std::uint8_t status = 0;
    std::uint8_t schema_version = 1;
    std::uint32_t sequence = 0;
    std::uint32_t usb_active_seconds = 0;
    std::uint32_t session_count = 0;
    std::uint32_t longest_session_seconds = 0;
    std::uint32_t sessions_over_4h = 0;
    std::uint32_t sessions_over_8h = 0;
    std::uint32_t pull_count = 0;
    std::uint32_t full_pull_count = 0;
    std::uint32_t button_activation_count = 0;
    std::uint32_t axis_activity_count = 0;
    std::uint32_t current_session_seconds = 0;
    bool operator==(const UsageStats&) const = default;
};

inline auto json_record(json::For<UsageStats>) {
    using R = UsageStats;
    return json::record<R>("UsageStats", json::field("status", &R::status),
                           json::field("schema_version", &R::schema_version), json::field("sequence", &R::sequence),
                           json::field("usb_active_seconds", &R::usb_active_seconds),
                           json::field("session_count", &R::session_count),
                           json::field("longest_session_seconds", &R::longest_session_seconds),
                           json::field("sessions_over_4h", &R::sessions_over_4h),
                           json::field("sessions_over_8h", &R::sessions_over_8h),
                           json::field("pull_count", &R::pull_count), json::field("full_pull_count", &R::full_pull_count),
                           json::field("button_activation_count", &R::button_activation_count),
                           json::field("axis_activity_count", &R::axis_activity_count),
                           json::field("current_session_seconds", &R::current_session_seconds));
}

// The answer of zarn_read_status.
struct DeviceStatus {
    bool connected = false;
    bool ready = false;
    std::optional<std::string> firmware_version;
    std::optional<std::string> serial;
    std::optional<std::string> uid;
    std::optional<std::string> hardware_revision;
    std::optional<UsageStats> usage;
    std::uint16_t raw_angle = 0;
    std::uint16_t filtered_angle = 0;
    std::uint16_t output_axis = 0;
    std::uint16_t linear_axis = 0;
    std::uint16_t travel_axis = 0;
    std::uint8_t sensor_status = 0;
    std::optional<std::int16_t> sensor_temperature_c_x10;
    std::optional<std::int16_t> mcu_temperature_c_x10;
    std::optional<std::string> error;
    // Which unit the record is of (HidState::unit): a caller sends it back with its commands.
    std::uint32_t unit = 0;
};

inline auto json_record(json::For<DeviceStatus>) {
    using R = DeviceStatus;
    return json::record<R>(
        "DeviceStatus", json::field("connected", &R::connected), json::field("ready", &R::ready),
        json::field("firmware_version", &R::firmware_version), json::field("serial", &R::serial),
        json::field("uid", &R::uid), json::field("hardware_revision", &R::hardware_revision),
        json::field("usage", &R::usage), json::field("raw_angle", &R::raw_angle),
        json::field("filtered_angle", &R::filtered_angle), json::field("output_axis", &R::output_axis),
        json::field("linear_axis", &R::linear_axis), json::field("travel_axis", &R::travel_axis),
        json::field("sensor_status", &R::sensor_status),
        json::field("sensor_temperature_c_x10", &R::sensor_temperature_c_x10),
        json::field("mcu_temperature_c_x10", &R::mcu_temperature_c_x10), json::field("error", &R::error),
        json::field("unit", &R::unit));
}

// The parsed reply of command 0x50; the firmware update decides what it accepts.
struct UpdateSlotInfo {
    std::uint8_t status = 0;
    bool ab_supported = false;
    std::uint8_t active_slot = 0;  // 1: slot A, 2: slot B
    std::uint8_t scheme = 0;
    std::uint16_t limit = 0;
    bool operator==(const UpdateSlotInfo&) const = default;
};

// Shared device state. The identity cache outlives the handle.
struct HidState {
    explicit HidState(HidBackend& backend, platform::Clock& clock = platform::system_clock())
        : backend(backend), clock(clock) {}

    HidBackend& backend;
    platform::Clock& clock;
    std::mutex mutex;

    std::optional<std::string> firmware_version;
    std::optional<std::string> serial;
    std::optional<std::string> uid;
    std::optional<std::string> hardware_revision;
    std::optional<MonoTime> info_read_at;  // empty forces the next refresh
    std::unique_ptr<HidDevice> device;     // dropping it closes the device
    std::optional<UsageStats> usage;
    std::uint8_t report_id = 0;            // 2 after every successful open
    // A firmware install owns the bootloader from its hand-over to its end: no lookup restarts it then.
    bool bootloader_owned = false;
    // The last lookup found the handbrake only through its bootloader interface.
    bool found_in_bootloader = false;
    // A lookup restarted that bootloader; the next restart waits until the application was opened again.
    bool bootloader_restart_sent = false;
    // A reopen reached another unit than the one the cache knew: the first one is gone and a new one
    // is connected. Until a status read has said so, the page's commands are refused, so nothing
    // meant for the first unit reaches this one.
    bool unit_changed = false;
    // How many times a reopen has met another unit. The status record carries it and a command carries
    // the one its caller last read, so a command meant for an earlier unit never reaches this one,
    // whoever's status read reported the change.
    std::uint32_t unit = 0;
    // The new unit's identity is being read on the handle just opened: an exchange that fails then
    // fails, without a lookup of its own, so one reopen never leads into another.
    bool reading_new_unit = false;

    class HidLock lock();
};

// `state.mutex`, held for the lifetime of this object.
class HidLock {
public:
    HidState& state;

private:
    friend struct HidState;
    explicit HidLock(HidState& state) : state(state), held_(state.mutex) {}
    std::unique_lock<std::mutex> held_;
};

inline HidLock HidState::lock() { return HidLock(*this); }

struct OpenedHid {
    std::unique_ptr<HidDevice> device;
    std::uint8_t report_id = kReportId;
};

inline constexpr const char* kOtherUnitText = "Baska bir Velko Zarn Handbrake baglandi.";

// Every handle to the handbrake comes from one of these three (HidBackend's open is private to them).
//
// The application's collection, vendor first, the game-pad collection only when no vendor collection
// is listed. With `uid`, the unit behind it is asked for its own (0x11) before anything else goes to
// it, and another unit fails with kOtherUnitText, its handle closed.
Result<OpenedHid> open_unit(HidBackend& backend, const platform::Clock& clock, const std::optional<std::string>& uid);
// The lookup of the device commands: the application of the unit the cache knows, and a handbrake
// listed only through its bootloader (left there by an install that never ended) is sent one
// restart (0xA5), which starts its application again, and opened once that is listed. Another unit
// becomes the state's handle with its identity read afresh, `unit_changed` is set, `unit` counts
// it and the lookup fails with kOtherUnitText, so the command meant for the first unit is not sent.
Result<OpenedHid> open_handbrake_for(HidLock& held);
// The bootloader's interface (usage page 0xFF70), which reports no unique id.
Result<std::unique_ptr<HidDevice>> open_bootloader_interface(HidBackend& backend);

// Refuses with kOtherUnitText a command meant for `unit` (the status record's, as its caller last
// read it) when that is not the unit connected, or when another unit was met and no status read has
// said so yet. Nothing is sent.
Result<void> require_unit(const HidLock& held, std::uint32_t unit);
// Device texts (serial, unique id): lossy UTF-8, trimmed; zero bytes are not white space and stay.
std::string device_text(std::span<const std::uint8_t> bytes);
// The unique id of a 0x11 reply (bytes 28..51), or none when the reply is shorter than 58 bytes.
std::optional<std::string> decode_uid(std::span<const std::uint8_t> reply);
// Up to 8 reads of 1 ms; stops at the first empty or failed read.
void drain_input_reports(HidDevice& device);
// The reply inside one input report, or none when the report is not the one awaited.
using ReportFilter = std::function<std::optional<std::vector<std::uint8_t>>(std::span<const std::uint8_t>)>;
// Reads input reports of up to `buffer_size` bytes, each waiting at most `wait_ms`, until `accept`
// takes one; at the deadline one last read without waiting. None: the deadline passed; an error: a
// read failed (the backend's text).
Result<std::optional<std::vector<std::uint8_t>>> await_report(HidDevice& device, MonoTime deadline, int wait_ms,
                                                               std::size_t buffer_size, const platform::Clock& clock,
                                                               const ReportFilter& accept);
// An error text naming a command byte: `format` holds one "%02x".
std::string command_error_text(const char* format, std::uint8_t cmd);
// One command on one handle, no recovery. The deadline runs from the end of the write.
Result<std::vector<std::uint8_t>> hid_transaction(HidDevice& device, std::uint8_t report_id, std::uint8_t cmd,
                                                  std::span<const std::uint8_t> payload, std::uint64_t timeout_ms,
                                                  const platform::Clock& clock = platform::system_clock());
// A command the device acts on even when its reply is lost (the hand-over to the bootloader), so
// it must never go out twice. `written` tells whether it went out: only then can the device have
// acted on it, whatever `reply` says.
struct SentOnce {
    bool written = false;
    Result<std::vector<std::uint8_t>> reply;
};
// hid_transaction, telling whether the command went out.
SentOnce transaction_once(HidDevice& device, std::uint8_t report_id, std::uint8_t cmd,
                          std::span<const std::uint8_t> payload, std::uint64_t timeout_ms, const platform::Clock& clock);
// Through the cached handle (opened when there is none): a handle whose write fails is replaced and
// the command written on the new one; once written it is never resent.
SentOnce hid_exchange_once(HidLock& held, std::uint8_t cmd, std::span<const std::uint8_t> payload,
                           std::uint64_t timeout_ms);
// One command with close, reopen and one resend on failure.
Result<std::vector<std::uint8_t>> hid_exchange(HidLock& held, std::uint8_t cmd, std::span<const std::uint8_t> payload,
                                               std::uint64_t timeout_ms);
// Body of `zarn_command`: any command byte, at most 63 payload bytes, 800 ms unless given; for the
// unit `unit` (require_unit).
Result<std::vector<std::uint8_t>> run_device_command(HidState& state, std::uint8_t cmd,
                                                     std::span<const std::uint8_t> payload,
                                                     std::optional<std::uint64_t> timeout_ms, std::uint32_t unit);

// Body of `zarn_read_status`; every failure is inside the record. The first read after another unit
// was reached says not connected with kOtherUnitText; the next one gives the new unit's identity.
DeviceStatus zarn_read_status(HidState& state);
// Renews firmware version, identity and usage; without `force` at most once per 60 s.
void refresh_device_info(HidLock& held, bool force);
// Command 0x50; none for any failure.
std::optional<UpdateSlotInfo> read_update_slot_info(HidLock& held);

// Pure decoders of the replies (reply bytes as callers see them, command byte first).
DeviceStatus decode_sensor_reply(std::span<const std::uint8_t> reply);  // meaningful from 14 bytes on
std::optional<UsageStats> decode_usage_reply(std::span<const std::uint8_t> reply);
std::optional<UpdateSlotInfo> decode_update_slot_reply(std::span<const std::uint8_t> reply);

json::Value write_device_status(const DeviceStatus& status);
json::Value write_usage_stats(const UsageStats& usage);

}  // namespace velko::device
