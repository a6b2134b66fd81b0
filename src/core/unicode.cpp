#include "core/unicode.h"

#include "core/ascii.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

namespace velko {

namespace {

#include "core/unicode_tables.inc"

constexpr std::uint32_t kReplacement = 0xFFFD;

// Decodes one scalar at `i`. An invalid maximal subpart gives kInvalid and advances past the subpart
// (at least one byte), as the WHATWG and Unicode replacement rules count it.
constexpr std::uint32_t kInvalid = 0xFFFFFFFF;

std::uint32_t decode(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int need = 0;
    std::uint32_t cp = 0;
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
        ++i;
        return kInvalid;
    }
    std::size_t j = i + 1;
    for (int k = 0; k < need; ++k, ++j) {
        if (j >= s.size()) {
            i = j;
            return kInvalid;
        }
        const auto b = static_cast<unsigned char>(s[j]);
        if (b < lo || b > hi) {
            i = j;
            return kInvalid;
        }
        lo = 0x80;
        hi = 0xBF;
        cp = (cp << 6) | (b & 0x3F);
    }
    i = j;
    return cp;
}

}  // namespace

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

void append(std::string& out, std::uint32_t cp) { append_utf8(out, cp); }

bool is_white_space(std::uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

template <std::size_t N>
bool in_ranges(const CodeRange (&table)[N], std::uint32_t c) {
    auto it = std::upper_bound(std::begin(table), std::end(table), c,
                               [](std::uint32_t v, const CodeRange& r) { return v < r.lo; });
    return it != std::begin(table) && c <= std::prev(it)->hi;
}

std::uint32_t lower_simple(std::uint32_t c) {
    if (c < 0x80) return ascii_lower(c);
    auto it = std::lower_bound(std::begin(kLowerSimple), std::end(kLowerSimple), c,
                               [](const LowerPair& p, std::uint32_t v) { return p.from < v; });
    return (it != std::end(kLowerSimple) && it->from == c) ? it->to : c;
}

// Scalars of valid UTF-8 text, for the sigma context.
std::vector<std::uint32_t> scalars(std::string_view text) {
    std::vector<std::uint32_t> out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::uint32_t cp = decode(text, i);
        out.push_back(cp == kInvalid ? kReplacement : cp);
    }
    return out;
}

// Unicode's Final_Sigma: a cased letter before (case-ignorables skipped), none after.
bool final_sigma(const std::vector<std::uint32_t>& cps, std::size_t at) {
    std::size_t k = at;
    bool before = false;
    while (k > 0) {
        const std::uint32_t c = cps[--k];
        if (in_ranges(kCaseIgnorable, c)) continue;
        before = in_ranges(kCased, c);
        break;
    }
    if (!before) return false;
    for (std::size_t j = at + 1; j < cps.size(); ++j) {
        if (in_ranges(kCaseIgnorable, cps[j])) continue;
        return !in_ranges(kCased, cps[j]);
    }
    return true;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        if (decode(bytes, i) == kInvalid) return false;
    }
    return true;
}

std::string_view trim_white_space_start(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t next = i;
        const std::uint32_t cp = decode(text, next);
        if (cp == kInvalid || !is_white_space(cp)) break;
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
        const std::uint32_t cp = decode(text, next);
        if (cp == kInvalid || next != end || !is_white_space(cp)) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) { return trim_white_space_end(trim_white_space_start(text)); }

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t start = i;
        const std::uint32_t cp = decode(bytes, i);
        if (cp == kInvalid) append(out, kReplacement);
        else out.append(bytes.data() + start, i - start);
    }
    return out;
}

std::size_t count_scalars(std::string_view text) {
    std::size_t n = 0, i = 0;
    while (i < text.size()) {
        decode(text, i);
        ++n;
    }
    return n;
}

std::string to_lower_full(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::vector<std::uint32_t> cps;  // built only when a capital sigma needs its context
    std::size_t index = 0;           // scalar index of the current character
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        const std::uint32_t cp = decode(text, i);
        if (cp == kInvalid) {
            append(out, kReplacement);
        } else if (cp == 0x130) {
            out += "i\xCC\x87";
        } else if (cp == 0x3A3) {
            if (cps.empty()) cps = scalars(text);
            append(out, final_sigma(cps, index) ? 0x3C2 : 0x3C3);
        } else {
            const std::uint32_t low = lower_simple(cp);
            if (low == cp) out.append(text.data() + start, i - start);
            else append(out, low);
        }
        ++index;
    }
    return out;
}

}  // namespace velko
