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

#include <functional>
#include <map>
#include <optional>
#include <sstream>

namespace velko::reliability {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_if_there(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What a save leaves, judged: empty when it holds, else what is wrong.
using Judge = std::function<std::string(const fs::path& folder, bool reported_success)>;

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
    state.rolloutSeed = std::string(64, seed);
    state.lastResult = "old";
    return maintenance::write_maintenance_state(state);
}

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
        fs::remove(log);
        ChildEnd counted = run_child(arguments, Fault{work, 0, "kill", log}, errors);
        ASSERT_EQ(counted.exit_code, 0) << counted.error;
        ASSERT_EQ(save.judge(folder, true), "");
        const std::vector<std::string> operations = operations_of(log);
        ASSERT_FALSE(operations.empty());

        for (const std::string_view action : {"kill", "eio", "enospc"}) {
            for (long i = 1; i <= static_cast<long>(operations.size()); ++i) {
                const std::string where = std::string(action) + " at operation " + operations[i - 1];
                lay();
                ChildEnd end = run_child(arguments, Fault{work, i, std::string(action), {}}, errors);
                ASSERT_TRUE(end.started);
                if (action == "kill") {
                    EXPECT_TRUE(end.killed) << where << " (the save ended on its own: " << end.exit_code << ")";
                } else {
                    EXPECT_TRUE(end.exit_code == 0 || end.exit_code == 1) << where << ": " << end.error;
                    if (end.exit_code == 1) {
                        EXPECT_NE(end.error, "\n") << where;
                    }
                }
                EXPECT_EQ(save.judge(folder, !end.killed && end.exit_code == 0), "") << where << "\n" << end.error;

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
                  if (*bytes == old_bytes) return success ? "success reported, old state kept" : "";
                  auto state = maintenance::read_maintenance_state(*bytes);
                  if (!state.ok()) return "state.json is neither old nor whole: " + state.message();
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
        p.surveyNotifications = language != "tr";
        return services::maintenance_preferences_write_file(p);
    };
    exercise({"preferences.json",
              [&](const fs::path& folder) { testing::write_file(folder / "preferences.json", preferences("en")); },
              {"preferences", "tr"},
              [&](const fs::path& folder, bool success) -> std::string {
                  auto bytes = read_if_there(folder / "preferences.json");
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
                  for (const auto& entry : fs::directory_iterator(queue, ec)) {
                      if (is_part(entry.path())) continue;
                      auto event = services::read_product_event(read_if_there(entry.path()).value_or(""));
                      if (!event.ok()) return entry.path().filename().string() + " is not a whole event: " + event.message();
                      if (event->activeSeconds != 77) return "a mixed event";
                      ++events;
                  }
                  if (success && events == 0) return "success reported, no event queued";
                  return "";
              }});
}

TEST_F(FileFaults, UpdateCheckDownloadAndStaging) {
    publish();
    const std::string previous = old_state('e');
    const std::string id = kReleaseId;
    exercise({"the download part, the staged update and state.json of the update check",
              [&](const fs::path& folder) { testing::write_file(folder / "state.json", previous); },
              {"update", std::to_string(service.port()), service.ca_file().string()},
              [&](const fs::path& folder, bool success) -> std::string {
                  const fs::path staging = folder / "staging";
                  if (auto part = read_if_there(staging / (id + ".part")); part && !artifact.starts_with(*part))
                      return "the download part is not a start of the update file";
                  for (const std::string& name : {id + ".ready", id + ".installer.exe"})
                      if (auto bytes = read_if_there(staging / name); bytes && *bytes != artifact)
                          return name + " is not the whole update file";
                  auto bytes = read_if_there(folder / "state.json");
                  if (!bytes) return "state.json is gone";
                  if (*bytes == previous) return success ? "success reported, old state kept" : "";
                  auto state = maintenance::read_maintenance_state(*bytes);
                  if (!state.ok()) return "state.json is neither old nor whole: " + state.message();
                  if (!state->readyUpdate) return success ? "success reported, no staged update recorded" : "";
                  if (read_if_there(state->readyUpdate->installerPath) != artifact)
                      return "state.json names an installer that is not whole";
                  return "";
              }});
}

}  // namespace
}  // namespace velko::reliability
