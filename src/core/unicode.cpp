/*
 * Decodes, checks, trims, repairs and lower-cases UTF-8 text. Validation, trimming, counting and
 * repair all step through decode_utf8, so they agree on where a character or an invalid run ends.
 * Lower-casing first repairs the text, then goes through UTF-16 for ICU and back.
 */
#include "core/unicode.h"

#include <unicode/ustring.h>

#include <cstdint>

namespace velko {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

std::optional<char32_t> decode_utf8(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int need = 0;
    char32_t cp = 0;
    // Allowed range of the next continuation byte. Only the first one is ever narrowed: after E0
    // and F0 to shut out overlong forms, after ED surrogates, after F4 values above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        // A stray continuation byte, C0, C1 or F5 and above cannot start a character, so one byte
        // is skipped.
        ++i;
        return std::nullopt;
    }
    std::size_t j = i + 1;
    for (int k = 0; k < need; ++k, ++j) {
        if (j >= s.size()) {
            // Text cut off inside a character is one invalid run: F0 9F 98 at the end is passed as
            // a whole.
            i = j;
            return std::nullopt;
        }
        const auto b = static_cast<unsigned char>(s[j]);
        if (b < lo || b > hi) {
            // The offending byte is not consumed, since it may start a character itself. ED A0 80
            // stops before A0 and so counts as three invalid runs.
            i = j;
            return std::nullopt;
        }
        lo = 0x80;
        hi = 0xBF;
        // For E2 82 AC, cp goes from 0x2 to 0x82 and then to 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    i = j;
    return cp;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Runs one ICU conversion into `out`, first with the room `out` has, again with the room ICU asks
// for when that was too little; `out` ends at the length written.
template <typename Text, typename Convert>
void fill_from_icu(Text& out, Convert convert) {
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t length = convert(out.data(), static_cast<std::int32_t>(out.size()), status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.resize(static_cast<std::size_t>(length));
        // ICU functions return at once when the status they are given is already a failure, so it
        // must be cleared before the second try.
        status = U_ZERO_ERROR;
        length = convert(out.data(), length, status);
    }
    // A result that exactly fills the buffer only yields a warning about the missing terminator,
    // which U_SUCCESS accepts. A real failure leaves `out` empty.
    out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (!decode_utf8(bytes, i)) return false;
    }
    return true;
}

std::string_view trim_white_space_start(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t next = i;
        const auto cp = decode_utf8(text, next);
        if (!cp || !is_white_space(*cp)) break;
        i = next;
    }
    return text.substr(i);
}

std::string_view trim_white_space_end(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        // Back to the start of the last character: at most three continuation bytes.
        std::size_t start = end - 1;
        while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t next = start;
        const auto cp = decode_utf8(text, next);
        // The decoded character must end exactly at `end`. For a space followed by a stray 0x80,
        // the step back lands on the space, but decoding stops one byte short, so the invalid tail
        // stays.
        if (!cp || next != end || !is_white_space(*cp)) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) { return trim_white_space_end(trim_white_space_start(text)); }

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    // Only a first estimate: one invalid byte grows to the three bytes of U+FFFD.
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t start = i;
        if (!decode_utf8(bytes, i)) append_utf8(out, kReplacement);
        else out.append(bytes.data() + start, i - start);
    }
    return out;
}

std::size_t count_scalars(std::string_view text) {
    std::size_t n = 0, i = 0;
    while (i < text.size()) {
        decode_utf8(text, i);
        ++n;
    }
    return n;
}

std::string to_lower_full(std::string_view text) {
    // ICU cases UTF-16; invalid bytes are replaced first, one U+FFFD for each maximal subpart.
    const std::string valid = utf8_lossy(text);
    // UTF-16 never needs more units than UTF-8 has bytes, so this room is enough at the first try.
    std::u16string units(valid.size(), u'\0');
    fill_from_icu(units, [&](char16_t* out, std::int32_t room, UErrorCode& status) {
        std::int32_t length = 0;
        u_strFromUTF8(out, room, &length, valid.data(), static_cast<std::int32_t>(valid.size()), &status);
        return length;
    });
    // Lower-casing can lengthen the text, as U+0130 does from one unit to two; fill_from_icu then
    // retries with more room.
    std::u16string lower(units.size(), u'\0');
    fill_from_icu(lower, [&](char16_t* out, std::int32_t room, UErrorCode& status) {
        return u_strToLower(out, room, units.data(), static_cast<std::int32_t>(units.size()), "", &status);
    });
    // One UTF-16 unit takes at most three bytes; a surrogate pair takes four for its two units.
    std::string out(3 * lower.size(), '\0');
    fill_from_icu(out, [&](char* bytes, std::int32_t room, UErrorCode& status) {
        std::int32_t length = 0;
        u_strToUTF8(bytes, room, &length, lower.data(), static_cast<std::int32_t>(lower.size()), &status);
        return length;
    });
    return out;
}

}  // namespace velko
