/*
 * Runs small `/bin/sh` scripts through the system process runner and judges it by what comes back:
 * exit code, captured bytes, failure text, or a report sent through a fifo. The scripts make the
 * child describe its own arguments, folder, session and handles, so the checks rest on what it
 * really received. The last test needs no process: it queues answers in the recording runner and
 * checks that they come back in order and that the calls are kept.
 */
#include "support/platform_fakes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace velko::platform {
namespace {

ProcessRequest shell(std::string script) { return ProcessRequest{"/bin/sh", {"-c", std::move(script)}, std::nullopt}; }

TEST(ProcessRunner, DrainsBothPipesWhileWaiting) {
    // Far beyond a pipe's buffer on both streams: a runner that reads one stream to its end before
    // the other, or waits before reading, never returns.
    auto output = system_process_runner().run(
        shell("i=0; while [ $i -lt 2000 ]; do printf '%0512d\\n' $i; printf '%0256d\\n' $i >&2; i=$((i+1)); done; exit 3"));
    ASSERT_TRUE(output) << output.message();
    EXPECT_EQ(output->exit_code, 3);
    // Each line is 512 padded digits and a newline, 513 bytes, so 2000 rounds give 1,026,000 bytes
    // here and 514,000 on the error stream.
    EXPECT_EQ(output->standard_output.size(), 2000u * 513);
    EXPECT_EQ(output->standard_error.size(), 2000u * 257);
    EXPECT_EQ(output->standard_output.substr(0, 513), std::string(511, '0') + "0\n");
}

TEST(ProcessRunner, PassesArgumentsUnsplitAndRunsInTheWorkingFolder) {
    testing::TempDir folder;
    ProcessRequest request = shell("printf '%s|' \"$0\" \"$1\"; pwd");
    // After `-c` and the script, the shell takes the next argument as `$0` and the one after as
    // `$1`.
    request.arguments.push_back("a b;c");
    request.arguments.push_back("$(no)");
    request.working_folder = folder.path();
    auto output = system_process_runner().run(request);
    ASSERT_TRUE(output) << output.message();
    EXPECT_EQ(output->standard_output, "a b;c|$(no)|" + std::filesystem::canonical(folder.path()).string() + "\n");
}

TEST(ProcessRunner, ReportsSignalsAndStartFailures) {
    auto killed = system_process_runner().run(shell("kill -9 $$"));
    ASSERT_TRUE(killed);
    // A child ended by a signal has no exit code of its own; signal 9 is reported as 137, as a
    // shell would.
    EXPECT_EQ(killed->exit_code, 128 + 9);

    auto missing = system_process_runner().run(ProcessRequest{"/nonexistent/tool", {}, std::nullopt});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.message().find("No such file or directory"), std::string::npos) << missing.message();
}

TEST(ProcessRunner, DetachedStartInheritsTheStandardHandlesAndTheSession) {
    testing::TempDir folder;
    const auto fifo = folder.path() / "report";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The child reports its session and what its standard handles are; reading blocks until it ran.
    ProcessRequest request = shell(
        "s=$(cut -d' ' -f6 /proc/$$/stat); i=$(readlink /proc/$$/fd/0); o=$(readlink /proc/$$/fd/1); "
        "e=$(readlink /proc/$$/fd/2); printf '%s\\n' \"$s\" \"$i\" \"$o\" \"$e\" > \"$0\"");
    request.arguments.push_back(fifo.string());
    ASSERT_TRUE(system_process_runner().start_detached(request));
    // Opening the fifo waits for the child to open its writing end, so no sleep or retry is
    // needed.
    std::ifstream report(fifo);
    std::string session, in, out, err;
    std::getline(report, session);
    std::getline(report, in);
    std::getline(report, out);
    std::getline(report, err);
    auto own = [](int fd) { return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd)).string(); };
    // Field 6 of the stat line is the session id; a runner that called `setsid` would give a
    // different one.
    EXPECT_EQ(session, std::to_string(::getsid(0)));
    EXPECT_EQ(in, own(0));
    EXPECT_EQ(out, own(1));
    EXPECT_EQ(err, own(2));
}

TEST(RecordingProcessRunner, RecordsCallsAndAnswersInOrder) {
    RecordingProcessRunner runner;
    runner.push_output(ProcessOutput{1, "out", "err"});
    runner.push_failure("başlatılamadı");
    auto first = runner.run(shell("a"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->exit_code, 1);
    auto second = runner.start_detached(shell("b"));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.message(), "başlatılamadı");
    // Both queued answers are used up by now, and a call with none left still succeeds.
    EXPECT_TRUE(runner.run(shell("c")));
    ASSERT_EQ(runner.calls().size(), 3u);
    EXPECT_TRUE(runner.calls()[1].detached);
    EXPECT_EQ(runner.calls()[2].request, shell("c"));
}

}  // namespace
}  // namespace velko::platform
