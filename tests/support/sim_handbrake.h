#pragma once
// The simulated handbrake: one model of the device's application interface (live and saved
// settings, lever, identity, usage counters, claim key, slot information), its bootloader with the
// A/B slots (write, verify, pending, trial boot, confirmation and fall-back), its HID collections
// and the faults a real USB device shows, on virtual or real time, with a log of everything the
// host did.
// It is a device::HidBackend for in-process tests; sim_hidapi.cpp wraps it in hidapi's entry points
// for real binaries under LD_PRELOAD.
//
// Configure the public members before the host talks to it; calls from several threads are
// serialised inside.
#include "device/clock.h"
#include "device/hid_backend.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velko::testing {

using device::MonoTime;

// The device's time as the host reads it: platform::Clock, so the host's deadlines, caches and
// sleeps all run on it. In virtual time a sleep jumps; the wall clock moves along with it.
class SimClock final : public platform::Clock {
public:
    enum class Mode { virtual_time, real_time };
    explicit SimClock(Mode mode = Mode::virtual_time);
    MonoTime now() const;
    std::chrono::system_clock::time_point wall_now() const override;
    std::chrono::steady_clock::time_point steady_now() const override { return now(); }
    void sleep_for(std::chrono::steady_clock::duration duration) override { wait_until(now() + duration); }
    Mode mode() const { return mode_; }
    // Virtual time jumps; real time sleeps.
    void wait_until(MonoTime when);
    void advance(std::chrono::nanoseconds by);  // virtual time only
    // Real time spent inside wait_until since the start.
    std::chrono::nanoseconds waited() const;

private:
    Mode mode_;
    mutable std::mutex mutex_;
    MonoTime virtual_now_;
    std::chrono::nanoseconds waited_{0};
};

struct SimCurvePoint {
    std::uint16_t output = 0;
    std::uint16_t input = 0;
    bool operator==(const SimCurvePoint&) const = default;
};

// What 0x04, 0x45, 0x46 and 0x48 change and 0x08 stores.
struct SimSettings {
    std::uint8_t filter = 2;
    std::uint16_t deadzone = 1311;  // axis unit, 2 %
    bool calibration_valid = true;
    std::uint16_t rest_angle = 300;
    std::uint16_t pulled_angle = 3700;
    std::vector<SimCurvePoint> curve = {{0, 0}, {65535, 65535}};
    std::uint8_t output_mode = 0;  // 1: button
    std::uint16_t threshold = 32768;
    bool persistent = false;
    bool inverted = false;
    bool operator==(const SimSettings&) const = default;
};

struct SimIdentity {
    std::uint8_t firmware[3] = {1, 4, 2};
    bool identity_valid = true;
    std::string serial = "ZHB2C7-000123";              // up to 24 bytes are sent
    std::uint8_t serial_length = 13;                   // byte 3 as sent; set together with serial
    std::string uid = "ZH-UID-0123456789ABCDEF0";      // 24 bytes
    std::uint16_t hardware_revision = 0x0102;
    std::string claim_key = "KV-7Q2M-9XPL-44RD";
};

struct SimUsage {
    std::uint8_t status = 1;
    std::uint8_t schema = 1;
    std::uint32_t counters[11] = {42, 360000, 128, 14400, 3, 1, 5120, 860, 12, 20480, 1800};
};

struct SimSlots {
    std::uint8_t status = 1;
    bool ab_supported = true;
    std::uint8_t active_slot = 1;
    std::uint8_t scheme = 1;
    std::uint16_t limit = 0x0400;
};

enum class SimCollections { vendor_and_game_pad, vendor_only, game_pad_only };

// One flash slot as the bootloader keeps it.
struct SimSlotImage {
    std::string bytes;                     // what was written since the last prepare
    bool verified = true;                  // a whole image that passed 0xA3 (or the factory's); false once prepared
    std::uint8_t firmware[3] = {0, 0, 0};  // what 0x10 reports while the application runs from it
    std::uint32_t security_version = 0;
    std::uint16_t key_id = 0;
};

