#include "platform/named_mutex.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velko::platform {
namespace {

constexpr std::string_view kName = "Local\\VelkoMutexProbe-v1";

// Each test takes its mutexes in a namespace of its own, never the user's.
std::string private_namespace() {
    return std::string("test-") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
           std::to_string(::getpid());
}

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
    auto mutexes = named_mutexes_in(private_namespace());
    auto first = mutexes->try_acquire(kName);
    ASSERT_EQ(outcome(first), 'H');
    EXPECT_EQ(outcome(mutexes->try_acquire(kName)), 'A');
    EXPECT_EQ(outcome(mutexes->try_acquire("Local\\OtherName")), 'H');
    EXPECT_EQ(outcome(named_mutexes_in(private_namespace() + "-other")->try_acquire(kName)), 'H');
    first = MutexFailure{};
    EXPECT_EQ(outcome(mutexes->try_acquire(kName)), 'H');
}

// cron sets no XDG_RUNTIME_DIR, a shell may have another HOME, TMPDIR or working folder: the user's
// mutex is the same one from all of them.
TEST(NamedMutex, TheSameUserGetsTheSameMutexFromAnyEnvironment) {
    const std::string space = private_namespace();
    auto mutexes = named_mutexes_in(space);
    auto held = mutexes->try_acquire(kName);
    ASSERT_EQ(outcome(held), 'H');
    const std::vector<std::function<void()>> environments = {
        [] { ::unsetenv("XDG_RUNTIME_DIR"); },
        [] { ::setenv("XDG_RUNTIME_DIR", "/nonexistent/runtime", 1); },
        [] { ::setenv("HOME", "/", 1); ::unsetenv("TMPDIR"); },
        [] { ::setenv("TMPDIR", "/var/tmp", 1); },
        [] { (void)!::chdir("/"); ::clearenv(); },
    };
    for (std::size_t i = 0; i < environments.size(); ++i) {
        Child child([&] {
            environments[i]();
            return outcome(named_mutexes_in(space)->try_acquire(kName));
        });
        EXPECT_EQ(child.answer(), 'A') << "environment " << i;
    }
}

TEST(NamedMutex, ReleasedWhenItsHolderDies) {
    const std::string space = private_namespace();
    Child holder([&] {
        ::unsetenv("XDG_RUNTIME_DIR");
        static MutexAttempt kept;  // never released by the child itself
        kept = named_mutexes_in(space)->try_acquire(kName);
        return outcome(kept);
    });
    ASSERT_EQ(holder.answer(), 'H');
    auto mutexes = named_mutexes_in(space);
    EXPECT_EQ(outcome(mutexes->try_acquire(kName)), 'A');
    holder.kill();
    EXPECT_EQ(outcome(mutexes->try_acquire(kName)), 'H');
}

// Another user's socket under our name, listening or not, is an error at once: no wait, and never
// taken for a holder of ours. Its own attempt gets its own mutex, not ours.
TEST(NamedMutex, AnotherUserCanNeitherTakeNorSilentlyBlockIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    constexpr uid_t kOther = 65534;
    const std::string space = private_namespace();
    const std::string ours = mutex_socket_name(space, ::geteuid(), kName);
    auto squat = [&](bool listening) {
        return [=] {
            if (::setresuid(kOther, kOther, kOther) != 0) return 'E';
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path + 1, ours.data(), ours.size());
            const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + ours.size());
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) return 'B';
            if (listening && ::listen(fd, 4) != 0) return 'L';
            return 'S';
        };
    };
    auto mutexes = named_mutexes_in(space);
    for (bool listening : {true, false}) {
        Child other(squat(listening));
        ASSERT_EQ(other.answer(), 'S');
        auto attempt = mutexes->try_acquire(kName);
        ASSERT_EQ(outcome(attempt), 'C') << listening;
        EXPECT_EQ(std::get<MutexFailure>(attempt).cause,
                  listening ? "the mutex name is held by user 65534" : "the mutex name is bound by a socket that does not listen");
    }

    auto held = mutexes->try_acquire(kName);
    ASSERT_EQ(outcome(held), 'H');
    Child other([&] {
        if (::setresuid(kOther, kOther, kOther) != 0) return 'E';
        static MutexAttempt own;
        own = named_mutexes_in(space)->try_acquire(kName);
        return outcome(own);
    });
    EXPECT_EQ(other.answer(), 'H');
    EXPECT_EQ(outcome(mutexes->try_acquire(kName)), 'A');
}

TEST(NamedMutex, SocketNamesAreBoundedAndApart) {
    const std::string a = mutex_socket_name("system", 1000, "Local\\VelkoHelmdeckMaintenanceAgent-v1");
    EXPECT_EQ(a.rfind("velko-mutex-1000-", 0), 0u);
    EXPECT_LE(mutex_socket_name(std::string(500, 's'), 4294967295u, std::string(500, 'n')).size(), 107u);
    EXPECT_NE(a, mutex_socket_name("system", 1001, "Local\\VelkoHelmdeckMaintenanceAgent-v1"));
    EXPECT_NE(mutex_socket_name("ab", 1, "c"), mutex_socket_name("a", 1, "bc"));
}

}  // namespace
}  // namespace velko::platform
