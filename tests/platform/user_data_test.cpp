// Every folder and file of the user's data is the user's alone: each member that makes a folder or
// a file for it, or reads one back, under every umask and against every folder that is not the
// user's own, as a second local user would meet it on a shared machine.
#include "../maintenance/app_update_fixture.h"
#include "maintenance/maintenance_state.h"
#include "maintenance/staged_files.h"
#include "services/analytics_record.h"
#include "services/preferences.h"
#include "services/product_events.h"
#include "shell/startup_launch.h"
#include "support/file_helpers.h"
#include "support/run_key_fake.h"
#include "support/temp_dir.h"
#include "webview/data_folders.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>

namespace velko {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPlanted = "planted";
const fs::path kMaintenance = fs::path("Velko Sim Racing") / "Helmdeck" / "maintenance";
const fs::path kWebView = fs::path("com.velkosimracing.velkohelmdeck.shell") / "webview";

// The member's answer: what it read back (empty for a writer), or its failure text.
using Answer = Result<std::string>;

struct Member {
    const char* name;
    fs::path leaf;         // the folder it works in, below the base
    const char* file;      // the file a second user plants there for it to read
    std::string planted;   // that file's content
    std::function<Answer(const fs::path& base)> run;
};

std::string state_with_seed(char digit) {
    maintenance::MaintenanceState state =
        maintenance::new_maintenance_state("/", maintenance::MaintenancePlatform{});
    state.rolloutSeed = std::string(64, digit);
    return maintenance::write_maintenance_state(state);
}

std::string planted_preferences() {
    services::MaintenancePreferences preferences = services::maintenance_preferences_default();
    preferences.updateNotifications = false;
    return services::maintenance_preferences_write_file(preferences);
}

// The local release service with a release to stage, and a check of the folder under `base`.
class UpdateRig : public maintenance::AppUpdateFixture {
public:
    explicit UpdateRig(const fs::path& base) { folder = base / kMaintenance; }
    void TestBody() override {}
    Result<maintenance::AppUpdateCheckResult> stage() {
        publish();
        return check();
    }
};

shell::StartupSystem& startup_system() {
    static shell::FakeRunKey key;
    static shell::StartupSystem system{key, []() -> Result<fs::path> { return fs::path("/opt/Velko Helmdeck/velko-helmdeck"); }};
    return system;
}

const std::vector<Member>& members() {
    const auto stage = [](const fs::path& base) -> Answer {
        UpdateRig rig(base);
        VELKO_TRY(auto result, rig.stage());
        if (!result.updateStaged) return Error("not staged: " + result.status);
        return std::string();
    };
    static const std::vector<Member> all = {
        {"state save", kMaintenance, "state.json", state_with_seed('a'),
         [](const fs::path& base) -> Answer {
             maintenance::StateEdit edit(maintenance::new_maintenance_state(base, maintenance::MaintenancePlatform{}));
             VELKO_TRY_VOID(maintenance::save_maintenance_state(base / kMaintenance, edit));
             return std::string();
         }},
        {"state load", kMaintenance, "state.json", state_with_seed('a'),
         [](const fs::path& base) -> Answer {
             VELKO_TRY(auto state, maintenance::load_maintenance_state(base / kMaintenance));
             return state.rolloutSeed == std::string(64, 'a') ? std::string(kPlanted) : std::string();
         }},
        {"preferences save", kMaintenance, "preferences.json", planted_preferences(),
         [](const fs::path& base) -> Answer {
             VELKO_TRY_VOID(services::maintenance_preferences_save((base / kMaintenance).string(),
                                                                   services::maintenance_preferences_default()));
             return std::string();
         }},
        {"preferences load", kMaintenance, "preferences.json", planted_preferences(),
         [](const fs::path& base) -> Answer {
             VELKO_TRY(auto preferences, services::maintenance_preferences_load((base / kMaintenance).string()));
             return preferences.updateNotifications ? std::string() : std::string(kPlanted);
         }},
        {"queued event", kMaintenance / "analytics-queue", "0-planted.json", "{}",
         [](const fs::path& base) -> Answer {
             const std::string folder = (base / kMaintenance).string();
             if (fs::is_directory(fs::symlink_status(base / kMaintenance))) {
                 services::MaintenancePreferences on = services::maintenance_preferences_default();
                 on.productAnalytics = true;
                 VELKO_TRY_VOID(services::maintenance_preferences_save(folder, on));
             }
             services::ProductAnalyticsCommandRequest request;
             request.eventType = "app_opened";
             VELKO_TRY(bool queued, services::product_event_enqueue(folder, std::string(64, 'b'), "1.2.25", request));
             if (!queued) return Error("not queued");
             return std::string();
         }},
        {"queue listing", kMaintenance / "analytics-queue", "0-planted.json", "{}",
         [](const fs::path& base) -> Answer {
             VELKO_TRY(auto paths, services::analytics_queue_list((base / kMaintenance).string()));
             return paths.empty() ? std::string() : std::string(kPlanted);
         }},
        {"staged installer", kMaintenance / "staging", "r1.installer.exe", "MZplanted",
         [](const fs::path& base) -> Answer {
             const std::string bytes = "MZ installer";
             std::size_t at = 0;
             maintenance::ByteSource source = [&](std::span<std::uint8_t> buffer) -> Result<std::size_t> {
                 const std::size_t n = std::min(buffer.size(), bytes.size() - at);
                 std::memcpy(buffer.data(), bytes.data() + at, n);
                 at += n;
                 return n;
             };
             VELKO_TRY(auto staged, maintenance::write_staged_installer(source, bytes.size(), base / kMaintenance, "r1",
                                                                         maintenance::InstallerKind::nsis));
             return std::string();
         }},
        // The download's part file becomes the staged artifact beside the installer made from it.
        {"update check and staging", kMaintenance / "staging", "helmdeck-1.2.26-stable.ready", "MZplanted", stage},
        // A download resumed from the part an earlier version left.
        {"resumed download", kMaintenance / "staging", "helmdeck-1.2.26-stable.part", "MZ", stage},
        {"start-at-login marker", kMaintenance, "start-at-login.disabled", "",
         [](const fs::path& base) -> Answer {
             VELKO_TRY_VOID(shell::start_at_login_set(startup_system(), base / kMaintenance, false));
             return std::string();
         }},
        {"start-at-login read", kMaintenance, "start-at-login.disabled", "",
         [](const fs::path& base) -> Answer {
             VELKO_TRY(bool enabled, shell::start_at_login_enabled(base / kMaintenance));
             return enabled ? std::string() : std::string(kPlanted);
         }},
        {"web view data and cache", kWebView / "data", "localstorage.sqlite3", "planted",
         [](const fs::path& base) -> Answer {
             VELKO_TRY_VOID(webview::open_web_view_folders(base / kWebView));
             return std::string();
         }},
    };
    return all;
}

uid_t another_uid() {
    uid_t uid = 40000;
    while (::getpwuid(uid) != nullptr) ++uid;
    return uid;
}

unsigned mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Every folder and file below the first folder of the programs' own, with its mode.
std::map<fs::path, unsigned> modes_below(const fs::path& root) {
    std::map<fs::path, unsigned> modes;
    if (!fs::exists(fs::symlink_status(root))) return modes;
    modes[root] = mode_of(root);
    for (const auto& entry : fs::recursive_directory_iterator(root)) modes[entry.path()] = mode_of(entry.path());
    return modes;
}

// Makes the member's folders, from the first of the programs' own down, with mode `mode`, owned by
// `owner`, and plants the member's file in its folder, owned by `file_owner`.
void make_chain(const Member& member, const fs::path& at, unsigned mode, uid_t owner, uid_t file_owner) {
    fs::path path = at;
    for (auto part = std::next(member.leaf.begin()); ; ++part) {
        fs::create_directories(path);
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
        if (part == member.leaf.end()) break;
        path /= *part;
    }
    testing::write_file(path / member.file, member.planted);
    ASSERT_EQ(::chmod((path / member.file).c_str(), 0644), 0);
    ASSERT_EQ(::chown((path / member.file).c_str(), file_owner, file_owner), 0);
}

struct Case {
    const char* name;
    mode_t umask;
    // Sets the base up; the folder whose content must stay as it was, empty when none.
    std::function<fs::path(const fs::path& base, const Member&)> prepare;
    bool refused;
    bool prepare_leaves_a_file = false;
    bool file_planted_by_another = false;  // a reader may refuse it, or take it as missing
};

TEST(UserData, EveryMemberKeepsItsFoldersAndFilesTheUsersAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
    const std::vector<Case> cases = {
        {"umask 022", 022, [](const fs::path&, const Member&) { return fs::path(); }, false},
        {"umask 000", 0, [](const fs::path&, const Member&) { return fs::path(); }, false},
        {"the folders made first by another user", 022,
         [](const fs::path& base, const Member& m) {
             const fs::path root = base / *m.leaf.begin();
             make_chain(m, root, 0777, another_uid(), another_uid());
             return root;
         },
         true},
        {"a link in the first folder's place", 022,
         [](const fs::path& base, const Member& m) {
             const fs::path elsewhere = base / "elsewhere";
             make_chain(m, elsewhere, 0700, ::geteuid(), ::geteuid());
             fs::create_symlink(elsewhere, base / *m.leaf.begin());
             return elsewhere;
         },
         true},
        {"the user's own folders from an earlier version, 0755", 022,
         [](const fs::path& base, const Member& m) {
             make_chain(m, base / *m.leaf.begin(), 0755, ::geteuid(), ::geteuid());
             return fs::path();
         },
         false, true},
        // Tightened at its next use; the file planted meanwhile is not the user's, and is never read.
        {"the user's own folders left 0777 under umask 000, the file planted by another user", 022,
         [](const fs::path& base, const Member& m) {
             make_chain(m, base / *m.leaf.begin(), 0777, ::geteuid(), another_uid());
             return fs::path();
         },
         false, true, true},
    };
    for (const Member& member : members()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(member.name) + ", " + c.name);
            testing::TempDir temp;
            const fs::path base = temp.path() / "shared";
            fs::create_directories(base);
            fs::permissions(base, fs::perms(01777));
            const fs::path kept = c.prepare(base, member);
            const auto before = kept.empty() ? std::map<fs::path, unsigned>{} : modes_below(kept);

            const mode_t old_umask = ::umask(c.umask);
            const Answer answer = member.run(base);
            ::umask(old_umask);

            if (c.refused) {
                EXPECT_FALSE(answer) << "used a folder that is not the user's own";
                if (!answer) EXPECT_NE(answer.message().find("klasör kullanıcının kendi klasörü değil: "), std::string::npos)
                    << answer.message();
                EXPECT_EQ(modes_below(kept), before) << "the refused folder was changed";
                continue;
            }
            if (c.file_planted_by_another) {
                if (answer) EXPECT_NE(*answer, kPlanted) << "read the file another user planted";
            } else {
                EXPECT_TRUE(answer) << answer.message();
            }
            const fs::path earlier_file = c.prepare_leaves_a_file ? base / member.leaf / member.file : fs::path();
            for (const auto& [path, mode] : modes_below(base / *member.leaf.begin())) {
                // The earlier version's own file may keep its mode: its folders keep it private now.
                if (path == earlier_file) continue;
                EXPECT_EQ(mode, fs::is_directory(fs::symlink_status(path)) ? 0700u : 0600u) << path;
            }
        }
    }
}