// The resident bootloader (0xA0..0xA5 on usage page 0xFF70, report id 0). A verified write (0xA3)
// takes version, security version and key id from the image's descriptor. 0xA4 marks the verified
// slot pending; the restart (0xA5) boots it on trial; the trial image's own hand-over to the
// bootloader (0x51) confirms it. A trial that ends otherwise (restart, power cut, an image that
// never comes up) falls back to the old slot.
struct SimBootloader {
    std::uint8_t version[3] = {1, 2, 0};
    std::uint8_t active_slot = 1;  // confirmed slot; the application's 0x50 reports the running one
    std::uint8_t pending_slot = 0;
    std::uint8_t trial_state = 0;
    std::uint32_t anti_rollback_floor = 3;
    std::uint16_t key_id_threshold = 1;
    SimSlotImage slot_a{{}, true, {1, 4, 2}, 3, 1};
    SimSlotImage slot_b{{}, true, {1, 3, 0}, 2, 1};
    // Re-enumeration: after the 0x51 reply until the bootloader is listed, and after the 0xA5 reply
    // until the application is.
    std::chrono::milliseconds enumerates_after{400};
    std::chrono::milliseconds restart_takes{1500};
    bool new_image_runs = true;                  // false: the trial image never enumerates ...
    std::chrono::milliseconds revert_after{20000};  // ... and the old slot is back this long after the restart
    bool confirms_trial = true;                  // false: the hand-over leaves the trial unconfirmed
    // Changes a bootloader reply (64 bytes, command first) before it goes out: refusals, a broken map.
    std::function<void(std::uint8_t cmd, std::vector<std::uint8_t>& reply)> edit_reply;

    SimSlotImage& slot(std::uint8_t n) { return n == 2 ? slot_b : slot_a; }
};

// Counters count down as they fire.
struct SimFaults {
    int write_errors = 0;
    int read_errors = 0;  // reads that wait for a reply (not the drain after a reply came)
    int drop_replies = 0;
    // One chosen reply lost: the n-th write of the command from now (1: the next) gets no reply,
    // though the device acts on it.
    std::map<std::uint8_t, int> lose_reply;
    // Replies framed with report id 2 come with kWrongReportId instead: a countdown per command.
    std::map<std::uint8_t, int> wrong_report_id;
    std::chrono::milliseconds latency{0};  // every reply is ready this long after its write
    std::chrono::milliseconds write_takes{0};  // a congested bus: each write returns this much later
    int late_replies = 0;                  // these replies come `late_by` after the latency
    std::chrono::milliseconds late_by{0};
    // A host reader that runs late: these reads that wait for a reply come back empty `stalled_by`
    // after they began, whatever is queued meanwhile, which stays queued.
    int stalled_reads = 0;
    std::chrono::milliseconds stalled_by{0};
    int stale_replies = 0;                 // a reply of `stale_command` arrives first
    std::uint8_t stale_command = 0x01;
    bool replies_without_report_id = false;
    bool enumerate_fails = false;
    bool open_fails = false;
    int power_cut_at_write = 0;  // the n-th host write from now cuts the power instead ...
    enum class PowerBack { by_plug, at_next_search, at_once };
    PowerBack power_back = PowerBack::by_plug;  // ... and this brings it back
};

struct SimLogEntry {
    enum class Kind { enumerate, open, open_failed, write, write_failed, read_failed, close, power_cut };
    Kind kind;
    MonoTime at;
    std::string path;                   // open, open_failed
    std::uint8_t report_id = 0;         // write (0 on the bootloader)
    std::uint8_t command = 0;           // write, write_failed, power_cut
    std::vector<std::uint8_t> payload;  // write: the 63 bytes after the command byte
};

class SimHandbrake final : public device::HidBackend {
public:
    static constexpr std::uint8_t kWrongReportId = 3;
    static constexpr const char* kVendorPath = "sim-hidraw:vendor";
    static constexpr const char* kGamePadPath = "sim-hidraw:game-pad";
    static constexpr const char* kOtherPath = "sim-hidraw:keyboard";
    static constexpr const char* kBootloaderPath = "sim-hidraw:bootloader";

    explicit SimHandbrake(SimClock::Mode mode = SimClock::Mode::virtual_time);
    ~SimHandbrake() override;

    // device::HidBackend
    Result<void> init() override;
    Result<std::vector<device::HidDeviceInfo>> enumerate() override;
    Result<std::unique_ptr<device::HidDevice>> open_path(const std::string& path) override;

    SimClock& clock() { return clock_; }

    // The device. `live` is what the device uses now, `saved` what a replug reloads.
    SimSettings live;
    SimSettings saved;
    SimIdentity identity;
    SimUsage usage;
    SimSlots slots;  // active_slot: the slot the application runs from
    SimBootloader bootloader;
    std::int16_t sensor_temperature = 312;  // tenths of a degree
    std::int16_t mcu_temperature = 405;
    // The short form (bytes 14..17) repeats the long one unless set.
    std::optional<std::int16_t> short_sensor_temperature;
    std::optional<std::int16_t> short_mcu_temperature;
    std::uint8_t sensor_status = 0;
    bool sensor_ready = true;
    std::uint8_t angle_high_nibble = 0;  // noise in the unused upper bits of the angle fields
    // Lever position 0..1, or a script of time.
    double lever = 0.0;
    std::function<double(MonoTime)> lever_script;
    // Reply length as the host sees it (command byte first, 1..64) and payload-length byte, per command.
    std::map<std::uint8_t, std::size_t> reply_length;
    std::map<std::uint8_t, std::uint8_t> payload_length;
    SimCollections collections = SimCollections::vendor_and_game_pad;
    SimFaults faults;
    // Called after 0x51 was accepted, when the application interface has left the bus.
    std::function<void()> on_enter_bootloader;
    // Called with the command byte of each host write before the write is taken: a test changes
    // the device at an exact point of a sequence (another unit in place), and the write meets it.
    std::function<void(std::uint8_t cmd)> before_write;

