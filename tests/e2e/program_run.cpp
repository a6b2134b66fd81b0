/*
 * Starts a program through env and a small shell script, so that it sees only the given
 * assignments and reads its standard input from a file, and hands back what the process runner
 * collected.
 */
#include "program_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

namespace velko::testing {

platform::ProcessOutput run_program(const std::filesystem::path& work, const std::string& program,
                                    const std::vector<std::string>& arguments, const std::string& input,
                                    const std::vector<std::string>& environment) {
    const auto input_file = work / "input.txt";
    std::ofstream(input_file) << input;
    // env -i drops the inherited environment. The caller's assignments follow PATH, so a PATH
    // among them wins.
    std::vector<std::string> args = {"-i", "PATH=/usr/bin:/bin"};
    args.insert(args.end(), environment.begin(), environment.end());
    // The script takes the input file as $1, shifts it off and execs "$@", the program with its
    // arguments, so no argument is parsed as shell text.
    args.insert(args.end(), {"/bin/sh", "-c", "f=$1; shift; exec \"$@\" <\"$f\"", "sh", input_file.string(), program});
    args.insert(args.end(), arguments.begin(), arguments.end());
    auto output = platform::system_process_runner().run({"/usr/bin/env", args, std::nullopt});
    EXPECT_TRUE(output.ok()) << output.message();
    return output ? output.value() : platform::ProcessOutput{-1, {}, {}};
}

std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace velko::testing
