#pragma once
// Runs a test build's program as a user would start it: a clean environment holding only the given
// assignments (and a PATH), no display, and a file's bytes on standard input.
#include "platform/process.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velko::testing {

platform::ProcessOutput run_program(const std::filesystem::path& work, const std::string& program,
                                    const std::vector<std::string>& arguments, const std::string& input,
                                    const std::vector<std::string>& environment);

// Seconds since the epoch now, for documents the programs check against the real clock.
std::int64_t unix_now();

}  // namespace velko::testing
