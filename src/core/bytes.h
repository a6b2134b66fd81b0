#pragma once
// Fixed-width integers read out of device reports and firmware images; the caller checks the length.
#include <cstddef>
#include <cstdint>
#include <span>

namespace velko {

inline std::uint16_t be16_at(std::span<const std::uint8_t> b, std::size_t i) {
    return static_cast<std::uint16_t>((b[i] << 8) | b[i + 1]);
}
inline std::uint32_t be32_at(std::span<const std::uint8_t> b, std::size_t i) {
    return (std::uint32_t{b[i]} << 24) | (std::uint32_t{b[i + 1]} << 16) | (std::uint32_t{b[i + 2]} << 8) | b[i + 3];
}
inline std::uint16_t le16_at(std::span<const std::uint8_t> b, std::size_t i) {
    return static_cast<std::uint16_t>(b[i] | (b[i + 1] << 8));
}
inline std::uint32_t le32_at(std::span<const std::uint8_t> b, std::size_t i) {
    return std::uint32_t{b[i]} | (std::uint32_t{b[i + 1]} << 8) | (std::uint32_t{b[i + 2]} << 16) |
           (std::uint32_t{b[i + 3]} << 24);
}

}  // namespace velko
