#pragma once
// Text helpers on UTF-8 that follow Unicode rather than ASCII.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velko {

// The one UTF-8 decoder: the scalar value that starts at `at` (below bytes.size()), advancing `at` past
// it. Where none starts, nothing, and `at` passes the maximal invalid subpart (at least one byte), as the
// Unicode and WHATWG replacement rules count it: no overlong form, surrogate or value past U+10FFFF.
std::optional<char32_t> decode_utf8(std::string_view bytes, std::size_t& at);

bool is_valid_utf8(std::string_view bytes);

// Appends the UTF-8 encoding of one scalar value.
void append_utf8(std::string& out, char32_t scalar);

// Removes characters with the White_Space property from both ends (U+0085, U+00A0, U+3000 and the
// like included). Invalid UTF-8 at an end stays.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);

// Valid UTF-8 with each maximal invalid subpart replaced by one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Number of Unicode scalar values; an invalid subpart counts as one (as after utf8_lossy).
std::size_t count_scalars(std::string_view text);

// Full lower-casing in the root locale (never the Turkish dotless rules), by ICU: U+0130 gives "i̇"
// (i and U+0307), a capital sigma at the end of a word gives the final form. Invalid UTF-8 comes out
// as in utf8_lossy.
std::string to_lower_full(std::string_view text);

}  // namespace velko
