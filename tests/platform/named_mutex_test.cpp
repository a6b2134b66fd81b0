#include "platform/named_mutex.h"
#include "platform/user_home.h"
#include "support/file_helpers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <pwd.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velko::platform {
namespace {

constexpr std::string_view kName = "Local\\VelkoMutexProbe-v1";

namespace fs = std::filesystem;

char outcome(const MutexAttempt& attempt) {
    if (std::holds_alternative<std::unique_ptr<MutexHold>>(attempt)) return 'H';
    return std::get<MutexFailure>(attempt).kind == MutexFailure::Kind::held_by_another ? 'A' : 'C';
}

// Runs `body` in a child process; its one-character answer comes back through a pipe. The child
// waits for `release` (a byte on the second pipe, or the end of the parent's side) before it exits.
class Child {
public:
    explicit Child(std::function<char()> body) {
        if (::pipe(answer_) != 0 || ::pipe(release_) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(release_[1]);  // else the parent's end of it would never read as closed here
            ::close(answer_[0]);
            const char c = body();
            (void)!::write(answer_[1], &c, 1);
            char go;
            (void)!::read(release_[0], &go, 1);
            ::_exit(0);  // no destructors: whatever it holds must go with the process
        }
        ::close(answer_[1]);
        ::close(release_[0]);
    }
    ~Child() {
        end();
        ::close(answer_[0]);
    }
    char answer() {
        char c = 0;
        return ::read(answer_[0], &c, 1) == 1 ? c : '?';
    }
    void kill() {
        if (pid_ > 0) ::kill(pid_, SIGKILL);
        end();
    }
    void end() {
        if (pid_ <= 0) return;
        ::close(release_[1]);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    int answer_[2] = {-1, -1};
    int release_[2] = {-1, -1};
    pid_t pid_ = -1;
};

TEST(NamedMutex, SecondHolderInTheSameProcessFailsUntilTheFirstIsDropped) {
    testing::TempDir home;
    auto mutexes = named_mutexes_in(home.path());
    auto first = mutexes->try_acquire(kName);
    ASSERT_EQ(outcome(first), 'H');
    EXPECT_EQ(outcome(mutexes->try_acquire(kName)), 'A');
    EXPECT_EQ(outcome(mutexes->try_acquire("Local\\OtherName")), 'H');
    testing::TempDir other_home;
    EXPECT_EQ(outcome(named_mutexes_in(other_home.path())->try_acquire(kName)), 'H');
    first = MutexFailure{};
    EXPECT_EQ(outcome(mutexes->try_acquire(kName)), 'H');
}

// In a mount namespace of the calling child's own, `home` stands where the password database names
// this user's home, so the user's real mutexes (system_named_mutexes) are tried without touching the
// real home. False when that cannot be set up.
bool home_stands_in(const fs::path& home) {
    auto real = password_database_home();
    if (!real || ::unshare(CLONE_NEWNS) != 0) return false;
    // Private first, so the bind never reaches the machine's own mounts.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    return ::mount(home.c_str(), real->c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// cron sets no XDG_RUNTIME_DIR, su and a shell may have another HOME, TMPDIR or working folder, a
// container its own network: the user's mutex is the same one from all of them.
TEST(NamedMutex, TheSameUserGetsTheSameMutexFromAnyEnvironment) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace in which to stand in for the home";
    testing::TempDir home;
    Child holder([&] {
        if (!home_stands_in(home.path())) return 'M';
        static MutexAttempt kept;
        kept = system_named_mutexes().try_acquire(kName);
        return outcome(kept);
    });
    ASSERT_EQ(holder.answer(), 'H');
    const struct {
        const char* name;
        std::function<bool()> enter;
    } environments[] = {
        {"no runtime folder", [] { return ::unsetenv("XDG_RUNTIME_DIR") == 0; }},
        {"a runtime folder that does not exist", [] { return ::setenv("XDG_RUNTIME_DIR", "/nonexistent/runtime", 1) == 0; }},
        {"another home, no TMPDIR", [] { return ::setenv("HOME", "/", 1) == 0 && ::unsetenv("TMPDIR") == 0; }},
        {"another TMPDIR", [] { return ::setenv("TMPDIR", "/var/tmp", 1) == 0; }},
        {"no environment, another working folder", [] { return ::chdir("/") == 0 && ::clearenv() == 0; }},
        {"a network namespace of its own", [] { return ::unshare(CLONE_NEWNET) == 0; }},
    };
    for (const auto& environment : environments) {
        Child child([&] {
            if (!home_stands_in(home.path()) || !environment.enter()) return 'E';
            return outcome(system_named_mutexes().try_acquire(kName));
        });
        EXPECT_EQ(child.answer(), 'A') << environment.name;
    }
}

// A home folder may be shared by several machines: each machine's holders exclude only each other.
TEST(NamedMutex, MachinesSharingAHomeHoldTheirOwn) {
    testing::TempDir home;
    auto held = named_mutexes_in(home.path())->try_acquire(kName);
    ASSERT_EQ(outcome(held), 'H');
    Child elsewhere([&] {
        constexpr std::string_view kHost = "another-machine";
        if (::unshare(CLONE_NEWUTS) != 0 || ::sethostname(kHost.data(), kHost.size()) != 0) return 'U';
        static MutexAttempt kept;
        kept = named_mutexes_in(home.path())->try_acquire(kName);
        return outcome(kept);
    });
    const char answer = elsewhere.answer();
    if (answer == 'U') GTEST_SKIP() << "needs a namespace of its own for another host name";
    EXPECT_EQ(answer, 'H');
}

TEST(NamedMutex, ReleasedWhenItsHolderDies) {
    testing::TempDir home;
    Child holder([&] {
        static MutexAttempt kept;  // never released by the child itself
        kept = named_mutexes_in(home.path())->try_acquire(kName);
        return outcome(kept);
    });
    ASSERT_EQ(holder.answer(), 'H');
    auto mutexes = named_mutexes_in(home.path());
    EXPECT_EQ(outcome(mutexes->try_acquire(kName)), 'A');
    holder.kill();
    EXPECT_EQ(outcome(mutexes->try_acquire(kName)), 'H');
}

// A uid the password database does not know, for a user that owns nothing here.
uid_t unused_uid() {
    uid_t uid = 40000;
    while (::getpwuid(uid) != nullptr) ++uid;
    return uid;
}

// Another user gets as far as a home like /home/<user> lets it (both the home and its .cache open
// to all, as they often are) and does all it can there, first: take our mutex, create or open the
// lock file and lock it. It takes nothing and blocks nothing; its own attempt gets its own mutex.
TEST(NamedMutex, AnotherUserCanNeitherTakeNorSilentlyBlockIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const uid_t other = unused_uid();
    testing::TempDir home;
    ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
    fs::create_directory(home.path() / ".cache");
    ASSERT_EQ(::chmod((home.path() / ".cache").c_str(), 0755), 0);
    auto mutexes = named_mutexes_in(home.path());
    { auto made = mutexes->try_acquire(kName); }  // the folder and the file exist, unlocked
    fs::path lock_file;
    for (const auto& entry : fs::directory_iterator(home.path() / ".cache" / "velko-helmdeck")) lock_file = entry.path();
    ASSERT_FALSE(lock_file.empty());

    const auto as_other = [other](std::function<char()> body) {
        return [other, body] {
            if (::setresgid(other, other, other) != 0 || ::setresuid(other, other, other) != 0) return 'E';
            return body();
        };
    };
    Child squatter(as_other([&] {
        static MutexAttempt taken;
        taken = named_mutexes_in(home.path())->try_acquire(kName);
        if (outcome(taken) != 'C') return outcome(taken);
        for (const int flags : {O_RDONLY, O_RDWR | O_CREAT}) {
            static int kept = -1;
            kept = ::open(lock_file.c_str(), flags | O_NOFOLLOW, 0666);
            if (kept >= 0 && ::flock(kept, LOCK_EX | LOCK_NB) == 0) return 'L';
            if (kept >= 0 || errno != EACCES) return 'O';
        }
        return 'C';
    }));
    ASSERT_EQ(squatter.answer(), 'C');
    auto held = mutexes->try_acquire(kName);
    EXPECT_EQ(outcome(held), 'H');

    testing::TempDir other_home;
    ASSERT_EQ(::chown(other_home.path().c_str(), other, other), 0);
    Child own(as_other([&] {
        static MutexAttempt kept;
        kept = named_mutexes_in(other_home.path())->try_acquire(kName);
        return outcome(kept);
    }));
    EXPECT_EQ(own.answer(), 'H');
    EXPECT_EQ(outcome(mutexes->try_acquire(kName)), 'A');
}

}  // namespace
}  // namespace velko::platform
