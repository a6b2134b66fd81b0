/*
 * Simulates a HID handbrake with its application commands, its bootloader and two firmware slots.
 * A write works out the reply at once and queues it on the handle with a ready time; a read waits
 * on the SimClock for the front of that queue. A restart that a command asks for follows when its
 * reply is delivered or lost. generation_ goes up when the device re-enumerates, which makes older
 * handles fail. mutex_ guards the device state and has to be recursive, because answer(), plug()
 * and listed() lock it again under their callers.
 */
#include "support/sim_handbrake.h"

#include "core/base64.h"
#include "core/json.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace velko::testing {

using namespace std::chrono;

// ---------------------------------------------------------------------------------------------
// Time

SimClock::SimClock(Mode mode) : mode_(mode), virtual_now_(MonoTime{} + hours(1)) {}

// Virtual time starts one hour after the epoch of MonoTime and moves only through advance() and
// wait_until(). Real time needs no lock, since it reads no member that changes.
MonoTime SimClock::now() const {
    if (mode_ == Mode::real_time) return steady_clock::now();
    std::lock_guard lock(mutex_);
    return virtual_now_;
}

// The hour subtracted in virtual mode is the one the constructor starts at; the two must change
// together, or the wall clock no longer begins at its fixed start.
system_clock::time_point SimClock::wall_now() const {
    if (mode_ == Mode::real_time) return system_clock::now();
    // A fixed start (2026-03-15T00:00:00Z) moved on by the virtual time since the clock began.
    return system_clock::time_point{} + seconds(1'773'532'800) + duration_cast<system_clock::duration>(now() - (MonoTime{} + hours(1)));
}

// Has no effect on now() in real-time mode, which does not read virtual_now_.
void SimClock::advance(nanoseconds by) {
    std::lock_guard lock(mutex_);
    virtual_now_ += duration_cast<MonoTime::duration>(by);
}

void SimClock::wait_until(MonoTime when) {
    if (mode_ == Mode::virtual_time) {
        std::lock_guard lock(mutex_);
        // Moves forward only: a time already past is no wait and must not turn the clock back for
        // other users of it.
        if (when > virtual_now_) virtual_now_ = when;
        return;
    }
    // A sleep, not a spin: a program under the simulator pays every spun microsecond as processor
    // time, which its idle benchmark would count as its own. The overshoot is the scheduler's, tens of
    // microseconds, as with a real device's poll.
    const MonoTime start = steady_clock::now();
    // Sleeps before taking the lock, so other threads can use the clock meanwhile. waited_ then
    // gets the measured time, overshoot included, and stays zero in virtual mode.
    std::this_thread::sleep_until(when);
    std::lock_guard lock(mutex_);
    waited_ += steady_clock::now() - start;
}

nanoseconds SimClock::waited() const {
    std::lock_guard lock(mutex_);
    return waited_;
}

// ---------------------------------------------------------------------------------------------
// Handles

class SimHandbrake::Handle final : public device::HidDevice {
public:
    // The handle remembers the generation it was opened in and refers to the simulator, which
    // therefore has to outlive it: the destructor still calls handle_close().
    Handle(SimHandbrake& sim, std::uint64_t generation) : sim_(sim) { state_.generation = generation; }
    ~Handle() override { sim_.handle_close(state_); }
    Result<std::size_t> write(std::span<const std::uint8_t> report) override { return sim_.handle_write(state_, report); }
    Result<std::size_t> read_timeout(std::span<std::uint8_t> buffer, int timeout_ms) override {
        return sim_.handle_read(state_, buffer, timeout_ms);
    }
    OpenHandle& state() { return state_; }

private:
    SimHandbrake& sim_;
    OpenHandle state_;
};

SimHandbrake::SimHandbrake(SimClock::Mode mode) : clock_(mode) {
    // live holds the settings that commands change, saved those that 0x08 stores and that a
    // power-up loads again. They start equal.
    saved = live;
    other_identity.serial = "ZHB2C7-000456";
    other_identity.uid = "ZH-UID-FEDCBA9876543210F";
    other_identity.hardware_revision = 0x0103;
    other_saved.filter = 1;
    other_saved.deadzone = 3277;  // 5 %
    other_saved.curve = {{0, 0}, {20000, 32768}, {65535, 65535}};
}
SimHandbrake::~SimHandbrake() = default;

Result<void> SimHandbrake::init() { return {}; }

Result<std::vector<device::HidDeviceInfo>> SimHandbrake::enumerate() {
    std::lock_guard lock(mutex_);
    record(SimLogEntry::Kind::enumerate);
    // A device left without power comes back here before the list is made, so this very search can
    // find it. That happens even when the search then reports a failure.
    if (!plugged_ && faults.power_back == SimFaults::PowerBack::at_next_search) plug();
    if (faults.enumerate_fails) return Error("hid_enumerate failed");
    // Another device first, and the game-pad collection before the vendor one, so the order of
    // the host's search shows.
    std::vector<device::HidDeviceInfo> list = {{kOtherPath, 0x046D, 0xC31C, 0x0001, 0x0006, 0}};
    // Must run before listed(), so that a revert already due shows in this search.
    settle();
    if (listed() && bootloader_) list.push_back({kBootloaderPath, 0x887F, 0xC600, 0xFF70, 0x0001, 0});
    if (listed() && !bootloader_) {
        if (collections != SimCollections::vendor_only)
            list.push_back({kGamePadPath, 0x887F, 0xC600, 0x0001, 0x0005, 0});
        if (collections != SimCollections::game_pad_only)
            list.push_back({kVendorPath, 0x887F, 0xC600, 0xFF00, 0x0001, 1});
    }
    return list;
}

Result<std::unique_ptr<device::HidDevice>> SimHandbrake::open_path(const std::string& path) {
    std::lock_guard lock(mutex_);
    settle();
    // Accepts just the paths enumerate() would list at this moment: the bootloader's path only in
    // the bootloader, the others only in the application and only if that collection is present.
    const bool on_bus = listed() && (bootloader_ ? path == kBootloaderPath
                                                 : (path == kVendorPath && collections != SimCollections::game_pad_only) ||
                                                       (path == kGamePadPath && collections != SimCollections::vendor_only));
    if (faults.open_fails || !on_bus) {
        record(SimLogEntry::Kind::open_failed, path);
        return Error(faults.open_fails ? "Permission denied" : "No such device");
    }
    record(SimLogEntry::Kind::open, path);
    auto handle = std::make_unique<Handle>(*this, generation_);
    // The state lives inside the heap-allocated Handle, so its address stays valid when the
    // unique_ptr is moved out.
    handles_.push_back(&handle->state());
    return std::unique_ptr<device::HidDevice>(std::move(handle));
}

void SimHandbrake::handle_close(OpenHandle& h) {
    std::lock_guard lock(mutex_);
    // Takes the pointer out before the state is destroyed; otherwise inject_input() would push
    // into a dead handle.
    std::erase(handles_, &h);
    record(SimLogEntry::Kind::close);
}

std::vector<std::uint8_t> SimHandbrake::frame(std::vector<std::uint8_t> reply) const {
    // The application puts report id 2 in front, which turns a 64-byte reply into 65 bytes; the
    // bootloader sends none. handle_write() and handle_read() repeat this condition to find the id
    // and the command, so the three must agree.
    if (faults.replies_without_report_id || bootloader_) return reply;
    reply.insert(reply.begin(), 2);
    return reply;
}

Result<std::size_t> SimHandbrake::handle_write(OpenHandle& h, std::span<const std::uint8_t> report) {
    // The wait comes before the lock, so other threads can reach the device while a slow write is
    // under way.
    clock_.wait_until(clock_.now() + faults.write_takes);
    std::lock_guard lock(mutex_);
    settle();
    const std::uint8_t cmd = report.size() > 1 ? report[1] : 0;
    if (before_write) before_write(cmd);
    // Counts writes made with power on: a value of 3 lets two through and cuts the third. The cut
    // command is never carried out, and its handle is lost even if power is back at once, because
    // the generation has changed.
    if (plugged_ && faults.power_cut_at_write > 0 && --faults.power_cut_at_write == 0) {
        record(SimLogEntry::Kind::power_cut, {}, report.empty() ? std::uint8_t{0} : report[0], cmd);
        plugged_ = false;
        ++generation_;
        if (faults.power_back == SimFaults::PowerBack::at_once) plug();
    }
    const bool gone = !plugged_ || h.generation != generation_;
    if (gone || faults.write_errors > 0) {
        // A write on a lost handle does not use up an injected error, which is kept for the next
        // write that reaches the device.
        if (!gone) --faults.write_errors;
        record(SimLogEntry::Kind::write_failed, {}, report.empty() ? std::uint8_t{0} : report[0], cmd);
        return Error(gone ? "No such device" : "Broken pipe");
    }
    // The report is laid out as id, command, payload; one of two bytes or fewer has an empty
    // payload.
    std::vector<std::uint8_t> payload(report.size() > 2 ? report.begin() + 2 : report.end(), report.end());
    record(SimLogEntry::Kind::write, {}, report[0], cmd, payload);
    h.awaiting = true;
    const MonoTime ready = clock_.now() + faults.latency;
    // The stale reply goes into the queue ahead of the real one, so the host reads it first. It is
    // made with an empty payload, with which the commands that set values change nothing.
    if (faults.stale_replies > 0) {
        --faults.stale_replies;
        h.queue.push_back({ready, frame(answer(faults.stale_command, {}))});
    }
    std::vector<std::uint8_t> reply = answer(cmd, payload);
    bool lost = false;
    // The number counts replies to this command: 2 delivers the first and loses the second, after
    // which the entry is gone. The command has already taken effect in answer(), so the host sees
    // silence although the settings changed.
    if (auto chosen = faults.lose_reply.find(cmd); chosen != faults.lose_reply.end() && --chosen->second <= 0) {
        faults.lose_reply.erase(chosen);
        lost = true;
    }
    // Not counted down for a reply that lose_reply already took, so the two faults add up.
    if (!lost && faults.drop_replies > 0) {
        --faults.drop_replies;
        lost = true;
    }
    if (lost) {
        after_reply(cmd);  // the device acts on the command even though its reply is lost
    } else {
        MonoTime at = ready;
        // Only the front of the queue is looked at by a read, so a late reply also holds back
        // whatever is queued behind it.
        if (faults.late_replies > 0) {
            --faults.late_replies;
            at += faults.late_by;
        }
        std::vector<std::uint8_t> framed = frame(std::move(reply));
        // Applies to the next given number of delivered replies to this command. The count goes
        // down even when replies carry no id and nothing can be replaced.
        if (auto wrong = faults.wrong_report_id.find(cmd); wrong != faults.wrong_report_id.end()) {
            if (--wrong->second <= 0) faults.wrong_report_id.erase(wrong);
            if (!faults.replies_without_report_id && !bootloader_) framed[0] = kWrongReportId;
        }
        h.queue.push_back({at, std::move(framed)});
    }
    return report.size();
}

Result<std::size_t> SimHandbrake::handle_read(OpenHandle& h, std::span<std::uint8_t> buffer, int timeout_ms) {
    std::unique_lock lock(mutex_);
    settle();
    // Read errors strike the reads that wait for a reply, not the drain before a write.
    if (!plugged_ || h.generation != generation_ || (faults.read_errors > 0 && h.awaiting)) {
        // Only a handle that is still valid uses up an injected error. The queue is left alone, so
        // the reply can still be read by a later call.
        if (plugged_ && h.generation == generation_) --faults.read_errors;
        record(SimLogEntry::Kind::read_failed);
        return Error(plugged_ && h.generation == generation_ ? "Input/output error" : "No such device");
    }
    const MonoTime start = clock_.now();
    // Waits for stalled_by whatever the timeout says and then reports nothing read. The reply
    // stays queued and awaiting stays set.
    if (faults.stalled_reads > 0 && h.awaiting && timeout_ms > 0) {
        --faults.stalled_reads;
        lock.unlock();
        clock_.wait_until(start + faults.stalled_by);
        return std::size_t{0};
    }
    // A negative timeout counts as 0 and does not block. With a timeout of 100 ms, a reply due in
    // 5 ms ends the wait after 5 ms, and one due in 300 ms gives 0 bytes after 100 ms.
    const MonoTime limit = start + milliseconds(std::max(timeout_ms, 0));
    const bool arrives = !h.queue.empty() && h.queue.front().ready_at <= limit;
    const MonoTime until = arrives ? std::max(start, h.queue.front().ready_at) : limit;
    // Released during the wait so that other threads can write, inject input or unplug. A report
    // that arrives meanwhile is left for the next read if none was due when this one started.
    lock.unlock();
    clock_.wait_until(until);
    lock.lock();
    // Another reader may have emptied the queue while the lock was free.
    if (!arrives || h.queue.empty()) return std::size_t{0};
    std::vector<std::uint8_t> bytes = std::move(h.queue.front().bytes);
    h.queue.pop_front();
    // Any delivered report ends the wait for a reply, injected input included.
    h.awaiting = false;
    // A buffer shorter than the report gets its beginning; the rest is dropped with the queue
    // entry.
    const std::size_t n = std::min(bytes.size(), buffer.size());
    std::copy_n(bytes.begin(), n, buffer.begin());
    // The device restarts (into its bootloader, or out of it) once its acceptance has gone out.
    const std::size_t cmd_at = faults.replies_without_report_id || bootloader_ ? 0 : 1;
    // Uses the full report, not the copied part, so a small buffer does not hide the command. A
    // report too short to hold one triggers nothing.
    if (bytes.size() > cmd_at) after_reply(bytes[cmd_at]);
    return n;
}

// ---------------------------------------------------------------------------------------------
// Plugging and the log

void SimHandbrake::switch_unit() {
    // Swaps the identity and the stored settings, so calling it twice brings the first unit back,
    // less its unsaved settings. The bootloader's slots are not swapped, and open handles fail
    // from here on.
    std::lock_guard lock(mutex_);
    std::swap(identity, other_identity);
    std::swap(saved, other_saved);
    live = saved;
    ++generation_;
}

void SimHandbrake::unplug() {
    std::lock_guard lock(mutex_);
    plugged_ = false;
    ++generation_;
}

void SimHandbrake::plug() {
    std::lock_guard lock(mutex_);
    // Coming from power-off or from the bootloader, the application starts with the stored
    // settings, so unsaved changes are lost. For a running application plug() only starts a new
    // generation and keeps live.
    if (!plugged_ || bootloader_) live = saved;
    const bool was_off = !plugged_;
    // Has to come before restart_application(), which copies the slot's version back into identity
    // and would overwrite a version the test had set there.
    if (!bootloader_) keep_running_state();
    plugged_ = true;
    if (was_off || bootloader_) {
        restart_application();
        listed_from_ = clock_.now();
    }
    ++generation_;
}

bool SimHandbrake::plugged() const {
    std::lock_guard lock(mutex_);
    return plugged_;
}

bool SimHandbrake::in_bootloader() const {
    std::lock_guard lock(mutex_);
    return bootloader_;
}

// A device that is plugged in can still be invisible: while a trial image does not run, and until
// listed_from_ after a restart.
bool SimHandbrake::listed() const {
    std::lock_guard lock(mutex_);
    return plugged_ && !(image_down_ && !bootloader_) && clock_.now() >= listed_from_;
}

// Reaches all open handles, stale ones included, and takes its place behind replies already
// queued. The bytes go out as given, without frame(), so the test supplies any report id itself.
void SimHandbrake::inject_input(std::vector<std::uint8_t> report_bytes) {
    std::lock_guard lock(mutex_);
    for (OpenHandle* h : handles_) h->queue.push_back({clock_.now(), report_bytes});
}

void SimHandbrake::record(SimLogEntry::Kind kind, std::string path, std::uint8_t report_id, std::uint8_t command,
                          std::vector<std::uint8_t> payload) {
    SimLogEntry entry{kind, clock_.now(), std::move(path), report_id, command, std::move(payload)};
    // The sink gets each entry even when keep_log is off, and it runs before the entry is moved
    // into the log. It is called with mutex_ held by the caller.
    if (log_sink) log_sink(entry);
    if (keep_log) log_.push_back(std::move(entry));
}

std::vector<SimLogEntry> SimHandbrake::log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

void SimHandbrake::clear_log() {
    std::lock_guard lock(mutex_);
    log_.clear();
}

std::vector<std::uint8_t> SimHandbrake::commands_written() const {
    std::lock_guard lock(mutex_);
    std::vector<std::uint8_t> out;
    for (const SimLogEntry& e : log_)
        if (e.kind == SimLogEntry::Kind::write) out.push_back(e.command);
    return out;
}

int SimHandbrake::count(SimLogEntry::Kind kind) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(log_.begin(), log_.end(), [&](const SimLogEntry& e) { return e.kind == kind; }));
}

