#include "core/bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace velko {
namespace {

TEST(Bytes, ReadsBothOrdersAndZeroPastTheEnd) {
    const std::vector<std::uint8_t> b{0x12, 0x34, 0x56, 0x78, 0x9A};
    EXPECT_EQ(be16_at(b, 0), 0x1234);
    EXPECT_EQ(le16_at(b, 0), 0x3412);
    EXPECT_EQ(be32_at(b, 1), 0x3456789Au);
    EXPECT_EQ(le32_at(b, 1), 0x9A785634u);
    // A reply cut short: the missing bytes are zeros, never what lies beyond the buffer.
    EXPECT_EQ(be16_at(b, 4), 0x9A00);
    EXPECT_EQ(le32_at(b, 3), 0x00009A78u);
    EXPECT_EQ(be32_at(b, 5), 0u);
    EXPECT_EQ(u8_at(b, std::numeric_limits<std::size_t>::max()), 0);
    EXPECT_EQ(be16_at({}, 0), 0);
}

}  // namespace
}  // namespace velko
