// Every place of the user's own goes through one check: each user of it meets each folder that is
// not one (another user's, one others can write, a link, a file) and is neither led into it nor
// tricked into using it; a folder of the user's own is used whatever the length of its path.
#include "agent/session_bus.h"
#include "maintenance/maintenance_state.h"
#include "platform/named_mutex.h"
#include "platform/own_folder.h"
#include "support/file_helpers.h"
#include "support/platform_fakes.h"
#include "support/temp_dir.h"
#include "webview/single_instance.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <optional>
#include <set>

namespace velko::platform {
namespace {

namespace fs = std::filesystem;

// The folders of one case: the home the password database would name, and a runtime folder.
struct Folders {
    fs::path home;
    fs::path runtime;
    fs::path private_folder() const { return home / ".cache" / "velko-helmdeck"; }
};

// What a user of the check did: the folder it used, or the text it failed with.
struct Outcome {
    std::optional<fs::path> used;
    std::string failure;
};

void make_socket_in(const fs::path& folder, const char* name) {
    // Through the folder's descriptor: the folder's path may be longer than a socket address.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0) << folder;
    const std::string path = "/proc/self/fd/" + std::to_string(dir) + "/" + name;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    ::close(fd);
    ::close(dir);
}

struct Member {
    const char* name;
    fs::path (*place)(const Folders&);  // the folder the case makes hostile
    std::function<void(const fs::path&)> prepare;  // what the user expects to find in its folder
    std::function<Outcome(const Folders&)> run;
    // Where a hostile place leads it: the fallback it uses, or the start of its failure text.
    std::function<Outcome(const Folders&)> when_hostile;
    bool uses_long_paths;
};

Outcome instance_outcome(const Result<webview::InstancePlace>& place) {
    if (!place) return {std::nullopt, place.message()};
    auto started = webview::single_instance_acquire(*place, {{"/bin/a"}, "/"});
    if (!started) return {std::nullopt, started.message()};
    if (!started->primary) return {std::nullopt, "not the first instance"};
    return {place->folder, {}};
}

const std::vector<Member>& members() {
    static const std::vector<Member> all = {
        {"single instance in the runtime folder", [](const Folders& f) { return f.runtime; }, [](const fs::path&) {},
         [](const Folders& f) {
             FakeEnvironment environment{{"XDG_RUNTIME_DIR", f.runtime.string()}};
             return instance_outcome(webview::single_instance_place("com.example.test", environment, f.home));
         },
         [](const Folders& f) { return Outcome{f.private_folder(), {}}; }, true},
        {"single instance in the private folder", [](const Folders& f) { return f.private_folder(); },
         [](const fs::path&) {},
         [](const Folders& f) {
             return instance_outcome(webview::single_instance_place("com.example.test", FakeEnvironment{}, f.home));
         },
         [](const Folders&) { return Outcome{std::nullopt, "Tek örnek denetimi başlatılamadı: "}; }, true},
        {"maintenance mutex", [](const Folders& f) { return f.private_folder(); }, [](const fs::path&) {},
         [](const Folders& f) {
             auto guard = maintenance::acquire_agent_mutex(*named_mutexes_in(f.home));
             if (!guard) return Outcome{std::nullopt, guard.message()};
             return Outcome{f.private_folder(), {}};
         },
         [](const Folders&) { return Outcome{std::nullopt, "bakım ajanı mutex oluşturamadı: "}; }, true},
        // A socket address cannot name a bus deeper than its 108 bytes: none is given there.
        {"session bus", [](const Folders& f) { return f.runtime; }, [](const fs::path& p) { make_socket_in(p, "bus"); },
         [](const Folders& f) {
             FakeEnvironment environment{{"XDG_RUNTIME_DIR", f.runtime.string()}};
             auto address = agent::derived_session_bus_address(environment, ::geteuid(), f.home);
             if (!address) return Outcome{std::nullopt, {}};
             return Outcome{fs::path(address->substr(std::strlen("unix:path="))).parent_path(), {}};
         },
         [](const Folders&) { return Outcome{}; }, false},
    };
    return all;
}

uid_t unused_uid() {
    uid_t uid = 40000;
    while (::getpwuid(uid) != nullptr) ++uid;
    return uid;
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

struct Hostile {
    const char* name;
    bool needs_root;
    // Turns the user's own folder at the path into the case; the folder whose content must stay.
    std::function<fs::path(const fs::path&)> make;
};

TEST(OwnFolder, EveryUserRefusesEveryFolderThatIsNotTheUsersOwn) {
    const std::vector<Hostile> hostile = {
        {"another user's folder", true, [](const fs::path& p) {
             EXPECT_EQ(::chown(p.c_str(), unused_uid(), unused_uid()), 0);
             return p;
         }},
        {"writable by its group", false, [](const fs::path& p) { return fs::permissions(p, fs::perms(0770)), p; }},
        {"writable by all", false, [](const fs::path& p) { return fs::permissions(p, fs::perms(01777)), p; }},
        {"a link to a folder of the user's own", false, [](const fs::path& p) {
             const fs::path real = p.string() + ".real";
             fs::rename(p, real);
             fs::create_symlink(real, p);
             return real;
         }},
        {"a file in its place", false, [](const fs::path& p) {
             fs::remove_all(p);
             testing::write_file(p, "");
             return fs::path();
         }},
    };
    for (const Member& member : members()) {
        for (const Hostile& c : hostile) {
            SCOPED_TRACE(std::string(member.name) + ", " + c.name);
            if (c.needs_root && ::geteuid() != 0) continue;  // only root can give a folder away
            testing::TempDir root;
            const Folders folders{root.path() / "home", root.path() / "run"};
            const fs::path place = member.place(folders);
            fs::create_directories(place);
            fs::permissions(place, fs::perms::owner_all);
            member.prepare(place);
            const fs::path kept = c.make(place);
            const auto before = kept.empty() ? std::set<std::string>{} : names_in(kept);

            const Outcome outcome = member.run(folders);
            const Outcome expected = member.when_hostile(folders);
            EXPECT_EQ(outcome.used, expected.used);
            EXPECT_EQ(outcome.failure.substr(0, expected.failure.size()), expected.failure) << outcome.failure;
            if (!kept.empty()) {
                EXPECT_EQ(names_in(kept), before) << "something was made in the refused folder";
            }
        }
    }
}

TEST(OwnFolder, EveryUserTakesAFolderOfTheUsersOwnWhateverItsPathsLength) {
    for (const Member& member : members()) {
        for (const std::size_t length : {std::size_t{1}, std::size_t{200}}) {
            SCOPED_TRACE(std::string(member.name) + ", a path " + std::to_string(length));
            testing::TempDir root;
            const fs::path base = root.path() / std::string(length, 'd');
            const Folders folders{base / "home", base / "run"};
            const fs::path place = member.place(folders);
            fs::create_directories(place);
            fs::permissions(place, fs::perms::owner_all);
            member.prepare(place);

            const Outcome outcome = member.run(folders);
            EXPECT_EQ(outcome.failure, "");
            const bool reachable = length == 1 || member.uses_long_paths;
            EXPECT_EQ(outcome.used, reachable ? std::optional<fs::path>(place) : std::nullopt);
        }
    }
}

TEST(OwnFolder, HostNamesInFileNamesAreEscapedApart) {
    auto plain = host_file_name("Local\\Velko-v1", ".lock");
    ASSERT_TRUE(plain) << plain.message();
    EXPECT_EQ(plain->rfind("Local%5CVelko-v1-", 0), 0u) << *plain;
    EXPECT_EQ(plain->find('/'), std::string::npos);
    EXPECT_NE(*host_file_name("a/b", ""), *host_file_name("a%2Fb", ""));
}

}  // namespace
}  // namespace velko::platform
