/*
 * Exercises bounded reading and atomic replacement against real files in a temporary folder. Reads
 * are checked at sizes around the cap and the read step, and on paths that are no regular files.
 * Writes go through a part file beside the target that is then put in its place, so those tests
 * compare both the target's bytes and the folder's listing: a failed or abandoned write must leave
 * the old target and no part. Two tests fork, one to limit the file size and one to write while
 * the parent reads.
 */
#include "core/fs.h"
#include "support/file_helpers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velko::fs {
namespace {

namespace stdfs = std::filesystem;

using testing::read_file;
using testing::write_file;
const auto entries = testing::folder_entries;

// kept is the smaller of size and cap + 1. The one extra byte tells a file over the cap from one
// that just fills it: cap 10 keeps 10 bytes of 10, but 11 of 5000 with too_large set.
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
    // As 7 is odd, the values repeat only after 256 bytes, so data shifted by less than that shows
    // in the comparison.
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
                                           SizeCase{kReadStep * 2, kReadStep * 2 - 1, kReadStep * 2, true}, SizeCase{1, 0, 1, true}),
                         [](const auto& info) {
                             return "size_" + std::to_string(info.param.size) + "_cap_" + std::to_string(info.param.cap);
                         });

TEST(BoundedRead, NeverBlocksAndGivesTheTrueCauseForWhatIsNotARegularFile) {
    testing::TempDir folder;
    ASSERT_EQ(::mkfifo((folder.path() / "fifo").c_str(), 0600), 0);
    ::symlink("fifo", (folder.path() / "link").c_str());
    // A code of 0 marks a refusal for the kind of file, with no system error behind it, so os_code
    // alone does not tell a failure from a success.
    struct Case {
        stdfs::path path;
        std::string message;
        int code;
    } cases[] = {
        {folder.path() / "absent", "No such file or directory (os error 2)", ENOENT},
        {folder.path(), "Is a directory (os error 21)", EISDIR},
        // No writer ever opens the FIFO: a blocking open would hang here.
        {folder.path() / "fifo", "not a regular file (FIFO)", 0},
        {folder.path() / "link", "not a regular file (FIFO)", 0},
        {"/dev/null", "not a regular file (character device)", 0},
    };
    for (const auto& c : cases) {
        auto read = read_bounded(c.path, 10);
        ASSERT_FALSE(read) << c.path;
        EXPECT_EQ(read.message(), c.message) << c.path;
        EXPECT_EQ(read.error().os_code, c.code) << c.path;
    }
    auto refused = open_for_reading(folder.path() / "link", Links::refuse);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().os_code, ELOOP);
}

TEST(AtomicReplace, ReplacesTheTargetAndLeavesNoPart) {
    testing::TempDir folder;
    const auto target = folder.path() / "state.json";
    write_file(target, "old");
    EXPECT_TRUE(write_shared_atomically(target, "new content"));
    EXPECT_EQ(read_file(target), "new content");
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"state.json"});
}

TEST(AtomicReplace, PartFilesAreUniqueAndExclusive) {
    testing::TempDir folder;
    const auto target = folder.path() / "state.json";
    auto a = PartFile::create_shared(target);
    auto b = PartFile::create_shared(target);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->name(), b->name());
    EXPECT_EQ(entries(folder.path()).size(), 2u);
    const std::string name = a->name();
    EXPECT_EQ(name.rfind("state.json.", 0), 0u);
    EXPECT_EQ(name.substr(name.size() - 5), ".part");
    ASSERT_TRUE(a->write("from a") && b->write("from b"));
    ASSERT_TRUE(b->commit());
    EXPECT_EQ(read_file(target), "from b");
    { auto dropped = std::move(*a); }  // never committed: its part goes away
    // The move into a scoped object ends a's part before this listing. The variable a stays in
    // scope, so without the move its part would still be there.
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"state.json"});
}

