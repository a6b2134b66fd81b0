// What an accident leaves at the names the programs own, met by the programs that own them: an entry
// of the wrong kind goes aside and the step goes on, and the part files of a killed writer go at the
// folder's next use while a living writer's part stays.
#include "app_update_fixture.h"
#include "child.h"
#include "maintenance/maintenance_state.h"
#include "platform/own_folder.h"
#include "support/file_helpers.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velko::reliability {
namespace {

namespace fs = std::filesystem;

class Leftovers : public maintenance::AppUpdateFixture {
public:
    using AppUpdateFixture::dir;
    using AppUpdateFixture::folder;
    using AppUpdateFixture::publish;
    using AppUpdateFixture::service;

    void SetUp() override {
        publish();
        fs::create_directories(folder);
        fs::create_directories(lock_folder());
        for (const fs::path& own : {folder, lock_folder()}) fs::permissions(own, fs::perms::owner_all, fs::perm_options::replace);
    }
    fs::path mutex_home() const { return dir.path() / "home"; }
    fs::path lock_folder() const { return mutex_home() / ".cache" / "velko-helmdeck"; }
    ChildEnd run(const std::vector<std::string>& arguments) {
        std::vector<std::string> line{VELKO_SAVE_CHILD};
        for (const std::string& argument : arguments) {
            if (argument == "<folder>") line.push_back(folder.string());
            else if (argument == "<port>") line.push_back(std::to_string(service.port()));
            else if (argument == "<ca>") line.push_back(service.ca_file().string());
            else if (argument == "<home>") line.push_back(mutex_home().string());
            else line.push_back(argument);
        }
        return run_child(line, std::nullopt, dir.path() / "child.stderr");
    }
};

// ---------------------------------------------------------------------------------------------
// An entry of the wrong kind at a name the programs own

struct Name {
    const char* name;
    std::function<fs::path(const Leftovers&)> place;
    bool is_folder;                  // what the programs keep there
    std::vector<std::string> step;   // the step of the program that owns it
};

const std::vector<Name>& names() {
    static const std::vector<Name> all{
        {"state_lock", [](const Leftovers& t) { return t.folder / "state.json.lock"; }, false, {"state", "<folder>", "m"}},
        {"preferences", [](const Leftovers& t) { return t.folder / "preferences.json"; }, false,
         {"preferences", "<folder>", "de"}},
        {"analytics_queue", [](const Leftovers& t) { return t.folder / "analytics-queue"; }, true, {"event", "<folder>", "5"}},
        {"staging", [](const Leftovers& t) { return t.folder / "staging"; }, true, {"update", "<folder>", "<port>", "<ca>"}},
        {"maintenance_mutex",
         [](const Leftovers& t) {
             return t.lock_folder() / platform::host_file_name(maintenance::kAgentMutexName, ".lock").value();
         },
         false, {"desktop-check", "<folder>", "<port>", "<ca>", "<home>"}},
    };
    return all;
}

constexpr uid_t kAnotherUser = 4242;

struct Kind {
    const char* name;
    // Plants the entry at `at` where the programs keep a file (or a folder); `outside` is a file
    // outside the folder that nothing may touch. False when this machine cannot make it.
    std::function<bool(const fs::path& at, bool is_folder, const fs::path& outside)> plant;
};

const std::vector<Kind>& kinds() {
    static const std::vector<Kind> all{
        {"other_kind",
         [](const fs::path& at, bool is_folder, const fs::path&) {
             if (is_folder) {
                 testing::write_file(at, "a stray file");
             } else {
                 fs::create_directories(at / "inner");
                 testing::write_file(at / "inner" / "kept", "k");
             }
             return true;
         }},
        {"fifo", [](const fs::path& at, bool, const fs::path&) { return ::mkfifo(at.c_str(), 0600) == 0; }},
        {"link", [](const fs::path& at, bool, const fs::path& outside) {
             fs::create_symlink(outside, at);
             return true;
         }},
        {"another_users",
         [](const fs::path& at, bool is_folder, const fs::path&) {
             if (is_folder) fs::create_directory(at);
             else testing::write_file(at, "theirs");
             return ::lchown(at.c_str(), kAnotherUser, kAnotherUser) == 0;
         }},
        {"mode_000",
         [](const fs::path& at, bool is_folder, const fs::path&) {
             if (is_folder) fs::create_directory(at);
             else testing::write_file(at, "unreadable");
             return ::chmod(at.c_str(), 0) == 0;
         }},
    };
    return all;
}

struct WrongEntry {
    Name name;
    Kind kind;
    friend void PrintTo(const WrongEntry& c, std::ostream* out) { *out << c.kind.name << " at " << c.name.name; }
};

std::vector<WrongEntry> wrong_entries() {
    std::vector<WrongEntry> cases;
    for (const Name& name : names())
        for (const Kind& kind : kinds()) cases.push_back({name, kind});
    return cases;
}

class WrongKind : public Leftovers, public ::testing::WithParamInterface<WrongEntry> {};

// Set aside, or, where the step replaces the name anyway (a FIFO or link at a file it writes whole) or
// can mend it (a mode-000 folder of the user's own), healed in place.
TEST_P(WrongKind, IsSetAsideAndTheStepGoesOn) {
    const Name& name = GetParam().name;
    const fs::path at = name.place(*this);
    const fs::path outside = dir.path() / "outside-file";
    testing::write_file(outside, "outside");
    if (!GetParam().kind.plant(at, name.is_folder, outside)) GTEST_SKIP() << "cannot plant it here (needs root for a chown)";

    const ChildEnd first = run(name.step);
    EXPECT_EQ(first.exit_code, 0) << first.error;
    // Now of the kind the programs keep, the user's own.
    struct stat now {};
    ASSERT_EQ(::lstat(at.c_str(), &now), 0) << at;
    EXPECT_EQ(S_ISDIR(now.st_mode), name.is_folder);
    EXPECT_TRUE(S_ISDIR(now.st_mode) || S_ISREG(now.st_mode));
    EXPECT_EQ(now.st_uid, ::geteuid());
    const ChildEnd next = run(name.step);
    EXPECT_EQ(next.exit_code, 0) << next.error;
    EXPECT_EQ(testing::read_file(outside), "outside");
}

INSTANTIATE_TEST_SUITE_P(NamesAndKinds, WrongKind, ::testing::ValuesIn(wrong_entries()), [](const auto& info) {
    return std::string(info.param.name.name) + "_" + info.param.kind.name;
});

// ---------------------------------------------------------------------------------------------
// A killed writer's part files

pid_t ended_process() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

struct PartFolder {
    const char* name;
    fs::path inside;                 // the folder, in the maintenance folder
    std::string other_target;        // a file another writer was writing there
    std::vector<std::string> step;   // the next use of the folder
};

class KilledWriter : public Leftovers, public ::testing::WithParamInterface<PartFolder> {};

TEST_P(KilledWriter, ItsPartsGoAtTheFoldersNextUseALivingWritersStay) {
    const fs::path where = folder / GetParam().inside;
    fs::create_directories(where);
    fs::permissions(where, fs::perms::owner_all, fs::perm_options::replace);
    const std::string target = GetParam().other_target;
    const fs::path killed = where / (target + "." + std::to_string(ended_process()) + "-1a2b-0.part");
    const fs::path living = where / (target + "." + std::to_string(::getpid()) + "-1a2c-0.part");
    testing::write_file(killed, "cut");
    testing::write_file(living, "being written");

    const ChildEnd used = run(GetParam().step);
    EXPECT_EQ(used.exit_code, 0) << used.error;
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_EQ(testing::read_file(living), "being written");
}

INSTANTIATE_TEST_SUITE_P(
    Folders, KilledWriter,
    ::testing::Values(PartFolder{"analytics_queue", "analytics-queue", "1797000000-aaaa.json", {"event", "<folder>", "7"}},
                      PartFolder{"maintenance_by_preferences", "", "state.json", {"preferences", "<folder>", "fr"}},
                      PartFolder{"maintenance_by_state", "", "preferences.json", {"state", "<folder>", "m"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velko::reliability
