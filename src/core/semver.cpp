/*
 * Reads version text strictly and puts versions in a total order. parse_semver moves one index
 * through the text: number reads the three counters, identifiers reads the dotted lists after "-"
 * and "+", and text left over at the end is an error. Identifiers stay strings, so to_string gives
 * back the parsed text and a long numeric identifier cannot overflow. compare_semver relies on the
 * parser having refused leading zeros in numeric pre-release identifiers.
 */
#include "core/semver.h"

namespace velko {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }
// An empty string does not count as a number, hence the test after the loop.
bool all_digits(std::string_view s) {
    for (char c : s)
        if (!is_digit(c)) return false;
    return !s.empty();
}

Result<std::uint64_t> number(std::string_view text, std::size_t& i, const char* what) {
    const std::string name = std::string(what) + " version number";
    if (i >= text.size()) return make_error("unexpected end of input while parsing " + name);
    if (!is_digit(text[i]))
        return make_error("unexpected character '" + std::string(1, text[i]) + "' while parsing " + name);
    const std::size_t start = i;
    std::uint64_t v = 0;
    while (i < text.size() && is_digit(text[i])) {
        const auto d = static_cast<std::uint64_t>(text[i] - '0');
        // Tested before multiplying, because unsigned arithmetic would wrap silently. With v at
        // 1844674407370955161 the digit 5 still fits and gives UINT64_MAX, while 6 lowers the
        // bound by one and is refused.
        if (v > (UINT64_MAX - d) / 10) return make_error("value of " + name + " exceeds u64::MAX");
        v = v * 10 + d;
        ++i;
    }
    // A lone "0" is one digit long and passes; "01" fails. The test comes after the digits are
    // read, so a number that also overflows is reported as too large.
    if (i - start > 1 && text[start] == '0') return make_error("invalid leading zero in " + name);
    return v;
}

Result<std::vector<std::string>> identifiers(std::string_view text, std::size_t& i, bool pre) {
    const char* what = pre ? "pre-release identifier" : "build metadata";
    std::vector<std::string> out;
    for (;;) {
        const std::size_t start = i;
        while (i < text.size() && is_ident_char(text[i])) ++i;
        const std::string_view id = text.substr(start, i - start);
        if (id.empty()) {
            // A '.', a '+' or the end of the text here means a segment with nothing in it, as in
            // "1.0.0-a..b". Other characters are named in the error instead.
            if (i < text.size() && text[i] != '.' && text[i] != '+')
                return make_error("unexpected character '" + std::string(1, text[i]) + "' while parsing " + what);
            return make_error(std::string("empty identifier segment in ") + what);
        }
        // "0" and "0a" pass, "01" does not. Build metadata skips this test, so "+001" keeps its
        // zeros.
        if (pre && id.size() > 1 && id[0] == '0' && all_digits(id))
            return make_error(std::string("invalid leading zero in ") + what);
        out.emplace_back(id);
        if (i < text.size() && text[i] == '.') {
            ++i;
            continue;
        }
        return out;
    }
}

// Numeric identifiers compare by value: without leading zeros the longer is greater.
std::strong_ordering numeric(std::string_view a, std::string_view b) {
    // Compares digits as text without converting them: "9" is below "10" by length, and at equal
    // length byte order is numeric order.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
}

// Keeps the last digit, so "000" becomes "0" rather than an empty string.
std::string_view strip_zeros(std::string_view s) {
    while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);
    return s;
}

}  // namespace

std::string SemVer::to_string() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    for (std::size_t i = 0; i < pre.size(); ++i) out += (i ? "." : "-") + pre[i];
    for (std::size_t i = 0; i < build.size(); ++i) out += (i ? "." : "+") + build[i];
    return out;
}

Result<SemVer> parse_semver(std::string_view text) {
    if (text.empty()) return make_error("empty string, expected a semver version");
    SemVer v;
    std::size_t i = 0;
    VELKO_TRY(v.major, number(text, i, "major"));
    if (i >= text.size() || text[i] != '.')
        return make_error(i >= text.size() ? "unexpected end of input while parsing major version number"
                                           : "unexpected character '" + std::string(1, text[i]) +
                                                 "' after major version number");
    ++i;
    VELKO_TRY(v.minor, number(text, i, "minor"));
    if (i >= text.size() || text[i] != '.')
        return make_error(i >= text.size() ? "unexpected end of input while parsing minor version number"
                                           : "unexpected character '" + std::string(1, text[i]) +
                                                 "' after minor version number");
    ++i;
    VELKO_TRY(v.patch, number(text, i, "patch"));
    if (i < text.size() && text[i] == '-') {
        ++i;
        VELKO_TRY(v.pre, identifiers(text, i, true));
    }
    if (i < text.size() && text[i] == '+') {
        ++i;
        VELKO_TRY(v.build, identifiers(text, i, false));
    }
    if (i < text.size())
        return make_error("unexpected character '" + std::string(1, text[i]) + "' after " +
                          (v.build.size() ? "build metadata" : v.pre.size() ? "pre-release identifier"
                                                                            : "patch version number"));
    return v;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A release ranks above its own pre-releases, 1.0.0 above 1.0.0-rc. The length rule further
    // down would say the opposite, since the empty list is the shorter one.
    if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
        const bool na = all_digits(a.pre[i]), nb = all_digits(b.pre[i]);
        std::strong_ordering c = na && nb ? numeric(a.pre[i], b.pre[i])
                                 : na     ? std::strong_ordering::less
                                 : nb     ? std::strong_ordering::greater
                                          : a.pre[i].compare(b.pre[i]) <=> 0;
        if (c != 0) return c;
    }
    // Reached when the shared identifiers are equal: 1.0.0-alpha is below 1.0.0-alpha.1.
    if (auto c = a.pre.size() <=> b.pre.size(); c != 0) return c;
    for (std::size_t i = 0; i < a.build.size() && i < b.build.size(); ++i) {
        const bool na = all_digits(a.build[i]), nb = all_digits(b.build[i]);
        std::strong_ordering c = std::strong_ordering::equal;
        if (na && nb) {
            c = numeric(strip_zeros(a.build[i]), strip_zeros(b.build[i]));
            // "7" and "007" have the same value, so length puts "7" first. Without this step two
            // versions that differ under the defaulted == would compare as equal.
            if (c == 0) c = a.build[i].size() <=> b.build[i].size();
        } else {
            c = na ? std::strong_ordering::less : nb ? std::strong_ordering::greater : a.build[i].compare(b.build[i]) <=> 0;
        }
        if (c != 0) return c;
    }
    return a.build.size() <=> b.build.size();
}

}  // namespace velko