TEST(AtomicReplace, EachFailingStepKeepsTheTargetAndRemovesThePart) {
    testing::TempDir folder;
    // create: the folder does not exist
    const AtomicTexts texts{"create", "write", "replace"};
    // The three texts name the step that failed, and the matching one is put before the system's
    // message.
    auto created = write_shared_atomically(folder.path() / "missing" / "f", "x", texts);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.message(), "create: No such file or directory (os error 2)");
    EXPECT_EQ(created.error().os_code, ENOENT);

    // A folder at the target (not empty) would fail every replace for good: it goes aside, whole.
    stdfs::create_directories(folder.path() / "busy" / "inner");
    // A rename cannot put a file over a folder, so the folder moves to busy.damaged with its
    // contents and the write succeeds.
    auto replaced = write_shared_atomically(folder.path() / "busy", "x", texts);
    EXPECT_TRUE(replaced) << replaced.message();
    EXPECT_EQ(read_file(folder.path() / "busy"), "x");
    EXPECT_TRUE(stdfs::is_directory(folder.path() / "busy.damaged" / "inner"));
    stdfs::remove_all(folder.path() / "busy.damaged");

    // write: a file-size limit in a child process makes the write fail half-way
    write_file(folder.path() / "kept", "old bytes");
    // The size limit and the signal setting hold for a whole process, so a child takes them and
    // the test's own process stays unaffected.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default SIGXFSZ ends the process; when it is ignored, a write past the limit fails
        // with EFBIG instead.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{16, 16};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // Of 4096 bytes at most 16 fit in the part, so the write fails with bytes already in the
        // file. The child answers through its exit status, and _exit skips the destructors of
        // objects copied from the parent, such as folder.
        auto written = write_shared_atomically(folder.path() / "kept", std::string(4096, 'n'), texts);
        ::_exit(!written && written.message().rfind("write: ", 0) == 0 && written.error().os_code == EFBIG ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_file(folder.path() / "kept"), "old bytes");
    EXPECT_EQ(entries(folder.path()), (std::vector<std::string>{"busy", "kept"}));
}

TEST(AtomicReplace, LeftoverPartFilesNeitherBlockNorStay) {
    testing::TempDir folder;
    const auto target = folder.path() / "preferences.json";
    const auto at = [&](const char* name) { return folder.path() / name; };
    // What crashed writers and older versions left: the fixed part name as a link and as a folder
    // would block a writer that reuses it; old unique parts must go, a fresh one may be live.
    write_file(at("elsewhere"), "not ours");
    stdfs::create_symlink(at("elsewhere"), at("preferences.json.part"));
    write_file(at("preferences.json.123-abc-0.part"), "stale");
    // A fresh part of a living writer (this process) stays; a writer that ended leaves its parts to go.
    const std::string live = "preferences.json." + std::to_string(::getpid()) + "-def-1.part";
    write_file(folder.path() / live, "live writer");
    write_file(at("other.json.123-abc-0.part"), "another target's");
    write_file(at("preferences.json.notours.part"), "not our name");
    const auto old = stdfs::file_time_type::clock::now() - std::chrono::hours(2);
    for (const char* name : {"preferences.json.123-abc-0.part", "other.json.123-abc-0.part",
                             "preferences.json.notours.part", "elsewhere"})
        stdfs::last_write_time(at(name), old);

    ASSERT_TRUE(write_shared_atomically(target, "saved"));
    EXPECT_EQ(read_file(target), "saved");
    EXPECT_EQ(read_file(at("elsewhere")), "not ours");
    // The stale part of other.json is gone as well, so a save also clears old parts of other
    // targets in the folder. preferences.json.notours.part stays despite its age, because the
    // middle of its name lacks the writer's pattern. The link at the fixed part name stays too and
    // was not written through.
    EXPECT_EQ(entries(folder.path()),
              (std::vector<std::string>{"elsewhere", "preferences.json", live, "preferences.json.notours.part",
                                        "preferences.json.part"}));

    stdfs::remove(at("preferences.json.part"));
    stdfs::create_directory(at("preferences.json.part"));
    ASSERT_TRUE(write_shared_atomically(target, "again"));
    EXPECT_EQ(read_file(target), "again");
}

TEST(AtomicReplace, CommitNewNeverReplaces) {
    testing::TempDir folder;
    const auto target = folder.path() / "state.json";
    auto first = PartFile::create_shared(target);
    auto second = PartFile::create_shared(target);
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->write("first") && second->write("second"));
    ASSERT_TRUE(first->commit_new());
    // Both parts were complete before the first commit, so the refusal comes from the target that
    // exists by now, not from a check made when the part was created.
    auto refused = second->commit_new();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().os_code, EEXIST);
    EXPECT_EQ(read_file(target), "first");
    { auto dropped = std::move(*second); }
    EXPECT_EQ(entries(folder.path()), std::vector<std::string>{"state.json"});
}

TEST(AtomicReplace, AReaderNeverSeesATornFile) {
    testing::TempDir folder;
    const auto target = folder.path() / "state.json";
    // Sizes that span several write calls and differ, so a mixture or a short file is visible.
    const std::string a(300000, 'a'), b(200000, 'b');
    write_file(target, a);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        // The turns alternate between b and a, starting with b over the initial a, so each save
        // changes both length and content.
        for (int i = 0; i < 40; ++i)
            if (!write_shared_atomically(target, i % 2 ? a : b)) ::_exit(1);
        ::_exit(0);
    }
    // Read for as long as the writer runs.
    int torn = 0, status = 0;
    // With WNOHANG the call returns 0 while the child lives, and its end stops the loop with
    // status filled in. A reader that opened the file before a rename keeps the old file's bytes,
    // so each read must equal a or b in full.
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