// A writer that finds its file already holding what it would write leaves the file alone, but not
// one an earlier version left readable by others: that is written again, as the user's own.
TEST(UserData, AnEarlierVersionsOpenFileHoldingTheNextSavesBytesIsMadeTheUsersOwn) {
    struct Writer {
        const char* name;
        const char* file;
        std::string bytes;
        std::function<Result<void>(const fs::path& folder)> save;
    };
    const Writer writers[] = {
        {"state save", "state.json", state_with_seed('a'),
         [](const fs::path& folder) -> Result<void> {
             VELKO_TRY(auto loaded, maintenance::load_maintenance_state(folder));
             maintenance::StateEdit unchanged(std::move(loaded));
             return maintenance::save_maintenance_state(folder, unchanged);
         }},
        {"preferences save", "preferences.json",
         services::maintenance_preferences_write_file(services::maintenance_preferences_default()),
         [](const fs::path& folder) {
             return services::maintenance_preferences_save(folder.string(), services::maintenance_preferences_default());
         }},
    };
    for (const Writer& writer : writers) {
        SCOPED_TRACE(writer.name);
        testing::TempDir temp;
        const fs::path folder = temp.path() / kMaintenance;
        fs::create_directories(folder);
        testing::write_file(folder / writer.file, writer.bytes);
        ASSERT_EQ(::chmod((folder / writer.file).c_str(), 0644), 0);
        auto saved = writer.save(folder);
        ASSERT_TRUE(saved) << saved.message();
        EXPECT_EQ(mode_of(folder / writer.file), 0600u);
        EXPECT_EQ(testing::read_file(folder / writer.file), writer.bytes);
    }
}

}  // namespace
}  // namespace velko
