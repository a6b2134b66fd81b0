#pragma once
// Semantic versions (SemVer 2.0.0 grammar) with a total order: build metadata breaks the last tie, so
// 1.2.25+build1 is newer than 1.2.25.
#include "core/result.h"

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velko {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;    // dot-separated pre-release identifiers, empty when none
    std::vector<std::string> build;  // dot-separated build metadata identifiers, empty when none

    // major.minor.patch[-pre][+build]
    std::string to_string() const;
    friend bool operator==(const SemVer&, const SemVer&) = default;
};

// MAJOR.MINOR.PATCH, optional "-" pre-release, optional "+" build; numbers and numeric pre-release
// identifiers without leading zeros; no "v", no whitespace. The error text (English, the reader's own
// description) says what is wrong.
Result<SemVer> parse_semver(std::string_view text);

// Precedence of SemVer 2.0.0, then build metadata: none lowest; identifiers pairwise, numeric ones by
// value then by length (fewer leading zeros first), numeric below alphanumeric, alphanumeric by bytes;
// the longer list greater.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);
inline std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) { return compare_semver(a, b); }

}  // namespace velko
