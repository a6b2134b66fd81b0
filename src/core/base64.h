#pragma once
// Standard base64 (RFC 4648, "+" and "/"), strict: "=" padding required and canonical, the unused low
// bits of the last character zero, and no other byte (no whitespace, no line breaks, no URL-safe
// alphabet). Keys and signatures are only accepted in their one canonical text.
#include "core/result.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velko {

// The error text is "base64 değil: <reason>"; callers replace it with their own message.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

}  // namespace velko