// ---------------------------------------------------------------------------------------------
// The application interface

namespace {

// Lays out a 64-byte reply: command, payload length, then values with the high byte first, so
// u16(0x1234) writes 0x12, 0x34. Writing starts at index 2 and leaves room for 62 payload bytes,
// which a layout must not exceed.
struct ReplyBuilder {
    std::vector<std::uint8_t> b = std::vector<std::uint8_t>(64, 0);
    std::size_t at = 2;
    void u8(std::uint8_t v) { b[at++] = v; }
    void u16(std::uint16_t v) {
        u8(static_cast<std::uint8_t>(v >> 8));
        u8(static_cast<std::uint8_t>(v));
    }
    void u32(std::uint32_t v) {
        u16(static_cast<std::uint16_t>(v >> 16));
        u16(static_cast<std::uint16_t>(v));
    }
    void text(const std::string& s, std::size_t width) {
        // Cuts or pads with zeros to exactly width bytes, which keeps the fields after it at fixed
        // offsets.
        for (std::size_t i = 0; i < width; ++i) u8(i < s.size() ? static_cast<std::uint8_t>(s[i]) : 0);
    }
};

// Reads the high byte first. A value that is not wholly inside the payload reads as 0, so handlers
// check the size where 0 would be taken for real data.
std::uint16_t u16_in(std::span<const std::uint8_t> p, std::size_t i) {
    return i + 1 < p.size() ? static_cast<std::uint16_t>((p[i] << 8) | p[i + 1]) : 0;
}

// Maps 0..1 to 0..65535 with rounding: 0.5 gives 32767.5 and so 32768. Values outside the range
// are clamped first.
std::uint16_t to_axis(double fraction) {
    return static_cast<std::uint16_t>(std::lround(std::clamp(fraction, 0.0, 1.0) * 65535.0));
}

// Interpolates linearly between neighbouring points and expects them in rising order of input.
// With input 0 at output 0 and input 20000 at output 32768, an input of 10000 gives 16384. Fewer
// than two points pass the input through, and an input past the last point gets the last output.
std::uint16_t through_curve(const std::vector<SimCurvePoint>& curve, std::uint16_t input) {
    if (curve.size() < 2) return input;
    for (std::size_t i = 1; i < curve.size(); ++i) {
        const SimCurvePoint& a = curve[i - 1];
        const SimCurvePoint& c = curve[i];
        if (input <= c.input) {
            // Two points with the same input would divide by zero below.
            if (c.input == a.input) return c.output;
            const double t = double(input - a.input) / double(c.input - a.input);
            return static_cast<std::uint16_t>(std::lround(a.output + t * (double(c.output) - a.output)));
        }
    }
    return curve.back().output;
}

}  // namespace

