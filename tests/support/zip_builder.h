#pragma once
// Builds small ZIP archives byte by byte, so tests can write names no archiver
// would: embedded NULs, backslashes, drive prefixes. Entries are stored unless
// marked deflated.
#include <cstdint>
#include <string>
#include <vector>

namespace velko::testing {

struct ZipBuilderEntry {
    std::string name;  // raw bytes, NULs allowed
    std::string data;
    // When set, the central directory declares this size instead of the real one.
    std::int64_t declared_size = -1;
    bool deflated = false;  // raw deflate (method 8) instead of stored
};

std::string build_stored_zip(const std::vector<ZipBuilderEntry>& entries);

// Little-endian fields of crafted archives.
std::uint32_t get32(const std::string& bytes, std::size_t at);
void set32(std::string& bytes, std::size_t at, std::uint32_t v);

// An archive moved `by` bytes into a file: its directory and end record point at the new place.
std::string shifted(std::string zip, std::uint32_t by);

}  // namespace velko::testing
