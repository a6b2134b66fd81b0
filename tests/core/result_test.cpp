#include "core/result.h"

#include <gtest/gtest.h>

namespace velko {
namespace {

Result<int> parse_digit(char c) {
    if (c < '0' || c > '9') return Error::with_cause("Rakam bekleniyordu", std::string(1, c));
    return c - '0';
}

Result<int> sum_digits(char a, char b) {
    VELKO_TRY(int x, parse_digit(a));
    VELKO_TRY(int y, parse_digit(b));
    return x + y;
}

TEST(Result, TryPropagatesTheFirstErrorWithItsCause) {
    EXPECT_EQ(sum_digits('3', '4').value(), 7);
    auto bad = sum_digits('x', 'y');
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.message(), "Rakam bekleniyordu: x");
    EXPECT_EQ(Error::with_cause("Kapatılamadı", "").message, "Kapatılamadı");
}

}  // namespace
}  // namespace velko
