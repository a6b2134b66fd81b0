#pragma once
// Fixed-width integers read out of device reports and firmware images. A byte past the end of the
// span reads as zero, as in the zero-filled report buffer, so no caller can read past a reply; a
// caller to whom a short reply means something still checks its length first.
#include <cstddef>
#include <cstdint>
#include <span>

namespace velko {

inline std::uint8_t u8_at(std::span<const std::uint8_t> b, std::size_t i) { return i < b.size() ? b[i] : 0; }
inline std::uint16_t be16_at(std::span<const std::uint8_t> b, std::size_t i) {
    return static_cast<std::uint16_t>((u8_at(b, i) << 8) | u8_at(b, i + 1));
}
inline std::uint32_t be32_at(std::span<const std::uint8_t> b, std::size_t i) {
    return (std::uint32_t{be16_at(b, i)} << 16) | be16_at(b, i + 2);
}
inline std::uint16_t le16_at(std::span<const std::uint8_t> b, std::size_t i) {
    return static_cast<std::uint16_t>(u8_at(b, i) | (u8_at(b, i + 1) << 8));
}
inline std::uint32_t le32_at(std::span<const std::uint8_t> b, std::size_t i) {
    return std::uint32_t{le16_at(b, i)} | (std::uint32_t{le16_at(b, i + 2)} << 16);
}

}  // namespace velko