double SimHandbrake::lever_now() const {
    // A script, when set, takes the place of the fixed lever value and is asked again at each
    // call, so one reply can see time-dependent values.
    return std::clamp(lever_script ? lever_script(clock_.now()) : lever, 0.0, 1.0);
}

std::vector<std::uint8_t> SimHandbrake::answer(std::uint8_t cmd, std::span<const std::uint8_t> p) {
    std::lock_guard lock(mutex_);
    ReplyBuilder r;
    r.b[0] = cmd;
    std::uint8_t length = 0;
    // A reference, not a copy: the commands below write to live and then answer from s, so the
    // host reads back the values as stored after clamping.
    const SimSettings& s = live;
    auto mode_layout = [&] {
        const bool active = s.output_mode == 1 && to_axis(lever_now()) >= s.threshold;
        r.u8(s.output_mode);
        r.u16(s.threshold);
        r.u8(active);
        r.u8(s.persistent);
        r.u8(0);
        r.u8(s.inverted);
        length = 7;
    };
    auto calibration_layout = [&](std::uint8_t success) {
        r.u8(success);
        r.u8(s.calibration_valid);
        r.u16(s.rest_angle);
        r.u16(s.pulled_angle);
        r.u16(s.deadzone);
        r.u8(s.filter);
        r.u16(to_axis(lever_now()));
        length = 11;
    };
    // The bootloader shares the command byte but not the command set, so nothing below is reached
    // while it runs.
    if (bootloader_) return bootloader_answer(cmd, p);
    switch (cmd) {
    case 0x01: {
        const double f = lever_now();
        const double span = double(s.pulled_angle) - double(s.rest_angle);
        // The lever becomes a whole 12-bit angle first, and the axis is worked out from that
        // angle, steps and all. With rest 1000, pulled 3000 and the lever at 0.5 the angle is 2000
        // and linear is 32768.
        const auto angle = static_cast<std::uint16_t>(std::lround(s.rest_angle + f * span)) & 0x0FFF;
        // Without a valid calibration, or with a span that is not positive, the axis rests at 0;
        // inversion then turns that into full.
        double linear_fraction = s.calibration_valid && span > 0 ? (angle - double(s.rest_angle)) / span : 0.0;
        if (s.inverted) linear_fraction = 1.0 - linear_fraction;
        const std::uint16_t linear = to_axis(linear_fraction);
        // Takes the dead zone off and stretches the remainder over the full range, so the output
        // starts from 0 without a jump. With a dead zone of 3277, linear 32768 becomes 29491 /
        // 62258 of 65535, which is 31043.
        const std::uint16_t shaped =
            linear <= s.deadzone ? 0 : to_axis(double(linear - s.deadzone) / double(65535 - s.deadzone));
        const bool active = s.output_mode == 1 && linear >= s.threshold;
        // In output mode 1 the axis is either 0 or 65535, decided by linear against the threshold;
        // dead zone and curve count only in the other mode.
        const std::uint16_t output = s.output_mode == 1 ? (active ? 65535 : 0) : through_curve(s.curve, shaped);
        // Fills the four bits above the 12-bit angle: nibble 0xA with angle 2000 (0x7D0) sends
        // 0xA7D0. A host has to mask them off to get the angle.
        const std::uint16_t noise = static_cast<std::uint16_t>((angle_high_nibble & 0x0F) << 12);
        r.u16(noise | angle);
        r.u16(noise | angle);
        r.u16(output);
        r.u8(sensor_ready);
        r.u8(sensor_status);
        r.u16(linear);
        r.u16(linear);
        // The short temperature fields can be set apart from the later ones; without such a value
        // both places send the same reading.
        r.u16(static_cast<std::uint16_t>(short_sensor_temperature.value_or(sensor_temperature)));
        r.u16(static_cast<std::uint16_t>(short_mcu_temperature.value_or(mcu_temperature)));
        r.u8(s.output_mode);
        r.u8(active);
        r.u16(s.threshold);
        r.u8(s.persistent);
        r.u8(0);
        r.u8(s.inverted);
        r.u8(0);
        r.u16(static_cast<std::uint16_t>(sensor_temperature));
        r.u16(static_cast<std::uint16_t>(mcu_temperature));
        length = 28;
        break;
    }
    case 0x04:
        // With fewer than three bytes this only reads. Values too large are capped, not refused:
        // filter 9 and dead zone 30000 are stored and answered as 4 and 19661.
        if (p.size() >= 3) {
            live.filter = std::min<std::uint8_t>(p[0], 4);
            live.deadzone = std::min<std::uint16_t>(u16_in(p, 1), 19661);
        }
        r.u8(s.filter);
        r.u16(s.deadzone);
        length = 3;
        break;
    case 0x08:
        saved = live;
        r.u8(1);
        length = 1;
        break;
    case 0x10:
        for (std::uint8_t v : identity.firmware) r.u8(v);
        length = 3;
        break;
    case 0x11:
        r.u8(identity.identity_valid);
        // Sent separately from the text, so a test can make the stated length disagree with the
        // 24-byte field.
        r.u8(identity.serial_length);
        r.text(identity.serial, 24);
        r.text(identity.uid, 24);
        r.u16(identity.hardware_revision);
        length = 52;
        break;
    case 0x12:
        r.u8(usage.status);
        r.u8(usage.schema);
        for (std::uint32_t v : usage.counters) r.u32(v);
        length = 46;
        break;
    case 0x13: {
        const std::size_t n = std::min<std::size_t>(identity.claim_key.size(), 48);
        r.u8(n > 0);
        r.u8(static_cast<std::uint8_t>(n));
        r.text(identity.claim_key, n);
        length = static_cast<std::uint8_t>(2 + n);
        break;
    }
    case 0x44:
        calibration_layout(1);
        break;
    case 0x45: {
        const std::uint16_t rest = u16_in(p, 0), pulled = u16_in(p, 2);
        // All or nothing: rest 1000 with pulled 5000 is refused because 5000 exceeds 4095, and the
        // answer carries success 0 with the old calibration. A dead zone that is too large is
        // capped instead.
        const bool good = p.size() >= 7 && rest < pulled && pulled <= 4095 && p[6] <= 4;
        if (good) {
            live.rest_angle = rest;
            live.pulled_angle = pulled;
            live.deadzone = std::min<std::uint16_t>(u16_in(p, 4), 19661);
            live.filter = p[6];
            live.calibration_valid = true;
        }
        calibration_layout(good);
        break;
    }
    case 0x46: {
        const std::size_t count = p.empty() ? 0 : p[0];
        // Each point takes four bytes after the count, so three points need 13. A refused curve
        // leaves the old one in place, and the count is echoed either way.
        const bool good = count >= 2 && count <= 8 && p.size() >= 1 + 4 * count;
        if (good) {
            live.curve.clear();
            for (std::size_t i = 0; i < count; ++i)
                live.curve.push_back({u16_in(p, 1 + 4 * i), u16_in(p, 3 + 4 * i)});
        }
        r.u8(good);
        r.u8(static_cast<std::uint8_t>(count));
        length = 2;
        break;
    }
    case 0x47:
        r.u8(1);
        r.u8(static_cast<std::uint8_t>(s.curve.size()));
        for (const SimCurvePoint& point : s.curve) {
            // The output goes out before the input for each point.
            r.u16(point.output);
            r.u16(point.input);
        }
        length = static_cast<std::uint8_t>(2 + 4 * s.curve.size());
        break;
    case 0x48:
        // A shorter payload changes nothing and only reports the mode. In the flags, 1 is the one
        // value that counts as on.
        if (p.size() >= 5) {
            live.output_mode = p[0] == 1;
            live.threshold = u16_in(p, 1);
            live.persistent = p[3] == 1;
            live.inverted = p[4] == 1;
        }
        mode_layout();
        break;
    case 0x49:
        mode_layout();
        break;
    case 0x50:
        r.u8(slots.status);
        r.u8(slots.ab_supported);
        r.u8(slots.active_slot);
        r.u8(slots.scheme);
        r.u16(0);
        r.u16(slots.limit);
        length = 8;
        break;
    case 0x51:
        r.u8(1);
        length = 1;
        break;
    default:
        // Commands the firmware does not know answer an empty report, as older firmware does.
        break;
    }
    r.b[1] = length;
    // Changes just the stated length, while reply_length cuts the report itself. The order
    // matters: a reply cut to one byte has no b[1] left to write.
    if (auto it = payload_length.find(cmd); it != payload_length.end()) r.b[1] = it->second;
    if (auto it = reply_length.find(cmd); it != reply_length.end()) r.b.resize(std::clamp<std::size_t>(it->second, 1, 64));
    // A hand-over the host cannot read as accepted (cut short) is one the device did not make.
    if (cmd == 0x51) enter_bootloader_after_reply_ = r.b.size() >= 3 && r.b[2] == 1;
    return r.b;
}

