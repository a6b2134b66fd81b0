// base64 and hex. Decoding accepts only the one canonical text, so whatever decodes encodes back to
// the same text; whatever is encoded decodes back to the same bytes; refusals carry base64's text.
#include "core/base64.h"
#include "core/hex.h"
#include "fuzz_check.h"

#include <algorithm>

using namespace velko;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const std::span<const std::uint8_t> bytes(data, size);

    auto decoded = base64_decode(text);
    if (decoded.ok())
        VELKO_FUZZ_CHECK(base64_encode(*decoded) == text, text);
    else
        VELKO_FUZZ_CHECK(decoded.message().starts_with("base64 değil: "), decoded.message());
    const std::string encoded = base64_encode(bytes);
    auto back = base64_decode(encoded);
    VELKO_FUZZ_CHECK(back.ok() && std::ranges::equal(*back, bytes), encoded);

    const std::string hex = hex_lower(bytes);
    VELKO_FUZZ_CHECK(is_hex_lower(hex, 2 * size), hex);
    auto from_hex = hex_decode(hex);
    VELKO_FUZZ_CHECK(from_hex && std::ranges::equal(*from_hex, bytes), hex);
    if (auto read = hex_decode(text)) {
        std::string lower(text);
        std::ranges::transform(lower, lower.begin(), [](char c) { return c >= 'A' && c <= 'F' ? char(c + 32) : c; });
        VELKO_FUZZ_CHECK(hex_lower(*read) == lower, text);
        VELKO_FUZZ_CHECK(is_hex_lower(text, size) == (lower == text), text);
    } else {
        VELKO_FUZZ_CHECK(size % 2 == 1 || !is_hex_lower(text, size), text);
    }
    return 0;
}
