#include "platform/named_mutex.h"
#include "support/file_helpers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

namespace velko::platform {
namespace {

bool held(const MutexAttempt& attempt) { return std::holds_alternative<std::unique_ptr<MutexHold>>(attempt); }
std::optional<MutexFailure::Kind> failure(const MutexAttempt& attempt) {
    if (auto* f = std::get_if<MutexFailure>(&attempt)) return f->kind;
    return std::nullopt;
}

// Points XDG_RUNTIME_DIR at a fresh folder for the test and restores it afterwards.
class RuntimeFolder : public ::testing::Test {
protected:
    testing::TempDir folder_;
    testing::ScopedVariable runtime_{"XDG_RUNTIME_DIR", folder_.path().string()};
};

constexpr std::string_view kName = "Local\\VelkoMutexProbe-v1";

TEST_F(RuntimeFolder, SecondHolderInTheSameProcessFailsUntilTheFirstIsDropped) {
    auto first = system_named_mutexes().try_acquire(kName);
    ASSERT_TRUE(held(first));
    EXPECT_TRUE(std::filesystem::exists(folder_.path() / "Local-VelkoMutexProbe-v1.lock"));
    EXPECT_EQ(failure(system_named_mutexes().try_acquire(kName)), MutexFailure::Kind::held_by_another);
    EXPECT_TRUE(held(system_named_mutexes().try_acquire("Local\\OtherName")));
    first = MutexFailure{};
    EXPECT_TRUE(held(system_named_mutexes().try_acquire(kName)));
}

TEST_F(RuntimeFolder, HolderInAnotherProcessExcludesUsUntilItExits) {
    int to_child[2], to_parent[2];
    ASSERT_EQ(::pipe(to_child), 0);
    ASSERT_EQ(::pipe(to_parent), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto hold = system_named_mutexes().try_acquire(kName);
        const char state = held(hold) ? 'H' : 'F';
        (void)!::write(to_parent[1], &state, 1);
        char go;
        (void)!::read(to_child[0], &go, 1);
        ::_exit(0);  // no destructors: the lock must go with the process
    }
    char state = 0;
    ASSERT_EQ(::read(to_parent[0], &state, 1), 1);
    ASSERT_EQ(state, 'H');
    EXPECT_EQ(failure(system_named_mutexes().try_acquire(kName)), MutexFailure::Kind::held_by_another);
    ASSERT_EQ(::write(to_child[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(held(system_named_mutexes().try_acquire(kName)));
    for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) ::close(fd);
}

TEST_F(RuntimeFolder, PlantedSymlinkIsRefusedAsCannotCreate) {
    const auto target = folder_.path() / "elsewhere";
    std::filesystem::create_symlink(target, folder_.path() / lock_file_name(kName));
    auto attempt = system_named_mutexes().try_acquire(kName);
    ASSERT_EQ(failure(attempt), MutexFailure::Kind::cannot_create);
    EXPECT_FALSE(std::get<MutexFailure>(attempt).cause.empty());
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(NamedMutexWithoutRuntimeFolder, LocksAPerUserFileInTmp) {
    testing::ScopedVariable runtime("XDG_RUNTIME_DIR", std::nullopt);
    const std::string name = "Local\\VelkoTmpProbe-" + std::to_string(::getpid());
    const std::filesystem::path file =
        "/tmp/velko-" + std::to_string(::geteuid()) + "-" + lock_file_name(name);
    {
        auto first = system_named_mutexes().try_acquire(name);
        ASSERT_TRUE(held(first));
        EXPECT_TRUE(std::filesystem::is_regular_file(file));
        EXPECT_EQ(failure(system_named_mutexes().try_acquire(name)), MutexFailure::Kind::held_by_another);
    }
    std::filesystem::remove(file);
}

TEST(LockFileName, KeepsNamesInsideTheFolder) {
    EXPECT_EQ(lock_file_name("Local\\VelkoHelmdeckMaintenanceAgent-v1"), "Local-VelkoHelmdeckMaintenanceAgent-v1.lock");
    EXPECT_EQ(lock_file_name("../x/y"), "..-x-y.lock");
    EXPECT_EQ(lock_file_name(".."), "...lock");
}

}  // namespace
}  // namespace velko::platform