// ---------------------------------------------------------------------------------------------
// The bootloader and the A/B slots

namespace {

// High byte first, like the rest of the protocol; a value not wholly inside the payload reads as
// 0.
std::uint32_t u32_in(std::span<const std::uint8_t> p, std::size_t i) {
    return i + 3 < p.size() ? (std::uint32_t{p[i]} << 24) | (std::uint32_t{p[i + 1]} << 16) |
                                  (std::uint32_t{p[i + 2]} << 8) | p[i + 3]
                            : 0;
}

// The common reflected CRC-32 with inverted start and end values; the text "123456789" gives
// 0xCBF43926.
std::uint32_t sim_crc32(std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        crc ^= c;
        // 0u minus the low bit is all ones or zero, so the polynomial is applied only when the bit
        // shifted out was 1.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Firmware images store the low byte first, unlike the protocol: bytes 0x34, 0x12 give 0x1234. The
// caller must make sure that i + width lies within the text.
std::uint32_t le_at(const std::string& b, std::size_t i, int width) {
    std::uint32_t v = 0;
    for (int k = width - 1; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(b[i + k]);
    return v;
}

// Version, security version and key id from the 64-byte descriptor 128 bytes before the end.
void read_descriptor(SimSlotImage& image) {
    const std::string& b = image.bytes;
    if (b.size() < 128) return;
    // An image of 1000 bytes has its descriptor at 872, with the key id at 910, the security
    // version at 912 and the three version numbers from 916. Only the low byte of each version
    // number is kept.
    const std::size_t d = b.size() - 128;
    image.key_id = static_cast<std::uint16_t>(le_at(b, d + 38, 2));
    image.security_version = le_at(b, d + 40, 4);
    for (int i = 0; i < 3; ++i) image.firmware[i] = static_cast<std::uint8_t>(le_at(b, d + 44 + 2 * i, 2));
}

}  // namespace

// slots.active_slot is the slot now running, bootloader.active_slot the one a normal start picks;
// they differ during a trial. Copying the version makes command 0x10 answer for the image that
// runs.
void SimHandbrake::run_slot(std::uint8_t slot) {
    if (slot != 1 && slot != 2) return;
    slots.active_slot = slot;
    std::copy_n(bootloader.slot(slot).firmware, 3, identity.firmware);
}

void SimHandbrake::after_reply(std::uint8_t cmd) {
    // The flags are cleared before the restart, so an accepted command acts once, however many
    // later reports carry the same byte. The callback runs with mutex_ held.
    if (cmd == 0x51 && enter_bootloader_after_reply_) {
        enter_bootloader_after_reply_ = false;
        enter_bootloader();
        if (on_enter_bootloader) on_enter_bootloader();
    } else if (cmd == 0xA5 && restart_after_reply_) {
        restart_after_reply_ = false;
        restart_application();
        // Set after restart_application() so that the device stays unlisted for restart_takes,
        // even though its new state is already in place.
        listed_from_ = clock_.now() + bootloader.restart_takes;
        ++generation_;
    }
}

void SimHandbrake::keep_running_state() {
    // What a test set on the running application (version, slot) is what its slot holds.
    if (slots.active_slot != 1 && slots.active_slot != 2) return;
    // During a trial only the version is copied; bootloader.active_slot must keep naming the slot
    // to fall back to.
    std::copy_n(identity.firmware, 3, bootloader.slot(slots.active_slot).firmware);
    if (bootloader.trial_state == 0) bootloader.active_slot = slots.active_slot;
}

void SimHandbrake::enter_bootloader() {
    // A trial image that got this far runs, which is what the bootloader waits for before it
    // confirms the slot.
    keep_running_state();
    // Confirming makes the running slot the normal one. If confirms_trial is off, the trial stays
    // open and the next start goes back to the old slot.
    if (bootloader.trial_state != 0 && bootloader.confirms_trial) {
        bootloader.active_slot = slots.active_slot;
        bootloader.trial_state = 0;
        trial_from_ = 0;
    }
    bootloader_ = true;
    listed_from_ = clock_.now() + bootloader.enumerates_after;
    // Zero means no slot, so an update has to begin again with 0xA1 after each entry into the
    // bootloader.
    prepared_slot_ = verified_slot_ = 0;
    ++generation_;
}

void SimHandbrake::restart_application() {
    bootloader_ = false;
    image_down_ = false;
    revert_at_.reset();
    // Checked before the pending slot, so a trial left unconfirmed is ended first and a slot made
    // pending meanwhile waits for the start after that.
    if (bootloader.trial_state != 0) {
        // A trial that was not confirmed ends with the next start.
        bootloader.trial_state = 0;
        trial_from_ = 0;
        run_slot(bootloader.active_slot);
    } else if (bootloader.pending_slot == 1 || bootloader.pending_slot == 2) {
        // With slot 1 active and slot 2 pending, slot 2 runs on trial while 1 stays active.
        // Clearing pending_slot makes this a single attempt: another start without confirmation
        // runs slot 1 again.
        trial_from_ = bootloader.active_slot;
        bootloader.trial_state = 1;
        run_slot(bootloader.pending_slot);
        bootloader.pending_slot = 0;
        // The image is counted as started but never shows on the bus; settle() brings the old slot
        // back once revert_after has passed.
        if (!bootloader.new_image_runs) {
            image_down_ = true;
            revert_at_ = clock_.now() + bootloader.revert_after;
        }
    } else {
        run_slot(bootloader.active_slot);
    }
}

// No timer runs the revert, so enumerate, open, write and read call this before they look at the
// device. It does nothing until the time has come.
void SimHandbrake::settle() {
    if (!revert_at_ || clock_.now() < *revert_at_) return;
    // Uses the time at which the revert was due, not the present: the device has been back since
    // then, however late someone looks.
    listed_from_ = *revert_at_;
    revert_at_.reset();
    image_down_ = false;
    bootloader.trial_state = 0;
    trial_from_ = 0;
    run_slot(bootloader.active_slot);
    ++generation_;
}

std::vector<std::uint8_t> SimHandbrake::bootloader_answer(std::uint8_t cmd, std::span<const std::uint8_t> p) {
    ReplyBuilder r;
    r.b[0] = cmd;
    SimBootloader& bl = bootloader;
    // Writes a zero and then the code twice. Where the reply's length is 2, the second copy lies
    // past the counted payload.
    const auto refuse = [&](std::uint8_t code) {
        r.u8(0);
        r.u8(code);
        r.u8(code);
    };
    std::uint8_t length = 0;
    switch (cmd) {
    case 0xA0: {
        for (std::uint8_t v : bl.version) r.u8(v);
        r.u8(3);
        // Equal to the payload length set below; a field added to this layout changes both.
        r.u16(56);
        for (std::uint32_t v : {0x08000000u, 0x00008000u, 0x08008000u, 0x0000A000u, 0x08012000u, 0x0000A000u,
                                0x0801D000u})
            r.u32(v);
        r.u8(bl.active_slot);
        r.u8(bl.pending_slot);
        r.u8(bl.trial_state);
        r.u8(3);
        r.u32(bl.anti_rollback_floor);
        r.u32(bl.slot_a.security_version);
        r.u32(bl.slot_b.security_version);
        r.u16(bl.slot_a.key_id);
        r.u16(bl.slot_b.key_id);
        r.u16(bl.key_id_threshold);
        length = 56;
        break;
    }
    case 0xA1: {
        const std::uint8_t slot = p.empty() ? 0 : p[0];
        const std::uint32_t size = u32_in(p, 1);
        length = 3;
        // The checks run in this order, so the first that fails picks the code: slot 3 gives 1,
        // the active slot 2, and a size of 0 or above 0xA000 gives 3.
        if (slot != 1 && slot != 2) refuse(1);
        else if (slot == bl.active_slot) refuse(2);
        else if (size == 0 || size > 0xA000) refuse(3);
        else {
            // The old image is gone from here on. pending_slot and verified_slot_ are cleared with
            // it, so a restart during the transfer starts the active slot and not a half-written
            // one.
            bl.slot(slot) = SimSlotImage{std::string(size, '\xFF'), false, {0, 0, 0}, 0, 0};
            bl.pending_slot = 0;
            prepared_slot_ = slot;
            prepared_length_ = size;
            verified_slot_ = 0;
            r.u8(1);
        }
        break;
    }
    case 0xA2: {
        const std::uint8_t slot = p.empty() ? 0 : p[0];
        const std::uint32_t offset = u32_in(p, 1);
        const std::size_t count = p.size() > 5 ? p[5] : 0;
        length = 2;
        // The sum is made in 64 bits because it could wrap in 32: offset 0xFFFFFFF0 plus 32 would
        // become 16 and pass. At most 56 data bytes follow the six header bytes.
        if (slot == 0 || slot != prepared_slot_ || count == 0 || count > 56 || p.size() < 6 + count ||
            std::uint64_t{offset} + count > prepared_length_) {
            refuse(1);
        } else {
            std::copy_n(p.begin() + 6, count, bl.slot(slot).bytes.begin() + offset);
            r.u8(1);
        }
        break;
    }
    case 0xA3: {
        const std::uint8_t slot = p.empty() ? 0 : p[0];
        const std::uint32_t crc = u32_in(p, 5);
        // Slot 0 is excluded because prepared_slot_ is also 0 when nothing is prepared, and an
        // empty payload would match it. The checksum found is sent back even when the check fails.
        const std::uint32_t actual = slot == prepared_slot_ && slot != 0 ? sim_crc32(bl.slot(slot).bytes) : 0;
        const bool good = slot != 0 && slot == prepared_slot_ && u32_in(p, 1) == prepared_length_ && actual == crc;
        if (good) {
            verified_slot_ = slot;
            bl.slot(slot).verified = true;
            // Fills in the version from the image itself, which run_slot() later copies into
            // identity.
            read_descriptor(bl.slot(slot));
        }
        r.u8(good);
        r.u32(actual);
        length = 5;
        break;
    }
    case 0xA4:
        length = 2;
        if (verified_slot_ == 0) refuse(1);
        else {
            // Only marks the slot; it is started by the next restart.
            bl.pending_slot = verified_slot_;
            r.u8(1);
            r.u8(bl.pending_slot);
        }
        break;
    case 0xA5:
        r.u8(1);
        length = 1;
        // The restart waits for after_reply(), so the host can still read this answer on its open
        // handle.
        restart_after_reply_ = true;
        break;
    default:
        break;
    }
    r.b[1] = length;
    // Runs before the length overrides, so it sees the full 64 bytes unless it resizes them
    // itself, and a configured length still wins over its edits.
    if (bl.edit_reply) bl.edit_reply(cmd, r.b);
    if (auto it = payload_length.find(cmd); it != payload_length.end()) r.b[1] = it->second;
    if (auto it = reply_length.find(cmd); it != reply_length.end()) r.b.resize(std::clamp<std::size_t>(it->second, 1, 64));
    return r.b;
}

// ---------------------------------------------------------------------------------------------
// The state a device keeps while the host program ends and starts again

namespace {

// The image is kept as base64 because raw bytes are not valid JSON text. firmware is a vector, so
// its count has to be checked when it is read back.
struct SavedImage {
    std::string bytes;  // base64
    bool verified = true;
    std::vector<std::uint8_t> firmware;
    std::uint32_t security_version = 0;
    std::uint16_t key_id = 0;
};

// These names are the stored format; renaming one breaks reading states saved under the same
// schema version.
inline auto json_record(json::For<SavedImage>) {
    using R = SavedImage;
    return json::record<R>("SavedImage", json::field("bytes", &R::bytes), json::field("verified", &R::verified),
                           json::field("firmware", &R::firmware),
                           json::field("securityVersion", &R::security_version), json::field("keyId", &R::key_id));
}

// Holds the slots, the progress of an update and the version now running. Settings, calibration,
// curve, faults and log are not part of it, so a restored simulator keeps its own.
struct SavedDevice {
    std::string schema_version = "velko-test-handbrake-state/v1";
    bool plugged = true;
    std::string mode;  // "application" or "bootloader"
    std::uint8_t running_slot = 0;
    std::vector<std::uint8_t> firmware;
    bool image_down = false;
    std::uint8_t active_slot = 0;
    std::uint8_t pending_slot = 0;
    std::uint8_t trial_state = 0;
    std::uint8_t trial_from = 0;
    std::uint8_t prepared_slot = 0;
    std::uint32_t prepared_length = 0;
    std::uint8_t verified_slot = 0;
    // Both flags mean that a reply was still unread when the state was saved.
    bool entering_bootloader = false;  // an accepted 0x51 went out
    bool restarting = false;           // an 0xA5 went out
    SavedImage slot_a;
    SavedImage slot_b;
};

inline auto json_record(json::For<SavedDevice>) {
    using R = SavedDevice;
    return json::record<R>(
        "SavedDevice", json::field("schemaVersion", &R::schema_version), json::field("plugged", &R::plugged),
        json::field("mode", &R::mode), json::field("runningSlot", &R::running_slot),
        json::field("firmware", &R::firmware), json::field("imageDown", &R::image_down),
        json::field("activeSlot", &R::active_slot), json::field("pendingSlot", &R::pending_slot),
        json::field("trialState", &R::trial_state), json::field("trialFrom", &R::trial_from),
        json::field("preparedSlot", &R::prepared_slot), json::field("preparedLength", &R::prepared_length),
        json::field("verifiedSlot", &R::verified_slot), json::field("enteringBootloader", &R::entering_bootloader),
        json::field("restarting", &R::restarting), json::field("slotA", &R::slot_a), json::field("slotB", &R::slot_b));
}

SavedImage save_image(const SimSlotImage& image) {
    return {base64_encode(image.bytes), image.verified, {image.firmware, image.firmware + 3}, image.security_version,
            image.key_id};
}

Result<void> restore_image(const SavedImage& saved, SimSlotImage& image) {
    // Decoding and the count check come before the first change, so a refused image leaves this
    // slot as it was.
    VELKO_TRY(std::vector<std::uint8_t> bytes, base64_decode(saved.bytes));
    if (saved.firmware.size() != 3) return Error("a slot's firmware is not three numbers");
    image.bytes.assign(bytes.begin(), bytes.end());
    image.verified = saved.verified;
    std::copy_n(saved.firmware.begin(), 3, image.firmware);
    image.security_version = saved.security_version;
    image.key_id = saved.key_id;
    return {};
}

}  // namespace

std::string SimHandbrake::device_state() const {
    std::lock_guard lock(mutex_);
    SavedDevice d;
    d.plugged = plugged_;
    d.mode = bootloader_ ? "bootloader" : "application";
    d.running_slot = slots.active_slot;
    d.firmware.assign(identity.firmware, identity.firmware + 3);
    d.image_down = image_down_;
    d.active_slot = bootloader.active_slot;
    d.pending_slot = bootloader.pending_slot;
    d.trial_state = bootloader.trial_state;
    // prepared and verified slots are saved as well, so a host started anew can go on with an
    // update in the bootloader.
    d.trial_from = trial_from_;
    d.prepared_slot = prepared_slot_;
    d.prepared_length = prepared_length_;
    d.verified_slot = verified_slot_;
    d.entering_bootloader = enter_bootloader_after_reply_;
    d.restarting = restart_after_reply_;
    d.slot_a = save_image(bootloader.slot_a);
    d.slot_b = save_image(bootloader.slot_b);
    return json::to_compact(d);
}

Result<void> SimHandbrake::restore_device_state(std::string_view text) {
    VELKO_TRY(SavedDevice d, json::parse<SavedDevice>(text));
    // The schema, the mode and the version count are checked before the device is touched.
    if (d.schema_version != "velko-test-handbrake-state/v1") return Error("unknown state schema " + d.schema_version);
    if (d.mode != "application" && d.mode != "bootloader") return Error("unknown mode " + d.mode);
    if (d.firmware.size() != 3) return Error("the firmware is not three numbers");
    std::lock_guard lock(mutex_);
    VELKO_TRY_VOID(restore_image(d.slot_a, bootloader.slot_a));
    VELKO_TRY_VOID(restore_image(d.slot_b, bootloader.slot_b));
    plugged_ = d.plugged;
    bootloader_ = d.mode == "bootloader";
    slots.active_slot = d.running_slot;
    std::copy_n(d.firmware.begin(), 3, identity.firmware);
    image_down_ = d.image_down;
    bootloader.active_slot = d.active_slot;
    bootloader.pending_slot = d.pending_slot;
    bootloader.trial_state = d.trial_state;
    trial_from_ = d.trial_from;
    prepared_slot_ = d.prepared_slot;
    prepared_length_ = d.prepared_length;
    verified_slot_ = d.verified_slot;
    // The host that saw the device last is gone, and the time since is longer than any re-enumeration.
    listed_from_ = clock_.now();
    // A trial image that was down has had its time, so the revert is made due now and the settle()
    // below carries it out.
    if (image_down_) revert_at_ = clock_.now();
    settle();
    // Read from d afterwards: the host that should have read the reply is gone, so the restart it
    // was waiting for happens here without a read.
    enter_bootloader_after_reply_ = restart_after_reply_ = false;
    if (d.entering_bootloader) enter_bootloader();
    if (d.restarting) restart_application();
    // Set again because enter_bootloader() may have moved it ahead by enumerates_after; the device
    // has to be visible to the first search.
    listed_from_ = clock_.now();
    // Handles opened before the restore belong to the former state and must fail.
    ++generation_;
    return {};
}

}  // namespace velko::testing
