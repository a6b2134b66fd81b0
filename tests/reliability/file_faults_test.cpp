// Every save the programs make, killed at each of its file operations in turn and then failed with
// EIO and ENOSPC at each: the file it replaces is always the old bytes or the whole new record (never
// empty, cut or mixed), a failure is reported, success is only reported for the new record, and the
// next save succeeds.
#include "app_update_fixture.h"
#include "child.h"
#include "maintenance/maintenance_state.h"
#include "services/preferences.h"
#include "services/product_events.h"
#include "support/file_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <sstream>

namespace velko::reliability {
namespace {

namespace fs = std::filesystem;

// Keeps a missing file apart from an empty one: nullopt means that no regular file is at the path
// or that it cannot be examined, while an empty file gives an empty string. The judges rely on
// this to tell a vanished record from a cut one.
std::optional<std::string> read_if_there(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What a save leaves, judged: empty when it holds, else what is wrong.
using Judge = std::function<std::string(const fs::path& folder, bool reported_success)>;

// One save and the rule for its result. The list of arguments must not be empty: its first word
// picks the helper's mode and goes before the folder, the rest go after it, so {"state", "new"} is
// run as helper, "state", folder, "new".
struct SaveCase {
    std::string name;
    std::function<void(const fs::path& folder)> prepare;  // lays the files the save replaces
    std::vector<std::string> arguments;                   // after the helper's path and the folder
    Judge judge;
};

// A state.json as an earlier save left it.
std::string old_state(char seed) {
    maintenance::MaintenanceState state;
    state.schemaVersion = std::string(maintenance::kStateSchemaVersion);
    state.agentVersion = "1.2.25";
    // The seed is 64 copies of one character, so a judge can check that a new record still carries
    // the seed of the record it replaced.
    state.rolloutSeed = std::string(64, seed);
    state.lastResult = "old";
    return maintenance::write_maintenance_state(state);
}

// A log that was never written gives an empty list rather than an error, so callers have to check
// for that themselves.
std::vector<std::string> operations_of(const fs::path& log) {
    std::vector<std::string> lines;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class FileFaults : public maintenance::AppUpdateFixture {
protected:
    // Runs `save` once to learn its operations, then kills or fails it at each of them on a folder laid
    // afresh, judging what it left and that the next save succeeds.
    void exercise(const SaveCase& save) {
        SCOPED_TRACE(save.name);
        // The fault is confined to this folder. The log and the error output lie beside it, not in
        // it, so laying the folder afresh does not delete them.
        const fs::path work = dir.path() / "work";
        const fs::path folder = work / "maintenance";
        const fs::path log = dir.path() / "operations.log";
        const fs::path errors = dir.path() / "stderr.txt";
        auto lay = [&] {
            fs::remove_all(work);
            fs::create_directories(folder);
            save.prepare(folder);
        };
        std::vector<std::string> arguments{VELKO_SAVE_CHILD, save.arguments[0], folder.string()};
        arguments.insert(arguments.end(), save.arguments.begin() + 1, save.arguments.end());

        lay();
        // Lines left from an earlier count would otherwise be taken for operations of this save.
        fs::remove(log);
        // Faulted operations are numbered from 1, so number 0 matches none: this run only writes
        // the log and has to finish normally, although its action is "kill".
        ChildEnd counted = run_child(arguments, Fault{work, 0, "kill", log}, errors);
        ASSERT_EQ(counted.exit_code, 0) << counted.error;
        ASSERT_EQ(save.judge(folder, true), "");
        const std::vector<std::string> operations = operations_of(log);
        // With no operations logged the loops below would run zero times and the test would pass
        // without having tried a single fault.
        ASSERT_FALSE(operations.empty());

        // Each action gets its own pass over all the counted operations. A save with 12 operations
        // is run 36 times with a fault, and each of those runs is followed by one without.
        for (const std::string_view action : {"kill", "eio", "enospc"}) {
            for (long i = 1; i <= static_cast<long>(operations.size()); ++i) {
                // The list counts from 0 and the faults from 1, hence the shift; the logged line
                // brings its own number, operation and path into the message.
                const std::string where = std::string(action) + " at operation " + operations[i - 1];
                lay();
                ChildEnd end = run_child(arguments, Fault{work, i, std::string(action), {}}, errors);
                ASSERT_TRUE(end.started);
                if (action == "kill") {
                    // A save that ended on its own never reached operation i, so it took fewer
                    // operations than the counted run. The sweep therefore needs a save that
                    // performs as many operations on each run over the same laid folder.
                    EXPECT_TRUE(end.killed) << where << " (the save ended on its own: " << end.exit_code << ")";
                } else {
                    // Either code is accepted, as a save may get past an error in one step and
                    // still complete. Whether a 0 was deserved is decided by the judge below; a
                    // crash or another code fails here.
                    EXPECT_TRUE(end.exit_code == 0 || end.exit_code == 1) << where << ": " << end.error;
                    if (end.exit_code == 1) {
                        EXPECT_NE(end.error, "\n") << where;
                    }
                }
                // A killed save has reported nothing, so it is judged like a failed one: the old
                // bytes are then acceptable.
                EXPECT_EQ(save.judge(folder, !end.killed && end.exit_code == 0), "") << where << "\n" << end.error;

                // The folder is deliberately not laid again: this save has to cope with whatever
                // the fault left behind. It is judged as a success, so old bytes no longer pass.
                ChildEnd next = run_child(arguments, std::nullopt, errors);
                EXPECT_EQ(next.exit_code, 0) << "the save after " << where << ": " << next.error;
                EXPECT_EQ(save.judge(folder, true), "") << "the save after " << where;
            }
        }
    }

    // Part files a writer leaves when it dies are never records; any other file is.
    static bool is_part(const fs::path& path) { return path.filename().string().find(".part") != std::string::npos; }
};

TEST_F(FileFaults, AgentStateSave) {
    const std::string old_bytes = old_state('d');
    exercise({"state.json by the agent",
              [&](const fs::path& folder) { testing::write_file(folder / "state.json", old_bytes); },
              {"state", "new"},
              [&](const fs::path& folder, bool success) -> std::string {
                  auto bytes = read_if_there(folder / "state.json");
                  if (!bytes) return "state.json is gone";
                  // Compared byte for byte before any parsing, so an old record that was changed
                  // in the slightest goes on to the checks for a new one. A new record is accepted
                  // even after a reported failure, since the fault may strike once it is in place.
                  if (*bytes == old_bytes) return success ? "success reported, old state kept" : "";
                  auto state = maintenance::read_maintenance_state(*bytes);
                  if (!state.ok()) return "state.json is neither old nor whole: " + state.message();
                  // The three values come from different places: "new" from the argument, the seed
                  // from the replaced record, and the 400 notifications from the save itself, as
                  // old_state adds none. A record that lacks one of them did not come from a
                  // complete load and save.
                  if (state->lastResult != "new" || state->rolloutSeed != std::string(64, 'd') ||
                      state->shownNotifications.size() != 400)
                      return "state.json is mixed";
                  return "";
              }});
}

TEST_F(FileFaults, DesktopFirstUseOfTheIdentity) {
    exercise({"state.json by the desktop program", [](const fs::path&) {}, {"seed"},
              [](const fs::path& folder, bool success) -> std::string {
                  auto bytes = read_if_there(folder / "state.json");
                  // Nothing was laid beforehand, so here the absent file is the old state and is
                  // fine unless success was reported.
                  if (!bytes) return success ? "success reported, no state.json" : "";
                  auto state = maintenance::read_maintenance_state(*bytes);
                  if (!state.ok()) return "state.json is not whole: " + state.message();
                  return state->rolloutSeed.size() == 64 ? "" : "state.json without its seed";
              }});
}

TEST_F(FileFaults, PreferencesSave) {
    auto preferences = [](const std::string& language) {
        auto p = services::maintenance_preferences_default();
        p.language = language;
        // The second field changes along with the language, true for "en" and false for "tr", so a
        // file combining the fields of both records equals neither expected text.
        p.surveyNotifications = language != "tr";
        return services::maintenance_preferences_write_file(p);
    };
    exercise({"preferences.json",
              [&](const fs::path& folder) { testing::write_file(folder / "preferences.json", preferences("en")); },
              {"preferences", "tr"},
              [&](const fs::path& folder, bool success) -> std::string {
                  auto bytes = read_if_there(folder / "preferences.json");
                  // The optional is compared directly with the text, and an absent file equals
                  // neither version, so it falls through to the last line.
                  if (bytes == preferences("tr")) return "";
                  if (bytes == preferences("en")) return success ? "success reported, old preferences kept" : "";
                  return bytes ? "preferences.json is neither old nor whole: " + *bytes : "preferences.json is gone";
              }});
}

TEST_F(FileFaults, AnalyticsQueueFile) {
    exercise({"a queue file", [](const fs::path&) {}, {"event", "77"},
              [](const fs::path& folder, bool success) -> std::string {
                  const fs::path queue = folder / std::string(services::kAnalyticsQueueFolder);
                  int events = 0;
                  std::error_code ec;
                  // With the error code, a queue folder that does not exist yet yields no entries
                  // instead of throwing, and the count stays 0.
                  for (const auto& entry : fs::directory_iterator(queue, ec)) {
                      if (is_part(entry.path())) continue;
                      auto event = services::read_product_event(read_if_there(entry.path()).value_or(""));
                      if (!event.ok()) return entry.path().filename().string() + " is not a whole event: " + event.message();
                      if (event->activeSeconds != 77) return "a mixed event";
                      ++events;
                  }
                  // Only a lower limit is set: a faulted save may already have queued its event,
                  // and the save after it then adds a second one.
                  if (success && events == 0) return "success reported, no event queued";
                  return "";
              }});
}

// The release an earlier check recorded keeps its files until another is recorded in its place.
TEST_F(FileFaults, UpdateCheckDownloadAndStaging) {
    publish();
    const std::string earlier = "helmdeck-1.2.24-stable";
    const std::vector<std::string> earlier_files = {earlier + ".ready", earlier + ".installer.exe"};
    maintenance::MaintenanceState recorded = maintenance::read_maintenance_state(old_state('e')).value();
    recorded.readyUpdate = maintenance::ReadyAppUpdate{};
    recorded.readyUpdate->releaseId = earlier;
    recorded.readyUpdate->version = "1.2.24";
    const std::string previous = maintenance::write_maintenance_state(recorded);
    const std::string id = kReleaseId;
    exercise({"the download part, the staged update and state.json of the update check",
              [&](const fs::path& folder) {
                  testing::write_file(folder / "state.json", previous);
                  fs::create_directories(folder / "staging");
                  // The contents do not matter, as the judge only asks whether these files still
                  // exist.
                  for (const std::string& name : earlier_files) testing::write_file(folder / "staging" / name, "earlier");
              },
              {"update", std::to_string(service.port()), service.ca_file().string()},
              [&](const fs::path& folder, bool success) -> std::string {
                  const fs::path staging = folder / "staging";
                  // A partial download may have any length, even none, but its bytes must match
                  // the beginning of the published file; one wrong byte fails.
                  if (auto part = read_if_there(staging / (id + ".part")); part && !artifact.starts_with(*part))
                      return "the download part is not a start of the update file";
                  // Either name may be absent, since the fault can come before staging, but a file
                  // found under it must be complete.
                  for (const std::string& name : {id + ".ready", id + ".installer.exe"})
                      if (auto bytes = read_if_there(staging / name); bytes && *bytes != artifact)
                          return name + " is not the whole update file";
                  auto bytes = read_if_there(folder / "state.json");
                  if (!bytes) return "state.json is gone";
                  // While the old state is in place, the release it records must stay usable, so
                  // its files must still be there. Once the new state is in place they may go, and
                  // are not checked.
                  if (*bytes == previous) {
                      for (const std::string& name : earlier_files)
                          if (!read_if_there(staging / name)) return name + " of the recorded release is gone";
                      return success ? "success reported, old state kept" : "";
                  }
                  auto state = maintenance::read_maintenance_state(*bytes);
                  if (!state.ok()) return "state.json is neither old nor whole: " + state.message();
                  if (!state->readyUpdate || state->readyUpdate->releaseId != id)
                      return "state.json is new but records no new staged update";
                  // Follows the path stored in the record itself, not a name built here. An absent
                  // installer reads as nullopt, which also differs from the published bytes.
                  if (read_if_there(state->readyUpdate->installerPath) != artifact)
                      return "state.json names an installer that is not whole";
                  return "";
              }});
}

// One counted operation of a fault log: "<n> <operation> <path>", a move's path "<from> -> <to>".
struct Operation {
    std::string line;
    std::string kind;
    fs::path path;  // a move's source
    fs::path to;
};

std::vector<Operation> parse_operations(const fs::path& log) {
    std::vector<Operation> operations;
    for (const std::string& line : operations_of(log)) {
        Operation operation;
        operation.line = line;
        // For "7 rename a.part -> a" the kind starts at 2 and the next space is at 8, giving
        // "rename". The arrow is at 6 in the remaining text, so the target is "a" and the path is
        // cut back to "a.part".
        const auto kind_at = line.find(' ') + 1;
        const auto path_at = line.find(' ', kind_at);
        operation.kind = line.substr(kind_at, path_at - kind_at);
        std::string path = path_at == std::string::npos ? "" : line.substr(path_at + 1);
        if (const auto arrow = path.find(" -> "); arrow != std::string::npos) {
            operation.to = fs::path(path.substr(arrow + 4)).lexically_normal();
            path.resize(arrow);
        }
        // Normalised by text alone, without touching the disk, so that two spellings such as
        // "x/./y" and "x/y" compare equal later.
        operation.path = fs::path(path).lexically_normal();
        operations.push_back(std::move(operation));
    }
    return operations;
}

// A replaced file survives a power cut whole only when its part was written, then flushed, then
// renamed over the target, and then the target's folder flushed (a link part has no bytes to flush).
// Empty when every rename and link in the log keeps that order, else what is out of order.
std::string replacement_order_faults(const std::vector<Operation>& log) {
    std::ostringstream faults;
    for (std::size_t move = 0; move < log.size(); ++move) {
        if (log[move].kind != "rename" && log[move].kind != "link") continue;
        const fs::path& part = log[move].path;
        std::optional<std::size_t> last_write, flush, symlink;
        // Only operations before the move count, and each index ends up at the latest match, so a
        // flush followed by another write is not enough.
        for (std::size_t i = 0; i < move; ++i) {
            if (log[i].path != part) continue;
            if (log[i].kind == "write" || log[i].kind == "truncate") last_write = i;
            if (log[i].kind == "fsync") flush = i;
            if (log[i].kind == "symlink") symlink = i;
        }
        // With a write at 2 and a flush at 3 the part is flushed; with the flush at 2 and the
        // write at 3 it is not. A part with no logged write still needs its flush, unless it is a
        // symlink.
        const bool flushed = symlink || (flush && (!last_write || *last_write < *flush));
        if (!flushed) faults << "not flushed before its move: " << log[move].line << "\n";
        bool folder_flushed = false;
        // Any later flush of the target's folder will do, so a single one can serve several moves
        // into the same folder.
        for (std::size_t i = move + 1; i < log.size() && !folder_flushed; ++i)
            folder_flushed = log[i].kind == "fsync" && log[i].path == log[move].to.parent_path();
        if (!folder_flushed) faults << "its folder not flushed after: " << log[move].line << "\n";
    }
    return faults.str();
}

// Every writer that replaces a file, with the files it must have replaced ("*": any file of that folder).
TEST_F(FileFaults, EveryReplacementFlushesItsPartThenRenamesThenFlushesTheFolder) {
    publish();
    struct Writer {
        std::string name;
        std::vector<std::string> arguments;  // after the helper's path and the folder
        std::vector<std::string> replaced;   // relative to the folder above the maintenance folder
    };
    const std::string id = kReleaseId;
    const std::vector<Writer> writers = {
        {"the agent's state save", {"state", "new"}, {"maintenance/state.json"}},
        {"the desktop's first use of the identity", {"seed"}, {"maintenance/state.json"}},
        {"the preference command's save", {"preferences", "tr"}, {"maintenance/preferences.json"}},
        {"a queued analytics event", {"event", "77"}, {"maintenance/" + std::string(services::kAnalyticsQueueFolder) + "/*"}},
        {"the update check's staged update and its state",
         {"update", std::to_string(service.port()), service.ca_file().string()},
         {"maintenance/staging/" + id + ".ready", "maintenance/state.json"}},
        {"the start-at-log-on marker", {"start-at-login", "off"}, {"maintenance/start-at-login.disabled"}},
        {"the autostart entry and its program link",
         {"start-at-login", "on"},
         {"autostart/velko-helmdeck.desktop", "autostart/velko-helmdeck.program/velko-helmdeck"}},
    };
    for (const Writer& writer : writers) {
        SCOPED_TRACE(writer.name);
        const fs::path work = dir.path() / "work";
        const fs::path folder = work / "maintenance";
        const fs::path log = dir.path() / "operations.log";
        fs::remove_all(work);
        fs::remove(log);
        // Only the maintenance folder is made in advance. The autostart targets lie beside it,
        // still under the watched work folder, so their writer has to create what it needs there.
        fs::create_directories(folder);
        std::vector<std::string> arguments{VELKO_SAVE_CHILD, writer.arguments[0], folder.string()};
        arguments.insert(arguments.end(), writer.arguments.begin() + 1, writer.arguments.end());
        ChildEnd end = run_child(arguments, Fault{work, 0, "kill", log}, dir.path() / "stderr.txt");
        ASSERT_EQ(end.exit_code, 0) << end.error;

        const std::vector<Operation> operations = parse_operations(log);
        std::string lines;
        for (const Operation& operation : operations) lines += operation.line + "\n";
        // Covers all moves in the log, including those to files not listed for this writer.
        EXPECT_EQ(replacement_order_faults(operations), "") << lines;
        // A log without any move has no order to break and would pass the check above, so the
        // expected targets are looked for by name.
        for (const std::string& replaced : writer.replaced) {
            const fs::path target = (work / replaced).lexically_normal();
            const bool any_name = target.filename() == "*";
            const bool found = std::any_of(operations.begin(), operations.end(), [&](const Operation& operation) {
                if (operation.kind != "rename" && operation.kind != "link") return false;
                // For a "*" target the folder alone has to match, and a move onto another part
                // name does not count as a finished file.
                return any_name ? operation.to.parent_path() == target.parent_path() && !is_part(operation.to)
                                : operation.to == target;
            });
            EXPECT_TRUE(found) << "no part renamed over " << replaced << "\n" << lines;
        }
    }
}

}  // namespace
}  // namespace velko::reliability
