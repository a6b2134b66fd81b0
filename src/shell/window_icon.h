#pragma once
// The default window icon: the brand mark in white on a rounded square of the brand blue, 32 × 32
// pixels of red, green, blue and alpha, rows from the top, no header.
#include <array>
#include <cstdint>

namespace velko::shell {

inline constexpr unsigned kWindowIconSize = 32;
using WindowIcon = std::array<std::uint8_t, kWindowIconSize * kWindowIconSize * 4>;

WindowIcon default_window_icon();

}  // namespace velko::shell
