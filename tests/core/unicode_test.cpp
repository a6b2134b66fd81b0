#include "core/unicode.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velko {
namespace {

TEST(Unicode, TrimsWhiteSpaceProperty) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  x  ", "x"},
        {"\t\n\v\f\r x y \r\n", "x y"},
        {"\xC2\xA0x\xE3\x80\x80", "x"},          // U+00A0, U+3000
        {"\xC2\x85x\xE2\x80\xA9", "x"},          // U+0085, U+2029
        {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},      // U+200B is not white space
        {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},      // nor is U+FEFF
        {"x \xFF", "x \xFF"},                    // invalid bytes stay
        {"\xE3\x80", "\xE3\x80"},
        {"   ", ""},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(trim_white_space(in), out) << in;
}

TEST(Unicode, LossyDecodingReplacesEachMaximalSubpart) {
    const std::string r = "\xEF\xBF\xBD";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a\xC3\xA7\xF0\x9F\x98\x80", "a\xC3\xA7\xF0\x9F\x98\x80"},
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + r + r + r + "b" + r + "c" + r + r + "d"},
        {"\xED\xA0\x80", r + r + r},
        {"\xC0\xAF", r + r},
        {"\xF0\x9F\x98", r},
        {"\xF4\x90\x80\x80", r + r + r + r},
        {"\xE2\x82z", r + "z"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(utf8_lossy(in), out) << in;
        EXPECT_EQ(count_scalars(in), count_scalars(out)) << in;
        EXPECT_FALSE(in != out && is_valid_utf8(in)) << in;
    }
    EXPECT_EQ(count_scalars("a\xC3\xA7\xF0\x9F\x98\x80"), 3u);
    EXPECT_EQ(count_scalars(""), 0u);
}

// The decoder every other reader of UTF-8 goes through: the scalar, or none and the bytes of the maximal
// invalid subpart, read from the middle of a text.
TEST(Unicode, DecodesOneScalarOrSkipsOneMaximalSubpart) {
    struct Case {
        std::string bytes;
        std::optional<char32_t> scalar;
        std::size_t length;
    };
    const std::vector<Case> cases = {
        {"a", U'a', 1},
        {"\xC3\xA7", U'\u00E7', 2},
        {"\xEF\xBF\xBD", U'\uFFFD', 3},
        {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4},
        {"\xC0\xAF", std::nullopt, 1},         // overlong lead
        {"\xE0\x9F\xBF", std::nullopt, 1},     // overlong three-byte form
        {"\xED\xA0\x80", std::nullopt, 1},     // surrogate
        {"\xF4\x90\x80\x80", std::nullopt, 1}, // past U+10FFFF
        {"\xE2\x82z", std::nullopt, 2},         // cut by a byte that is no continuation
        {"\xF0\x9F\x98", std::nullopt, 3},     // cut by the end
        {"\x80", std::nullopt, 1},
    };
    for (const auto& [bytes, scalar, length] : cases) {
        const std::string text = "x" + bytes;
        std::size_t at = 1;
        EXPECT_EQ(decode_utf8(text, at), scalar) << bytes;
        EXPECT_EQ(at, 1 + length) << bytes;
    }
}

TEST(Unicode, FullLowerCaseInTheRootLocale) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"HELLO 123", "hello 123"},
        {"\xC4\xB0STANBUL", "i\xCC\x87stanbul"},                        // İSTANBUL
        {"I\xC5\x9EIK \xC4\x9E\xC3\x87\xC3\x96\xC3\x9C", "i\xC5\x9Fik \xC4\x9F\xC3\xA7\xC3\xB6\xC3\xBC"},  // IŞIK ĞÇÖÜ
        {"\xC3\x80\xC3\x89\xC3\x8E\xC3\x95 \xC5\xB8", "\xC3\xA0\xC3\xA9\xC3\xAE\xC3\xB5 \xC3\xBF"},  // ÀÉÎÕ Ÿ
        {"\xD0\x94\xD0\x9E\xD0\x91\xD0\xA0\xD0\xAB\xD0\x99 \xD0\x81", "\xD0\xB4\xD0\xBE\xD0\xB1\xD1\x80\xD1\x8B\xD0\xB9 \xD1\x91"},
        {"\xC7\x85", "\xC7\x86"},                                        // ǅ
        {"\xE2\x84\xA6\xE2\x84\xAA", "\xCF\x89k"},                       // Ohm, Kelvin
        {"\xE1\xBA\x9E", "\xC3\x9F"},                                    // capital sharp s
        {"\xC6\x8F\xC8\xA0", "\xC9\x99\xC6\x9E"},                        // Latin Extended-B
        // Capital sigma: final form only at the end of a word.
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},
        {"\xCE\x91\xCE\xA3.", "\xCE\xB1\xCF\x82."},
        {"\xCE\x91\xCE\xA3\xCE\x91", "\xCE\xB1\xCF\x83\xCE\xB1"},
        {"\xCE\xA3", "\xCF\x83"},
        // Case-ignorable characters are looked through on both sides; a digit or U+FFFD is not cased.
        {"\xCE\x91\xCE\xA3'", "\xCE\xB1\xCF\x82'"},
        {"\xCE\x91'\xCE\xA3", "\xCE\xB1'\xCF\x82"},
        {"\xCE\x91\xCE\xA3'\xCE\x91", "\xCE\xB1\xCF\x83'\xCE\xB1"},
        {"\xCE\x91\xCE\xA3\xCC\x81", "\xCE\xB1\xCF\x82\xCC\x81"},           // combining acute after
        {"\xCE\x91\xCE\xA3" "1", "\xCE\xB1\xCF\x82" "1"},
        {"1\xCE\xA3", "1\xCF\x83"},
        {"\xCE\x91\xFF\xCE\xA3", "\xCE\xB1\xEF\xBF\xBD\xCF\x83"},
        {"\xC2\xAA\xCE\xA3", "\xC2\xAA\xCF\x82"},                               // U+00AA is cased
        // U+0130 grows to two characters wherever it stands.
        {"K\xC4\xB0L\xC4\xB0T", "ki\xCC\x87li\xCC\x87t"},
        {"\xC4\xB0\xCE\xA3", "i\xCC\x87\xCF\x82"},
        {"\xD4\xB1\xE1\xB2\x90\xEF\xBC\xA1", "\xD5\xA1\xE1\x83\x90\xEF\xBD\x81"},  // Armenian, Georgian, fullwidth
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},                              // Deseret, beyond U+FFFF
        {"\xE6\xBC\xA2\xF0\x9F\x98\x80", "\xE6\xBC\xA2\xF0\x9F\x98\x80"},  // no case: kept
        {"a\xFF", "a\xEF\xBF\xBD"},
        {"\xC0\xAF\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(to_lower_full(in), out) << in;
}

}  // namespace
}  // namespace velko
