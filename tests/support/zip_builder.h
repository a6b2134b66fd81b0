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

}  // namespace velko::testing
