#pragma once
// The system's random generator. Linux binding: getrandom(2), from any thread, several at once.
#include "core/result.h"

#include <cstdint>
#include <span>

namespace velko::platform {

class RandomSource {
public:
    virtual ~RandomSource() = default;
    // Fills all of `out`, or fails with the system's text and no promise about `out`.
    virtual Result<void> fill(std::span<std::uint8_t> out) = 0;
};

RandomSource& system_random();

}  // namespace velko::platform
