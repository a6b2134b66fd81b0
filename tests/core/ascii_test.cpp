#include "core/ascii.h"

#include <gtest/gtest.h>

namespace velko {
namespace {

// Every byte: only A-Z and a-z change; bytes of UTF-8 sequences (İ, ı, Ş) stay as they are.
TEST(AsciiCase, OnlyLettersOfAsciiChange) {
    for (int byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        const bool upper = byte >= 'A' && byte <= 'Z', lower = byte >= 'a' && byte <= 'z';
        EXPECT_EQ(ascii_lower(c), upper ? static_cast<char>(byte + ('a' - 'A')) : c) << byte;
        EXPECT_EQ(ascii_upper(c), lower ? static_cast<char>(byte - ('a' - 'A')) : c) << byte;
    }
    EXPECT_EQ(ascii_lower(u'\u0130'), u'\u0130');
    EXPECT_EQ(ascii_lower(std::string_view("İSTANBUL.EXE")), "İstanbul.exe");
}

TEST(AsciiCase, EqualIgnoringCase) {
    struct Case {
        std::string_view a, b;
        bool equal;
    } cases[] = {
        {"Content-Type", "content-type", true},
        {"VELKO-HELMDECK.EXE", "velko-helmdeck.exe", true},
        {"", "", true},
        {"accept", "accepts", false},
        {"İ", "i", false},
        {"\xc4\xb0", "\xc4\x90", false},  // the second byte of İ and of Đ differ by 0x20
        {"a[", "A{", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ascii_iequal(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace velko
