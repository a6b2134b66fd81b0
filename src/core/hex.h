#pragma once
// Lower-case hexadecimal, the only form in which digests and seeds are written and compared.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velko {

// Two digits of "0123456789abcdef" per byte, in byte order.
std::string hex_lower(std::span<const std::uint8_t> bytes);
std::string hex_lower(std::string_view bytes);

// True when `text` is exactly `length` characters of 0-9 and a-f (upper case never matches).
bool is_hex_lower(std::string_view text, std::size_t length);

// Decodes an even number of hexadecimal digits (either case); none for anything else.
std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text);

}  // namespace velko
