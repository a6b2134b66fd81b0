#include "core/base64.h"

#include <sodium.h>

namespace velko {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

Error refuse(std::string_view reason) { return Error::with_cause("base64 değil", reason); }

}  // namespace

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return refuse("length is not a multiple of 4");
    if (text.empty()) return std::vector<std::uint8_t>{};  // libsodium takes no null buffer
    // The alphabet, then "=" only to fill the last group. Checked here and not left to libsodium:
    // its decoder takes some bytes above 0x7F for letters.
    const std::size_t data = text.find_first_not_of(kAlphabet);
    if (data != std::string_view::npos) {
        if (text[data] != '=' || text.size() - data > 2) return refuse("invalid character");
        if (text.back() != '=') return refuse("data after padding");
    }
    // libsodium refuses set trailing bits, and any text it does not consume to the end.
    std::vector<std::uint8_t> out(text.size() / 4 * 3);
    std::size_t length = 0;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return refuse("non-zero trailing bits");
    out.resize(length);
    return out;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t g = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out.push_back(kAlphabet[g >> 18]);
        out.push_back(kAlphabet[(g >> 12) & 63]);
        out.push_back(kAlphabet[(g >> 6) & 63]);
        out.push_back(kAlphabet[g & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest) {
        std::uint32_t g = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) g |= std::uint32_t{bytes[i + 1]} << 8;
        out.push_back(kAlphabet[g >> 18]);
        out.push_back(kAlphabet[(g >> 12) & 63]);
        out.push_back(rest == 2 ? kAlphabet[(g >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::string base64_encode(std::string_view bytes) {
    return base64_encode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace velko
