// hidapi's entry points on the simulated handbrake, built as a shared library for LD_PRELOAD, so a
// real program binary talks to the simulator instead of /dev/hidraw. Only this library reads
// VELKO_TEST_HANDBRAKE_SCENARIO (the scenario file, see README.md); without it the device is the
// default one, plugged in. Time is real.
#include "core/hex.h"
#include "core/json.h"
#include "support/sim_handbrake.h"

#include <hidapi/hidapi.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using velko::testing::SimCollections;
using velko::testing::SimHandbrake;
using velko::testing::SimLogEntry;
namespace json = velko::json;

// Completes the type that hidapi.h leaves opaque to the program. hid_open_path allocates it,
// hid_close deletes it, and the simulated device goes with it. `error` keeps the last failed read
// or write of this handle; a later success does not clear it.
struct hid_device_ {
    std::unique_ptr<velko::device::HidDevice> device;
    std::wstring error;
};

namespace {

// Guards start(), which runs on the first call of sim(), from whichever entry point gets there
// first. g_sim is null until then, so helpers that use g_sim directly must run after sim() or
// inside start().
std::once_flag g_once;
SimHandbrake* g_sim = nullptr;
// Once this is set, hid_init fails on every call. hid_enumerate and hid_open_path go through
// hid_init, so a program with a refused scenario gets no handle at all.
std::string g_scenario_error;
// Holds errors of calls that have no handle to store them in: init, enumerate and open.
// hid_error(nullptr) returns it.
std::wstring g_error;
std::mutex g_log_mutex;
std::FILE* g_log = nullptr;
// Zero point of the `atMs` values in the log and of the times in the unplug schedule.
velko::testing::MonoTime g_origin;

// Makes one wide character of each byte, so ASCII messages come through unchanged.
std::wstring widen(std::string_view text) { return std::wstring(text.begin(), text.end()); }

const char* kind_name(SimLogEntry::Kind kind) {
    switch (kind) {
    case SimLogEntry::Kind::enumerate: return "enumerate";
    case SimLogEntry::Kind::open: return "open";
    case SimLogEntry::Kind::open_failed: return "open_failed";
    case SimLogEntry::Kind::write: return "write";
    case SimLogEntry::Kind::write_failed: return "write_failed";
    case SimLogEntry::Kind::read_failed: return "read_failed";
    case SimLogEntry::Kind::close: return "close";
    case SimLogEntry::Kind::power_cut: return "power_cut";
    }
    // Reached only by a value that has no case above; the log line then still has a kind.
    return "?";
}

// Scenario readers: a key that is present must have the right kind, else the scenario is refused.
struct ScenarioReader {
    std::string error;
    // True only when the key is there and is a number. An absent key also gives false but records
    // no error, so a caller that requires the key has to fail by itself.
    bool number(const json::Value& object, std::string_view key, double& out) {
        const json::Value* v = object.find(key);
        if (v == nullptr) return false;
        if (!v->is_number()) return fail(key);
        out = v->as_number().as_double();
        return true;
    }
    template <class I>
    void integer(const json::Value& object, std::string_view key, I& out) {
        // The value passes through double and the cast drops the fraction, so 2.9 becomes 2. When
        // the key is absent `out` stays untouched, which is how the simulator's defaults survive.
        double d = 0;
        if (number(object, key, d)) out = static_cast<I>(d);
    }
    void boolean(const json::Value& object, std::string_view key, bool& out) {
        const json::Value* v = object.find(key);
        if (v == nullptr) return;
        if (!v->is_bool()) {
            fail(key);
            return;
        }
        out = v->as_bool();
    }
    void text(const json::Value& object, std::string_view key, std::string& out) {
        const json::Value* v = object.find(key);
        if (v == nullptr) return;
        if (!v->is_string()) {
            fail(key);
            return;
        }
        out = v->as_string();
    }
    // Reads an object whose member names are command numbers. Base 0 lets strtoul take "0x10" and
    // "16" as the same command, while "010" is octal and means 8. The cast keeps the low eight
    // bits. Entries read before a bad one stay in the map, but the recorded error refuses the
    // scenario anyway.
    template <class I>
    void per_command(const json::Value& object, std::string_view key, std::map<std::uint8_t, I>& out) {
        const json::Value* v = object.find(key);
        if (v == nullptr) return;
        if (!v->is_object()) {
            fail(key);
            return;
        }
        for (const json::Member& m : v->as_object()) {
            if (!m.value.is_number()) {
                fail(key);
                return;
            }
            out[static_cast<std::uint8_t>(std::strtoul(m.key.c_str(), nullptr, 0))] =
                static_cast<I>(m.value.as_number().as_double());
        }
    }
    bool fail(std::string_view key) {
        // Only the first error is kept, so a general complaint made afterwards does not hide the
        // precise one. The false result lets number() return this call directly.
        if (error.empty()) error = "scenario key `" + std::string(key) + "` has the wrong kind";
        return false;
    }
};

double ms_since_start() {
    return std::chrono::duration<double, std::milli>(g_sim->clock().now() - g_origin).count();
}

// The default of -1 leaves the command field out; command bytes run from 0 to 255, so it cannot
// clash with a real one. Without a log file the call does nothing.
void log_line(const char* kind, int command = -1) {
    if (g_log == nullptr) return;
    std::lock_guard lock(g_log_mutex);
    if (command < 0)
        std::fprintf(g_log, "{\"kind\":\"%s\",\"atMs\":%.3f}\n", kind, ms_since_start());
    else
        std::fprintf(g_log, "{\"kind\":\"%s\",\"atMs\":%.3f,\"command\":%d}\n", kind, ms_since_start(), command);
    // Flushed after each line, so a test can follow the log while the program runs, and a killed
    // program loses no finished line.
    std::fflush(g_log);
}

// Faults of a running program: the cable pulled out at chosen times or while a control file exists,
// replies with a wrong report id, and the reply of one chosen command lost.
struct Unplug {
    double at_ms = 0;
    double for_ms = 0;
};
// Held across both the comparison and the change, so two threads entering together cannot apply
// the same plug event twice.
std::mutex g_plug_mutex;
std::vector<Unplug> g_unplugs;
std::string g_unplug_file;
// What the schedule last applied, not whether the device is plugged in. It starts false, so a
// scenario with `plugged` false stays unplugged until the schedule has taken the device out once
// and brings it back.
bool g_unplugged_by_schedule = false;
// While this file exists the device's second unit is plugged in instead of the first.
std::string g_unit_file;
bool g_second_unit_in = false;

// Holds: the n-th write of a command (from start-up) waits, before the device sees it, for as long as
// the hold's file exists, so a test acts in that phase of a long operation instead of racing it. The
// file `<file>.held` says the hold has begun.
struct Hold {
    // The defaults of `command`, `count` and `file` are all invalid on purpose: a key missing from
    // a hold then fails the range check in read_holds.
    long command = -1;
    long count = 0;
    std::string file;
};
// Guards the write counts. g_holds needs no lock, since it is filled inside start() and only read
// afterwards.
std::mutex g_hold_mutex;
std::vector<Hold> g_holds;
std::map<std::uint8_t, long> g_writes_of;

void read_holds(const json::Value& s, ScenarioReader& r) {
    const json::Value* list = s.find("holds");
    if (list == nullptr) return;
    if (!list->is_array()) {
        r.fail("holds");
        return;
    }
    for (const json::Value& item : list->as_array()) {
        Hold hold;
        if (item.is_object()) {
            r.integer(item, "command", hold.command);
            r.integer(item, "count", hold.count);
            r.text(item, "file", hold.file);
        }
        // An item that is not an object skips the reads above and is caught here by its defaults.
        if (hold.command < 0 || hold.command > 255 || hold.count < 1 || hold.file.empty()) {
            r.fail("holds");
            return;
        }
        g_holds.push_back(std::move(hold));
    }
}

// Runs in hid_write before the device gets the report. Byte 0 is the report id and byte 1 the
// command. With a hold of command 5 and count 2, the first write of 5 passes, the second waits,
// and the third passes.
void hold_if_asked(std::span<const unsigned char> report) {
    // A report of fewer than two bytes has no command byte, so it is neither counted nor held.
    if (g_holds.empty() || report.size() < 2) return;
    const std::uint8_t command = report[1];
    std::string file;
    {
        std::lock_guard lock(g_hold_mutex);
        // Counts across all handles, whether or not the hold's file exists. If the file is missing
        // when the n-th write comes, that hold is spent and will not catch a later write.
        const long n = ++g_writes_of[command];
        // When two holds name the same command and count, the later one in the list wins. The lock
        // ends with this block, so other threads can go on writing while this one waits.
        for (const Hold& hold : g_holds)
            if (hold.command == command && hold.count == n) file = hold.file;
    }
    if (file.empty() || ::access(file.c_str(), F_OK) != 0) return;
    // The temporary stream closes at the end of the statement, so the marker is on disk before the
    // wait begins. A test waits for it, acts, then deletes the hold's file to let the write go on.
    std::ofstream(file + ".held").put('\n');
    log_line("held", command);
    while (::access(file.c_str(), F_OK) == 0) ::usleep(10000);
    // The file is polled every 10 ms, so the release is noticed up to about that much after the
    // deletion.
    log_line("released", command);
}

void read_running_faults(SimHandbrake& sim, const json::Value& s, ScenarioReader& r) {
    if (const json::Value* list = s.find("unplugs"); list != nullptr) {
        if (!list->is_array()) {
            r.fail("unplugs");
        } else {
            for (const json::Value& item : list->as_array()) {
                Unplug u;
                // Both times are required. A wrong kind has already been recorded under its own
                // key, and the fail() below then changes nothing; a missing key is reported as
                // `unplugs`.
                if (!item.is_object() || !r.number(item, "atMs", u.at_ms) || !r.number(item, "forMs", u.for_ms)) {
                    r.fail("unplugs");
                    break;
                }
                g_unplugs.push_back(u);
            }
        }
    }
    r.text(s, "unplugFile", g_unplug_file);
    r.text(s, "unitFile", g_unit_file);
    r.per_command(s, "wrongReportId", sim.faults.wrong_report_id);
    r.per_command(s, "loseReply", sim.faults.lose_reply);
    read_holds(s, r);
}

// Called at every entry point: the device leaves or rejoins the bus when the schedule or the control
// file says so, as the host would find it at its next call.
void follow_plug_schedule() {
    // Without a schedule or control files the plug state stays as apply_scenario left it, and no
    // lock is taken.
    if (g_unplugs.empty() && g_unplug_file.empty() && g_unit_file.empty()) return;
    std::lock_guard lock(g_plug_mutex);
    // Compared with the last state seen, so the unit is switched once when the file appears and
    // once when it goes, not at every call.
    if (const bool second = !g_unit_file.empty() && ::access(g_unit_file.c_str(), F_OK) == 0; second != g_second_unit_in) {
        g_second_unit_in = second;
        g_sim->switch_unit();
        log_line("unit");
    }
    const double now = ms_since_start();
    bool out = !g_unplug_file.empty() && ::access(g_unplug_file.c_str(), F_OK) == 0;
    // Each window includes its start and excludes its end: atMs 1000 with forMs 500 is out at 1000
    // and back at 1500. Overlapping windows act as one. A window that opens and closes between two
    // calls is never applied.
    for (const Unplug& u : g_unplugs) out = out || (now >= u.at_ms && now < u.at_ms + u.for_ms);
    if (out == g_unplugged_by_schedule) return;
    g_unplugged_by_schedule = out;
    if (out) g_sim->unplug();
    else g_sim->plug();
    log_line(out ? "unplug" : "plug");
}

// Keys that are absent leave the simulator's own values in place. Errors do not stop the reading,
// except for an unknown schema, so the simulator may be partly set up when `error` comes back
// filled; start() then leaves the state file alone.
void apply_scenario(SimHandbrake& sim, const json::Value& s, std::string& error) {
    ScenarioReader r;
    std::string schema;
    r.text(s, "schemaVersion", schema);
    if (!schema.empty() && schema != "velko-test-handbrake-scenario/v1") {
        error = "unknown scenario schema " + schema;
        return;
    }
    bool plugged = true;
    r.boolean(s, "plugged", plugged);
    if (!plugged) sim.unplug();
    std::string collections;
    r.text(s, "collections", collections);
    if (collections == "vendor") sim.collections = SimCollections::vendor_only;
    else if (collections == "game-pad") sim.collections = SimCollections::game_pad_only;
    else if (!collections.empty() && collections != "vendor-and-game-pad") error = "unknown collections " + collections;
    r.number(s, "lever", sim.lever);
    long sweep = 0;
    r.integer(s, "leverSweepMs", sweep);
    // Without a positive period the lever stays at the fixed value read above.
    if (sweep > 0) {
        // Pulled from released to full and back once per period, for as long as the program runs.
        const auto period = std::chrono::milliseconds(sweep);
        sim.lever_script = [period](velko::testing::MonoTime now) {
            const double phase = std::fmod(std::chrono::duration<double>(now.time_since_epoch()).count(),
                                           std::chrono::duration<double>(period).count()) /
                                 std::chrono::duration<double>(period).count();
            // With a period of 2000 ms: 0.5 s into it the phase is 0.25 and the lever 0.5, at 1 s
            // it is 1, at 1.5 s 0.5 again. The phase follows the clock's epoch, not the program's
            // start, so the first reading can fall anywhere in the sweep.
            return phase < 0.5 ? 2 * phase : 2 - 2 * phase;
        };
    }
    long latency = 0;
    r.integer(s, "latencyMs", latency);
    sim.faults.latency = std::chrono::milliseconds(latency);
    r.per_command(s, "replyLengths", sim.reply_length);
    r.per_command(s, "payloadLengths", sim.payload_length);
    if (const json::Value* f = s.find("faults"); f != nullptr && f->is_object()) {
        r.integer(*f, "writeErrors", sim.faults.write_errors);
        r.integer(*f, "readErrors", sim.faults.read_errors);
        r.integer(*f, "dropReplies", sim.faults.drop_replies);
        r.integer(*f, "lateReplies", sim.faults.late_replies);
        long late_by = 0;
        r.integer(*f, "lateByMs", late_by);
        sim.faults.late_by = std::chrono::milliseconds(late_by);
        r.integer(*f, "staleReplies", sim.faults.stale_replies);
        r.integer(*f, "staleCommand", sim.faults.stale_command);
        r.boolean(*f, "repliesWithoutReportId", sim.faults.replies_without_report_id);
        r.boolean(*f, "enumerateFails", sim.faults.enumerate_fails);
        r.boolean(*f, "openFails", sim.faults.open_fails);
    }
    if (const json::Value* id = s.find("identity"); id != nullptr && id->is_object()) {
        if (const json::Value* fw = id->find("firmware"); fw != nullptr && fw->is_array() && fw->as_array().size() == 3)
            for (int i = 0; i < 3; ++i)
                sim.identity.firmware[i] = static_cast<std::uint8_t>(fw->as_array()[i].as_number().as_double());
        // The length is derived only when the scenario gives a serial, so the default serial keeps
        // its own length. It is one byte wide, hence the cap: 300 characters are declared as 255.
        if (id->find("serial") != nullptr) {
            r.text(*id, "serial", sim.identity.serial);
            sim.identity.serial_length = static_cast<std::uint8_t>(std::min<std::size_t>(sim.identity.serial.size(), 255));
        }
        r.text(*id, "uid", sim.identity.uid);
        r.integer(*id, "hardwareRevision", sim.identity.hardware_revision);
        r.text(*id, "claimKey", sim.identity.claim_key);
    }
    if (const json::Value* slots = s.find("slots"); slots != nullptr && slots->is_object()) {
        r.integer(*slots, "activeSlot", sim.slots.active_slot);
        r.integer(*slots, "scheme", sim.slots.scheme);
        r.integer(*slots, "limit", sim.slots.limit);
        // The active slot is held in two places; copying it here keeps the bootloader in agreement
        // with the slot report, also when `activeSlot` is absent.
        sim.bootloader.active_slot = sim.slots.active_slot;
    }
    if (const json::Value* b = s.find("bootloader"); b != nullptr && b->is_object()) {
        if (const json::Value* v = b->find("version"); v != nullptr && v->is_array() && v->as_array().size() == 3)
            for (int i = 0; i < 3; ++i)
                sim.bootloader.version[i] = static_cast<std::uint8_t>(v->as_array()[i].as_number().as_double());
        r.integer(*b, "antiRollbackFloor", sim.bootloader.anti_rollback_floor);
        r.integer(*b, "keyIdThreshold", sim.bootloader.key_id_threshold);
        // -1 stands for "not given", because 0 is a valid delay.
        long ms = -1;
        r.integer(*b, "enumeratesAfterMs", ms);
        if (ms >= 0) sim.bootloader.enumerates_after = std::chrono::milliseconds(ms);
        // Reset before each read, because integer() leaves the variable alone when the key is
        // absent. Otherwise an `enumeratesAfterMs` of 500 would also become the restart time.
        ms = -1;
        r.integer(*b, "restartTakesMs", ms);
        if (ms >= 0) sim.bootloader.restart_takes = std::chrono::milliseconds(ms);
        ms = -1;
        r.integer(*b, "revertAfterMs", ms);
        if (ms >= 0) sim.bootloader.revert_after = std::chrono::milliseconds(ms);
        r.boolean(*b, "newImageRuns", sim.bootloader.new_image_runs);
        r.boolean(*b, "confirmsTrial", sim.bootloader.confirms_trial);
    }
    if (const json::Value* t = s.find("temperatures"); t != nullptr && t->is_object()) {
        r.integer(*t, "sensor", sim.sensor_temperature);
        r.integer(*t, "mcu", sim.mcu_temperature);
    }
    read_running_faults(sim, s, r);
    std::string log_path;
    r.text(s, "log", log_path);
    if (!log_path.empty()) {
        // Opened for appending, so several runs of a program can share one log; `atMs` starts
        // again near zero in each run.
        g_log = std::fopen(log_path.c_str(), "a");
        if (g_log == nullptr) error = "cannot open the log " + log_path;
    }
    // A message set above is kept in preference to the reader's own.
    if (error.empty()) error = r.error;
}

// `stateFile`: the device outlives the program. The file is read at start when it exists and
// rewritten (whole, by rename) whenever the device's state changes, so a program killed in the middle
// of an install leaves the device where it was for the next start.
std::mutex g_state_mutex;
std::string g_state_path;
// The text last saved successfully. Comparing with it spares a file write on the many calls that
// change nothing.
std::string g_state_written;

void keep_state() {
    if (g_state_path.empty()) return;
    std::lock_guard lock(g_state_mutex);
    std::string text = g_sim->device_state();
    if (text == g_state_written) return;
    // Placed next to the target, so the rename stays inside one file system and replaces the old
    // file in a single step.
    const std::string part = g_state_path + ".part";
    std::FILE* out = std::fopen(part.c_str(), "wb");
    if (out == nullptr) return;
    const bool whole = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // fclose comes first so that the file is closed even after a short write, and its result
    // counts because buffered bytes may fail only there. On a failure g_state_written keeps its
    // old value, so the next call tries again.
    if (std::fclose(out) == 0 && whole && std::rename(part.c_str(), g_state_path.c_str()) == 0)
        g_state_written = std::move(text);
}

// Runs after apply_scenario, so a restored state is laid over what the scenario set.
void apply_state_file(SimHandbrake& sim, const json::Value& s, std::string& error) {
    ScenarioReader r;
    r.text(s, "stateFile", g_state_path);
    if (!r.error.empty()) {
        error = r.error;
        return;
    }
    if (g_state_path.empty()) return;
    std::ifstream in(g_state_path, std::ios::binary);
    if (!in) return;  // a device not seen before: the scenario's
    std::stringstream bytes;
    bytes << in.rdbuf();
    if (auto restored = sim.restore_device_state(bytes.str()); !restored)
        error = "cannot restore the state " + g_state_path + ": " + restored.message();
}

// Runs once, inside std::call_once. Code reached from here has to use g_sim: calling sim() would
// enter the same once flag again and could deadlock.
void start() {
    g_sim = new SimHandbrake(velko::testing::SimClock::Mode::real_time);
    // A starting position for the lever; the scenario's `lever` or sweep replaces it.
    g_sim->lever = 0.25;
    g_sim->keep_log = false;
    // Taken at the program's first hidapi call, not at process start, so scheduled times count
    // from that call.
    g_origin = g_sim->clock().now();
    // A variable that is set but empty counts as unset.
    if (const char* path = std::getenv("VELKO_TEST_HANDBRAKE_SCENARIO"); path != nullptr && *path != '\0') {
        std::ifstream in(path, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        if (!in) {
            g_scenario_error = std::string("cannot read the scenario ") + path;
        } else if (auto value = json::parse_value(bytes.str()); !value || !value->is_object()) {
            g_scenario_error = "scenario is not a JSON object" + (value ? std::string() : ": " + value.message());
        } else {
            apply_scenario(*g_sim, *value, g_scenario_error);
            if (g_scenario_error.empty()) apply_state_file(*g_sim, *value, g_scenario_error);
        }
    }
    // Installed after the scenario is applied, so the file gets device events from here on. The
    // time is the entry's own, not the moment of writing, and the payload goes out as hex so that
    // any bytes fit in the JSON string.
    g_sim->log_sink = [](const SimLogEntry& e) {
        if (g_log == nullptr) return;
        std::lock_guard lock(g_log_mutex);
        const double ms = std::chrono::duration<double, std::milli>(e.at - g_origin).count();
        std::fprintf(g_log, "{\"kind\":\"%s\",\"atMs\":%.3f,\"path\":\"%s\",\"reportId\":%u,\"command\":%u,\"payload\":\"%s\"}\n",
                     kind_name(e.kind), ms, e.path.c_str(), unsigned{e.report_id}, unsigned{e.command},
                     velko::hex_lower(e.payload).c_str());
        std::fflush(g_log);
    };
    // Writes the first state file at once. A refused scenario skips this, so a state file that
    // could not be restored is not overwritten.
    if (g_scenario_error.empty()) keep_state();
}

// Threads that arrive during the first call wait until start() has finished, so the pointer
// returned is always set.
SimHandbrake* sim() {
    std::call_once(g_once, start);
    return g_sim;
}

}  // namespace

extern "C" {

int HID_API_EXPORT hid_init(void) {
    sim();
    if (!g_scenario_error.empty()) {
        g_error = widen(g_scenario_error);
        return -1;
    }
    return 0;
}

// The simulator lives on: a later hid_init goes on with the same device, log and time origin.
int HID_API_EXPORT hid_exit(void) { return 0; }

// Null means either a failure or no matching device; only a failure writes g_error.
struct hid_device_info HID_API_EXPORT* hid_enumerate(unsigned short vendor_id, unsigned short product_id) {
    if (hid_init() != 0) return nullptr;
    follow_plug_schedule();
    auto list = sim()->enumerate();
    // Saved before the result is looked at, so a change made by a failing call is kept too. The
    // other device calls do the same.
    keep_state();
    if (!list) {
        g_error = widen(list.message());
        return nullptr;
    }
    hid_device_info* head = nullptr;
    // Points at the link to fill next, which keeps the simulator's order without a special case
    // for the first node.
    hid_device_info** tail = &head;
    for (const auto& d : *list) {
        // Zero matches any vendor or product, as in hidapi.
        if ((vendor_id != 0 && d.vendor_id != vendor_id) || (product_id != 0 && d.product_id != product_id)) continue;
        // calloc leaves `next` null, which ends the list, and zeroes the fields not set below. The
        // strings are heap copies because hid_free_enumeration releases each with free().
        auto* info = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
        info->path = strdup(d.path.c_str());
        info->vendor_id = d.vendor_id;
        info->product_id = d.product_id;
        info->serial_number = wcsdup(L"");
        info->manufacturer_string = wcsdup(L"Velko Sim Racing");
        info->product_string = wcsdup(L"Zarn Handbrake");
        info->usage_page = d.usage_page;
        info->usage = d.usage;
        info->interface_number = d.interface_number;
        *tail = info;
        tail = &info->next;
    }
    return head;
}

void HID_API_EXPORT hid_free_enumeration(struct hid_device_info* devs) {
    while (devs != nullptr) {
        // Read before the node is freed.
        hid_device_info* next = devs->next;
        std::free(devs->path);
        std::free(devs->serial_number);
        std::free(devs->manufacturer_string);
        std::free(devs->product_string);
        std::free(devs);
        devs = next;
    }
}

hid_device* HID_API_EXPORT hid_open_path(const char* path) {
    if (hid_init() != 0) return nullptr;
    follow_plug_schedule();
    auto device = sim()->open_path(path == nullptr ? "" : path);
    keep_state();
    if (!device) {
        g_error = widen(device.message());
        return nullptr;
    }
    // The caller owns the handle and gives it back through hid_close.
    return new hid_device_{std::move(device).value(), {}};
}

// Opens the first match in enumeration order and does not look at the serial number. The list is
// freed after the open because the path belongs to it.
hid_device* HID_API_EXPORT hid_open(unsigned short vendor_id, unsigned short product_id, const wchar_t*) {
    hid_device_info* list = hid_enumerate(vendor_id, product_id);
    hid_device* device = list != nullptr ? hid_open_path(list->path) : nullptr;
    hid_free_enumeration(list);
    return device;
}

int HID_API_EXPORT hid_write(hid_device* dev, const unsigned char* data, size_t length) {
    // The hold comes before the plug schedule, so a cable pulled during the hold is already out
    // when this write reaches the device.
    hold_if_asked(std::span(data, length));
    follow_plug_schedule();
    auto n = dev->device->write(std::span(data, length));
    keep_state();
    if (!n) {
        dev->error = widen(n.message());
        return -1;
    }
    return static_cast<int>(*n);
}

int HID_API_EXPORT hid_read_timeout(hid_device* dev, unsigned char* data, size_t length, int milliseconds) {
    // The schedule is checked before the wait only; an unplug that falls due during the wait is
    // applied by the next call.
    follow_plug_schedule();
    // hidapi's -1 means "block"; the simulator waits a long while instead.
    auto n = dev->device->read_timeout(std::span(data, length), milliseconds < 0 ? 3600000 : milliseconds);
    keep_state();
    if (!n) {
        dev->error = widen(n.message());
        return -1;
    }
    return static_cast<int>(*n);
}

int HID_API_EXPORT hid_read(hid_device* dev, unsigned char* data, size_t length) {
    return hid_read_timeout(dev, data, length, -1);
}

int HID_API_EXPORT hid_set_nonblocking(hid_device*, int) { return 0; }

// Null is allowed, since deleting it does nothing. Text that hid_error returned for this handle
// ends with it.
void HID_API_EXPORT hid_close(hid_device* dev) { delete dev; }

// The text belongs to the library: callers must not free it, and the next failure may replace it.
const wchar_t* HID_API_EXPORT hid_error(hid_device* dev) {
    if (dev != nullptr) return dev->error.empty() ? L"Success" : dev->error.c_str();
    return g_error.empty() ? L"Success" : g_error.c_str();
}

}  // extern "C"
