/*
 * Reads and writes whole files in binary mode, so tests can compare exact bytes without
 * line-ending translation.
 */
#pragma once
// Small file helpers for the services tests.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace velko::services::test_files {

// A file that cannot be opened gives an empty string, not an error.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    // Replaces existing content; the temporary stream closes at the end of the statement, so the
    // bytes can be read back at once.
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace velko::services::test_files