    // A second unit of the same product, with an identity and saved settings of its own.
    // switch_unit() pulls the unit that is in and puts the other one in its place at the same paths
    // (its live settings are its saved ones); handles opened before are dead. Calling it again brings
    // the first unit back.
    SimIdentity other_identity;
    SimSettings other_saved;
    void switch_unit();

    void unplug();
    void plug();  // also after unplug(): live settings come back from saved; boots like a restart
    bool plugged() const;
    bool in_bootloader() const;
    // Whether an interface of the current mode is on the bus now (false while re-enumerating).
    bool listed() const;
    // What the device keeps across the host program's life (its mode, slots, pending and trial state
    // and the images in them), as one JSON text; a device restored from it is listed at once, and a
    // hand-over or restart whose acceptance had gone out has happened.
    std::string device_state() const;
    Result<void> restore_device_state(std::string_view text);
    // A report waiting on every open handle before the host's next write (late traffic).
    void inject_input(std::vector<std::uint8_t> report_bytes);

    // The reply (64 bytes, command byte first) the device gives now, with its effect on the state.
    std::vector<std::uint8_t> answer(std::uint8_t cmd, std::span<const std::uint8_t> payload);

    std::vector<SimLogEntry> log() const;
    void clear_log();
    std::vector<std::uint8_t> commands_written() const;  // successful writes, in order
    int count(SimLogEntry::Kind kind) const;
    // Real time spent waiting for the device (reads and latency), for benchmarks.
    std::chrono::nanoseconds waited() const { return clock_.waited(); }
    // Each log entry as it happens (the preload library writes them to a file).
    std::function<void(const SimLogEntry&)> log_sink;
    // Whether log() keeps the entries; a program that runs for hours under the preload library keeps
    // none (its sink is the file), so its memory does not grow with every exchange.
    bool keep_log = true;

private:
    class Handle;
    friend class Handle;
    struct Pending {
        MonoTime ready_at;
        std::vector<std::uint8_t> bytes;  // as read: report id first unless sent without it
    };
    struct OpenHandle {
        std::uint64_t generation;
        std::deque<Pending> queue;
        bool awaiting = false;  // written, no report read since
    };

    void record(SimLogEntry::Kind kind, std::string path = {}, std::uint8_t report_id = 0, std::uint8_t command = 0,
                std::vector<std::uint8_t> payload = {});
    double lever_now() const;
    std::vector<std::uint8_t> frame(std::vector<std::uint8_t> reply) const;
    Result<std::size_t> handle_write(OpenHandle& h, std::span<const std::uint8_t> report);
    std::vector<std::uint8_t> bootloader_answer(std::uint8_t cmd, std::span<const std::uint8_t> payload);
    void settle();
    void enter_bootloader();
    void restart_application();
    void run_slot(std::uint8_t slot);
    void keep_running_state();
    void after_reply(std::uint8_t cmd);
    Result<std::size_t> handle_read(OpenHandle& h, std::span<std::uint8_t> buffer, int timeout_ms);
    void handle_close(OpenHandle& h);

    mutable std::recursive_mutex mutex_;
    SimClock clock_;
    bool plugged_ = true;
    bool bootloader_ = false;
    bool enter_bootloader_after_reply_ = false;
    bool restart_after_reply_ = false;
    bool image_down_ = false;            // a trial image that never comes up
    MonoTime listed_from_{};             // the current mode's interfaces are on the bus from then on
    std::optional<MonoTime> revert_at_;  // the bootloader falls back to the old slot then
    std::uint8_t trial_from_ = 0;        // the confirmed slot while another one runs on trial
    std::uint8_t prepared_slot_ = 0;
    std::uint32_t prepared_length_ = 0;
    std::uint8_t verified_slot_ = 0;
    std::uint64_t generation_ = 1;
    std::vector<OpenHandle*> handles_;
    std::vector<SimLogEntry> log_;
};

}  // namespace velko::testing
