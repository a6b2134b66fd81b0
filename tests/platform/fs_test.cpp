/*
 * Checks bounded reading and atomic replacement of files against a real temporary folder. The read
 * cases run a table of sizes around the cap and the read step. The replacement tests write through
 * a part file in the target's folder and then look at both the target and the folder's entries,
 * since a failed or abandoned write must leave neither damage nor leftovers. Two of them fork: one
 * to limit file size in a process of its own, one to read while another process writes.
 */
#include "core/fs.h"
#include "support/file_helpers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velko::fs {
namespace {

namespace stdfs = std::filesystem;

using testing::read_file;
using testing::write_file;
const auto entries = testing::folder_entries;

// The expected length is the smaller of size and cap + 1, and too_large means size > cap. For 5000
// bytes with a cap of 10, 11 bytes are kept: the extra byte proves that the file goes on.
struct SizeCase {
    std::size_t size;
    std::size_t cap;
    std::size_t kept;
    bool too_large;
};

class BoundedReadSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(BoundedReadSizes, ReadsAtMostOneBytePastTheCap) {
    testing::TempDir folder;
    const auto& c = GetParam();
    std::string bytes(c.size, '\0');
    // A changing pattern makes lost, repeated or shifted bytes visible. Multiplying by 7 runs
    // through all 256 byte values before it repeats.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    write_file(folder.path() / "f", bytes);
    auto read = read_bounded(folder.path() / "f", c.cap);
    ASSERT_TRUE(read) << read.message();
    EXPECT_EQ(read->too_large, c.too_large);
    EXPECT_EQ(read->bytes, bytes.substr(0, c.kept));
}

// Sizes around the cap and around the read step, so a short read or an off-by-one at a step edge shows.
INSTANTIATE_TEST_SUITE_P(Cases, BoundedReadSizes,
                         ::testing::Values(SizeCase{0, 10, 0, false}, SizeCase{10, 10, 10, false},
                                           SizeCase{11, 10, 11, true}, SizeCase{5000, 10, 11, true},
                                           SizeCase{262144, 262144, 262144, false},
                                           SizeCase{262145, 262144, 262145, true},
                                           SizeCase{kReadStep * 3 + 17, kReadStep * 4, kReadStep * 3 + 17, false},
                                           SizeCase{kReadStep * 2, kReadStep * 2 - 1, kReadStep * 2, true}, SizeCase{1, 0, 1, true}));

TEST(BoundedRead, FailsWithTheSystemTextForMissingFilesAndFolders) {
    testing::TempDir folder;
    auto missing = read_bounded(folder.path() / "absent", 10);
    ASSERT_FALSE(missing);
    // The number is the Linux errno, 2 for a missing file and 21 for a folder.
    EXPECT_EQ(missing.message(), "No such file or directory (os error 2)");
    auto directory = read_bounded(folder.path(), 10);
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.message(), "Is a directory (os error 21)");
}

TEST(AtomicReplace, ReplacesTheTargetAndLeavesNoPart) {
    testing::TempDir folder;
    const auto target = folder.path() / "state.json";
    write_file(target, "old");
    // The result holds a failure when there is one, so false means success here, the reverse of
    // read_bounded.
    EXPECT_FALSE(write_atomically(target, "new content"));
    EXPECT_EQ(read_file(target), "new content");
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"state.json"});
}

// Opens two part files for one target at the same time, as two writers would. Each must get its
// own name, and dropping one must not disturb what the other committed.
TEST(AtomicReplace, PartFilesAreUniqueAndExclusive) {
    testing::TempDir folder;
    const auto target = folder.path() / "state.json";
    auto a = PartFile::create(target);
    auto b = PartFile::create(target);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->path(), b->path());
    // The part must be in the target's folder because a rename is atomic only within one file
    // system.
    EXPECT_EQ(a->path().parent_path(), folder.path());
    const std::string name = a->path().filename().string();
    EXPECT_EQ(name.rfind("state.json.", 0), 0u);
    EXPECT_EQ(name.substr(name.size() - 5), ".part");
    ASSERT_TRUE(a->write("from a") && b->write("from b"));
    ASSERT_TRUE(b->commit());
    EXPECT_EQ(read_file(target), "from b");
    { auto dropped = std::move(*a); }  // never committed: its part goes away
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"state.json"});
}

TEST(AtomicReplace, EachFailingStepKeepsTheTargetAndRemovesThePart) {
    testing::TempDir folder;
    // create: the folder does not exist
    auto created = write_atomically(folder.path() / "missing" / "f", "x");
    ASSERT_TRUE(created);
    EXPECT_EQ(created->step, AtomicStep::create);
    EXPECT_EQ(created->cause, "No such file or directory (os error 2)");

    // replace: the target is a folder that is not empty
    stdfs::create_directories(folder.path() / "busy" / "inner");
    auto replaced = write_atomically(folder.path() / "busy", "x");
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->step, AtomicStep::replace);
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"busy"});

    // write: a file-size limit in a child process makes the write fail half-way
    write_file(folder.path() / "kept", "old bytes");
    // The limit is set in a child because it holds for the whole process, and a lowered hard limit
    // cannot be raised again without privilege.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
        // the write fail with errno 27 (EFBIG) instead, which is the error under test.
        std::signal(SIGXFSZ, SIG_IGN);
        // 16 bytes fit and the rest of the 4096 does not, so a part file with some content exists
        // when the write fails.
        rlimit limit{16, 16};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto written = write_atomically(folder.path() / "kept", std::string(4096, 'n'));
        ::_exit(written && written->step == AtomicStep::write && written->cause.find("os error 27") != std::string::npos
                    ? 0
                    : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The child's expectations cannot reach the parent's test result, so it reports through its
    // exit status: 0 only for a failure in the write step with error 27.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_file(folder.path() / "kept"), "old bytes");
    EXPECT_EQ(entries(folder.path()), (std::vector<std::string>{"busy", "kept"}));
}

// One process replaces the file 40 times while the other keeps reading it. Each read must give one
// complete version, old or new.
TEST(AtomicReplace, AReaderNeverSeesATornFile) {
    testing::TempDir folder;
    const auto target = folder.path() / "state.json";
    // Sizes that span several write calls and differ, so a mixture or a short file is visible.
    const std::string a(300000, 'a'), b(200000, 'b');
    // The target must exist before the fork, or the first reads could find no file and count as
    // torn.
    write_file(target, a);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        for (int i = 0; i < 40; ++i)
            if (write_atomically(target, i % 2 ? a : b)) ::_exit(1);
        ::_exit(0);
    }
    // Read for as long as the writer runs.
    int torn = 0, status = 0;
    // With WNOHANG, waitpid returns 0 while the writer still runs. The call that ends the loop
    // also collects the child and fills status for the check below.
    while (::waitpid(writer, &status, WNOHANG) == 0) {
        const std::string seen = read_file(target);
        if (seen != a && seen != b) ++torn;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"state.json"});
}

}  // namespace
}  // namespace velko::fs
