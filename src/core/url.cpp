/*
 * Parses absolute and relative URLs by the WHATWG rules and writes them back in normal form.
 * parse_url cleans the input and hands it to Parser, which walks it byte by byte through a set of
 * states, filling a Url and a list of path segments that run joins at the end. Host text goes
 * through parse_host, which yields an IPv6, IPv4, domain, opaque or empty host. Components are
 * stored already percent-encoded, so serialize only adds the separators.
 */
#include "core/url.h"

#include "core/ascii.h"
#include "core/unicode.h"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

namespace velko {
namespace {

// Bytes are read as unsigned char, 0 to 255, so -1 cannot collide with one of them.
constexpr int kEof = -1;

Error url_error(std::string_view reason) { return Error::with_cause("Geçersiz URL", reason); }

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a character that is_hex accepts: 'F' gives 'f' - 'a' + 10 = 15.
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    return ascii_lower(c) - 'a' + 10;
}

enum class EncodeSet { c0, fragment, query, special_query, path, userinfo };

// True when the byte must be written as an escape. Apart from `fragment`, the sets build on one
// another: query, then path, then userinfo. '%' is in none of them, so escapes already present,
// such as "%20", are kept and not encoded twice.
bool in_set(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c > 0x7E) return true;
    if (set == EncodeSet::c0) return false;
    if (set == EncodeSet::fragment) return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    bool query = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    if (set == EncodeSet::query) return query;
    if (set == EncodeSet::special_query) return query || c == '\'';
    bool path = query || c == '?' || c == '`' || c == '{' || c == '}';
    if (set == EncodeSet::path) return path;
    return path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
           c == '|';
}

// Works on single bytes, so a multi-byte character becomes one escape per byte: "é" turns into
// "%C3%A9".
void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (in_set(c, set)) {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
    } else {
        out += char(c);
    }
}

std::string encode(std::string_view s, EncodeSet set) {
    std::string out;
    for (unsigned char c : s) append_encoded(out, c, set);
    return out;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A '%' without two hexadecimal digits after it stays as it is: "%41" becomes "A", "%4"
        // and "%zz" are unchanged.
        if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
            out += char(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// -1 stands for no default port. "file" gets it too, which is why special_scheme tests that name
// separately.
int default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return -1;
}

bool special_scheme(std::string_view scheme) { return default_port(scheme) != -1 || scheme == "file"; }

bool forbidden_host_code_point(unsigned char c) {
    switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
        return true;
    default:
        return false;
    }
}

bool forbidden_domain_code_point(unsigned char c) {
    return forbidden_host_code_point(c) || (c <= 0x1F) || c == '%' || c == 0x7F;
}

// --- IPv4 -------------------------------------------------------------------------------------

// The WHATWG IPv4 number: 0x/0X hex, a leading 0 octal, else decimal. nullopt on failure.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    int radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        radix = 16;
    } else if (s.size() >= 2 && s[0] == '0') {
        s.remove_prefix(1);
        radix = 8;
    }
    // "0x" alone has no digits left after its prefix and counts as zero.
    if (s.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : s) {
        int d;
        if (radix == 16 && is_hex(c)) d = hex_value(c);
        else if (radix == 10 && is_digit(c)) d = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
        else return std::nullopt;
        value = value * radix + d;
        // The cap lies above the largest 32-bit address, so parse_ipv4 still refuses the number,
        // and long input cannot wrap round to a small value.
        if (value > 0xFFFFFFFFFFull) value = 0xFFFFFFFFFFull;  // saturate: already out of range
    }
    return value;
}

// Returns at least one part, even for empty input, so callers may use back(). "a." gives "a" and
// an empty part.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

// Decides whether a host must be an IPv4 address. One trailing dot is ignored, so "1.2.3.4."
// qualifies. A last part of plain digits counts even when it is no valid number: "a.09" is sent to
// parse_ipv4 and fails there instead of passing as a domain.
bool ends_in_a_number(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
    return ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return url_error("IPv4 adresinde dörtten fazla parça");
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = ipv4_number(part);
        if (!n) return url_error("IPv4 adresi sayı değil");
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return url_error("IPv4 parçası 255'ten büyük");
    // The last number fills all the bytes the earlier ones leave. With two numbers the limit is 1
    // << 24, so in "127.1" the final 1 may span three bytes.
    if (numbers.back() >= (1ull << (8 * (5 - numbers.size())))) return url_error("IPv4 adresi taşıyor");
    std::uint64_t address = numbers.back();
    // For "127.1" this adds 127 << 24 to 1, which is written out as 127.0.0.1. An earlier number
    // lands on the byte of its own position.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (!out.empty()) out += '.';
        out += std::to_string((address >> shift) & 0xFF);
    }
    return out;
}

// --- IPv6 -------------------------------------------------------------------------------------

Result<std::string> parse_ipv6(std::string_view in) {
    std::array<std::uint16_t, 8> address{};
    int piece = 0;
    // Index just after the "::" gap, or -1 while none has been seen. A second "::" is refused
    // because the length of each gap would be ambiguous.
    int compress = -1;
    std::size_t p = 0;
    auto at = [&](std::size_t i) -> int { return i < in.size() ? (unsigned char)in[i] : kEof; };
    auto fail = [] { return url_error("IPv6 adresi geçersiz"); };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return fail();
        p += 2;
        // The gap takes up one piece here, so it stands for at least one zero; the pieces after it
        // are moved to the end later.
        compress = ++piece;
    }
    while (at(p) != kEof) {
        if (piece == 8) return fail();
        if (at(p) == ':') {
            if (compress != -1) return fail();
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        while (length < 4 && at(p) != kEof && is_hex(at(p))) {
            value = value * 16 + hex_value(char(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return fail();
            // The digits just read as hexadecimal belong to a dotted IPv4 tail, so they are read
            // again as decimal.
            p -= length;
            // The tail fills two pieces, so it can start at piece 6 at the latest.
            if (piece > 6) return fail();
            int seen = 0;
            while (at(p) != kEof) {
                int ipv4_piece = -1;
                if (seen > 0) {
                    if (at(p) == '.' && seen < 4) ++p;
                    else return fail();
                }
                if (!is_digit(at(p))) return fail();
                while (is_digit(at(p))) {
                    int number = at(p) - '0';
                    // A first digit of 0 followed by another digit is refused, so "01" is not
                    // accepted as a decimal part.
                    if (ipv4_piece == -1) ipv4_piece = number;
                    else if (ipv4_piece == 0) return fail();
                    else ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255) return fail();
                    ++p;
                }
                address[piece] = std::uint16_t(address[piece] * 0x100 + ipv4_piece);
                ++seen;
                if (seen == 2 || seen == 4) ++piece;
            }
            if (seen != 4) return fail();
            break;
        } else if (at(p) == ':') {
            ++p;
            // A single colon must be followed by something, so "1:" fails, while "1::" leaves its
            // second colon for the gap test above.
            if (at(p) == kEof) return fail();
        } else if (at(p) != kEof) {
            return fail();
        }
        address[piece] = std::uint16_t(value);
        ++piece;
    }
    if (compress != -1) {
        // Swaps the pieces after the gap to the end, last one first. For "::1" piece is 2 and
        // compress is 1, so one swap moves the 1 from index 1 to index 7 and leaves zeros before
        // it.
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return fail();
    }
    // Serialise, compressing the first longest run of two or more zero pieces.
    int best = -1, best_len = 1;
    // best_len starts at 1, so a single zero piece is not compressed, and the strict comparison
    // keeps the first of two equally long runs.
    for (int i = 0; i < 8;) {
        if (address[i] != 0) { ++i; continue; }
        int j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best_len) { best = i; best_len = j - i; }
        i = j;
    }
    std::string out = "[";
    bool ignore0 = false;
    static constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (best == i) {
            // A piece before the run has already written its own colon, so one more completes the
            // "::". Only a run at the very start needs both.
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string h;
        unsigned v = address[i];
        do { h.insert(h.begin(), kHex[v & 15]); v >>= 4; } while (v);
        out += h;
        if (i != 7) out += ':';
    }
    return out + "]";
}

// --- hosts ------------------------------------------------------------------------------------

// One label. Plain ASCII labels only lower-case (UTS #46 with CheckHyphens and STD3 rules off);
// labels with other code points or an "xn--" prefix go through libidn2.
Result<std::string> label_to_ascii(std::string_view label) {
    bool ascii = std::all_of(label.begin(), label.end(), [](char c) { return (unsigned char)c < 0x80; });
    bool punycode = label.size() >= 4 && ascii_lower(label.substr(0, 4)) == "xn--";
    if (ascii && !punycode) return ascii_lower(label);
    std::string text(label);
    char* output = nullptr;
    // The function takes UTF-8, which domain_to_ascii has checked, and a terminated string, hence
    // the copy of the label. Nontransitional processing keeps "ß" as a character of its own
    // instead of turning it into "ss".
    int rc = idn2_to_ascii_8z(text.c_str(), &output, IDN2_NONTRANSITIONAL);
    if (rc != IDN2_OK) return url_error(std::string("host IDNA hatası: ") + idn2_strerror(rc));
    std::string result(output);
    // libidn2 allocated `output`; the text has been copied out before it is released.
    idn2_free(output);
    return ascii_lower(result);
}

Result<std::string> domain_to_ascii(const std::string& domain) {
    if (!is_valid_utf8(domain)) return url_error("host UTF-8 değil");
    // Labels are converted one by one, split at the dots UTS #46 maps to '.'.
    static constexpr std::string_view kDots[] = {"\xE3\x80\x82", "\xEF\xBC\x8E", "\xEF\xBD\xA1"};
    std::string out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= domain.size();) {
        std::size_t separator = 0;
        // The end of the text counts as a separator as well, so the last label is converted by the
        // same code. The loop therefore runs up to and including domain.size().
        if (i == domain.size() || domain[i] == '.') separator = 1;
        for (auto dot : kDots)
            if (domain.compare(i, dot.size(), dot) == 0) separator = dot.size();
        if (separator == 0) {
            ++i;
            continue;
        }
        VELKO_TRY(auto label, label_to_ascii(std::string_view(domain).substr(start, i - start)));
        out += label;
        if (i == domain.size()) break;
        out += '.';
        // A non-ASCII dot is several bytes long, so its own length is skipped; the output has
        // received a plain '.' for it.
        i += separator;
        start = i;
    }
    return out;
}

struct Host {
    HostKind kind;
    std::string text;
};

Result<Host> parse_host(std::string_view input, bool not_special) {
    if (!input.empty() && input.front() == '[') {
        // A lone "[" fails here too, so the substr below has both brackets to remove.
        if (input.back() != ']') return url_error("IPv6 adresi kapanmıyor");
        VELKO_TRY(auto v6, parse_ipv6(input.substr(1, input.size() - 2)));
        return Host{HostKind::ipv6, v6};
    }
    if (not_special) {
        for (unsigned char c : input)
            if (forbidden_host_code_point(c)) return url_error("host yasak karakter içeriyor");
        // Hosts of non-special schemes are neither decoded nor mapped: case and escapes stay, and
        // only control and non-ASCII bytes are encoded.
        return Host{input.empty() ? HostKind::empty : HostKind::opaque, encode(input, EncodeSet::c0)};
    }
    // The order matters. Decoding and IDNA mapping can produce new characters, so the forbidden
    // ones and IPv4 are looked for afterwards: "a%2Fb" becomes "a/b" and is refused, and "%3127.1"
    // becomes 127.0.0.1.
    std::string domain = percent_decode(input);
    VELKO_TRY(auto ascii, domain_to_ascii(domain));
    if (ascii.empty()) return url_error("host boş");
    for (unsigned char c : ascii)
        if (forbidden_domain_code_point(c)) return url_error("host yasak karakter içeriyor");
    if (ends_in_a_number(ascii)) {
        VELKO_TRY(auto v4, parse_ipv4(ascii));
        return Host{HostKind::ipv4, v4};
    }
    return Host{HostKind::domain, ascii};
}

// --- the state machine --------------------------------------------------------------------------

bool windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool normalized_drive_letter(std::string_view s) { return windows_drive_letter(s) && s[1] == ':'; }
// True only if the two characters are a whole segment: "C|/x" and "C|" qualify, "C|x" does not.
bool starts_with_drive_letter(std::string_view s) {
    if (s.size() < 2 || !windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    char c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool single_dot(std::string_view s) { return s == "." || ascii_lower(s) == "%2e"; }
bool double_dot(std::string_view s) {
    std::string l = ascii_lower(s);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

std::vector<std::string> split_path(const Url& url) {
    std::vector<std::string> segments;
    if (url.opaque_path || url.path.empty()) return segments;
    // Skips the leading '/', so "/a/b" gives "a" and "b", and "/" gives one empty segment.
    // Parser::run puts a '/' before each segment, which restores the same path.
    std::size_t start = 1;
    for (;;) {
        std::size_t slash = url.path.find('/', start);
        if (slash == std::string::npos) {
            segments.push_back(url.path.substr(start));
            return segments;
        }
        segments.push_back(url.path.substr(start, slash - start));
        start = slash + 1;
    }
}

enum class State {
    scheme_start, scheme, no_scheme, special_relative_or_authority, path_or_authority, relative,
    relative_slash, special_authority_slashes, special_authority_ignore_slashes, authority, host,
    port, file, file_slash, file_host, path_start, path, opaque_path, query, fragment,
};

// The WHATWG basic URL parser: one step per state, each taking the code point at p_ (kEof past the
// end). A step that re-reads the code point in its next state steps p_ back first; one that starts over
// sets it to npos, which the loop's increment makes 0.
class Parser {
public:
    // Keeps only a pointer to `base`, which must outlive the call to run; null means that relative
    // input is an error.
    Parser(std::string input, const Url* base) : in_(std::move(input)), base_(base) {}

    Result<Url> run() {
        for (p_ = 0;; ++p_) {
            VELKO_TRY_VOID(step(at(p_)));
            // The end of input is itself a step, so that the last component gets closed. A step
            // that moves p_ back there keeps the loop going. The npos test is needed because that
            // value is also >= in_.size() and would end the loop just when a restart is wanted.
            if (p_ != std::size_t(-1) && p_ >= in_.size()) break;
        }
        if (url_.opaque_path) {
            url_.path = opaque_;
        } else {
            url_.path.clear();
            for (const auto& segment : segments_) url_.path += "/" + segment;
        }
        return url_;
    }

private:
    Result<void> step(int c) {
        switch (state_) {
        case State::scheme_start: scheme_start(c); return {};
        case State::scheme: scheme(c); return {};
        case State::no_scheme: return no_scheme(c);
        case State::special_relative_or_authority: special_relative_or_authority(c); return {};
        case State::path_or_authority: path_or_authority(c); return {};
        case State::relative: relative(c); return {};
        case State::relative_slash: relative_slash(c); return {};
        case State::special_authority_slashes: special_authority_slashes(c); return {};
        case State::special_authority_ignore_slashes: special_authority_ignore_slashes(c); return {};
        case State::authority: return authority(c);
        case State::host: return host(c);
        case State::port: return port(c);
        case State::file: file(c); return {};
        case State::file_slash: file_slash(c); return {};
        case State::file_host: return file_host(c);
        case State::path_start: path_start(c); return {};
        case State::path: path(c); return {};
        case State::opaque_path: opaque_path(c); return {};
        case State::query: query(c); return {};
        case State::fragment: fragment(c); return {};
        }
        return {};
    }

    // Goes to `next`, where the same code point is read again.
    void reread_in(State next) {
        state_ = next;
        // Undone by the increment in run. At position 0 it wraps to npos, which the loop allows
        // for.
        --p_;
    }

    void scheme_start(int c) {
        if (is_alpha(c)) {
            buffer_ += ascii_lower(char(c));
            state_ = State::scheme;
        } else {
            reread_in(State::no_scheme);
        }
    }

    void scheme(int c) {
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
            buffer_ += ascii_lower(char(c));
        } else if (c == ':') {
            url_.scheme = buffer_;
            buffer_.clear();
            if (url_.scheme == "file") {
                state_ = State::file;
            } else if (special() && base_ && base_->scheme == url_.scheme) {
                state_ = State::special_relative_or_authority;
            } else if (special()) {
                state_ = State::special_authority_slashes;
            } else if (at(p_ + 1) == '/') {
                state_ = State::path_or_authority;
                ++p_;
            } else {
                url_.opaque_path = true;
                state_ = State::opaque_path;
            }
        } else {
            // No scheme after all: the whole input again, as relative to the base.
            buffer_.clear();
            state_ = State::no_scheme;
            // The characters already taken for a scheme belong to the path, so reading restarts
            // from 0. "page/1" gets here at its '/'.
            p_ = std::size_t(-1);
        }
    }

    Result<void> no_scheme(int c) {
        if (!base_ || (base_->opaque_path && c != '#')) return url_error("göreli URL, taban yok");
        // An opaque path has no segments to resolve against, so only a new fragment can be applied
        // to such a base.
        if (base_->opaque_path && c == '#') {
            url_.scheme = base_->scheme;
            url_.opaque_path = true;
            opaque_ = base_->path;
            url_.query = base_->query;
            url_.fragment = "";
            state_ = State::fragment;
        } else {
            reread_in(base_->scheme != "file" ? State::relative : State::file);
        }
        return {};
    }

    void special_relative_or_authority(int c) {
        if (c == '/' && at(p_ + 1) == '/') {
            state_ = State::special_authority_ignore_slashes;
            ++p_;
        } else {
            reread_in(State::relative);
        }
    }

    void path_or_authority(int c) {
        if (c == '/') state_ = State::authority;
        else reread_in(State::path);
    }

    void relative(int c) {
        url_.scheme = base_->scheme;
        if (c == '/' || (special() && c == '\\')) {
            state_ = State::relative_slash;
            return;
        }
        // Starts from everything the base has except its fragment, then cuts back according to
        // `c`. Against "/a/b?q", empty input keeps path and query, "?x" replaces the query, "#f"
        // keeps both, and "c" drops the query and the last segment, giving "/a/c".
        copy_authority();
        segments_ = split_path(*base_);
        url_.query = base_->query;
        if (!enter_query_or_fragment(c) && c != kEof) {
            url_.query.reset();
            shorten_path();
            reread_in(State::path);
        }
    }

    void relative_slash(int c) {
        if (special() && (c == '/' || c == '\\')) {
            state_ = State::special_authority_ignore_slashes;
        } else if (c == '/') {
            state_ = State::authority;
        } else {
            // A single slash keeps the authority of the base and drops its path, since segments_
            // is still empty here.
            copy_authority();
            reread_in(State::path);
        }
    }

    void special_authority_slashes(int c) {
        state_ = State::special_authority_ignore_slashes;
        // Missing slashes are tolerated: for "https:host" the pointer steps back, so that the next
        // state reads the first character of the host.
        if (c == '/' && at(p_ + 1) == '/') ++p_;
        else --p_;
    }

    void special_authority_ignore_slashes(int c) {
        if (c != '/' && c != '\\') reread_in(State::authority);
    }

    // Where the authority, host, port and path of a special URL end.
    bool ends_component(int c) const { return c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\'); }

    Result<void> authority(int c) {
        if (c == '@') {
            // An earlier '@' turns out to be part of the credentials, so it is put back as an
            // escape. For "u:p@x@host" the first round stores "u" and "p", and the second adds
            // "%40x" to the password.
            if (at_sign_seen_) buffer_.insert(0, "%40");
            at_sign_seen_ = true;
            for (unsigned char b : buffer_) {
                // Only the first ':' separates user name and password; later ones are encoded into
                // the password.
                if (b == ':' && !password_token_seen_) {
                    password_token_seen_ = true;
                    continue;
                }
                append_encoded(password_token_seen_ ? url_.password : url_.username, b, EncodeSet::userinfo);
            }
            buffer_.clear();
        } else if (ends_component(c)) {
            if (at_sign_seen_ && buffer_.empty()) return url_error("kullanıcı bilgisinden sonra host yok");
            // The host is read from the start of what followed the last '@'.
            p_ -= buffer_.size() + 1;
            buffer_.clear();
            state_ = State::host;
        } else {
            buffer_ += char(c);
        }
        return {};
    }

    Result<void> host(int c) {
        // Colons inside brackets belong to an IPv6 address; only one outside them starts the port.
        if (c == ':' && !inside_brackets_) {
            if (buffer_.empty()) return url_error("host yok");
            VELKO_TRY(auto parsed, parse_host(buffer_, !special()));
            set_host(parsed);
            buffer_.clear();
            state_ = State::port;
        } else if (ends_component(c)) {
            // Leaves the delimiter for path_start to read again.
            --p_;
            if (special() && buffer_.empty()) return url_error("host yok");
            VELKO_TRY(auto parsed, parse_host(buffer_, !special()));
            set_host(parsed);
            buffer_.clear();
            state_ = State::path_start;
        } else {
            if (c == '[') inside_brackets_ = true;
            if (c == ']') inside_brackets_ = false;
            buffer_ += char(c);
        }
        return {};
    }

    Result<void> port(int c) {
        if (is_digit(c)) {
            buffer_ += char(c);
            return {};
        }
        if (!ends_component(c)) return url_error("port sayı değil");
        // Nothing after the ':' is allowed and leaves the port unset.
        if (!buffer_.empty()) {
            std::size_t digits = buffer_.find_first_not_of('0');
            // Leading zeros do not count towards the length, so "00080" is 80. Limiting the rest
            // to five digits keeps strtoul within range whatever the input length.
            if (digits != std::string::npos && buffer_.size() - digits > 5) return url_error("port 65535'ten büyük");
            const unsigned long number = std::strtoul(buffer_.c_str(), nullptr, 10);
            if (number > 65535) return url_error("port 65535'ten büyük");
            if (int(number) == default_port(url_.scheme)) url_.port.reset();
            else url_.port = std::uint16_t(number);
            buffer_.clear();
        }
        reread_in(State::path_start);
        return {};
    }

    void file(int c) {
        url_.scheme = "file";
        url_.host_kind = HostKind::empty;
        url_.host.clear();
        if (c == '/' || c == '\\') {
            state_ = State::file_slash;
        } else if (base_ && base_->scheme == "file") {
            // Relative to another file URL: host, path and query are inherited, then cut back as
            // in `relative`.
            url_.host_kind = base_->host_kind;
            url_.host = base_->host;
            segments_ = split_path(*base_);
            url_.query = base_->query;
            if (!enter_query_or_fragment(c) && c != kEof) {
                url_.query.reset();
                if (!starts_with_drive_letter(rest())) shorten_path();
                else segments_.clear();
                reread_in(State::path);
            }
        } else {
            reread_in(State::path);
        }
    }

    void file_slash(int c) {
        if (c == '/' || c == '\\') {
            state_ = State::file_host;
            return;
        }
        if (base_ && base_->scheme == "file") {
            url_.host_kind = base_->host_kind;
            url_.host = base_->host;
            auto base_segments = split_path(*base_);
            if (!starts_with_drive_letter(rest()) && !base_segments.empty() && normalized_drive_letter(base_segments[0]))
                segments_.push_back(base_segments[0]);
        }
        reread_in(State::path);
    }

    Result<void> file_host(int c) {
        if (!(c == kEof || c == '/' || c == '\\' || c == '?' || c == '#')) {
            buffer_ += char(c);
            return {};
        }
        --p_;
        if (windows_drive_letter(buffer_)) {
            state_ = State::path;
        } else if (buffer_.empty()) {
            url_.host_kind = HostKind::empty;
            url_.host.clear();
            state_ = State::path_start;
        } else {
            VELKO_TRY(auto parsed, parse_host(buffer_, false));
            if (parsed.text == "localhost") parsed = Host{HostKind::empty, ""};
            set_host(parsed);
            buffer_.clear();
            state_ = State::path_start;
        }
        return {};
    }

    void path_start(int c) {
        if (special()) {
            state_ = State::path;
            if (c != '/' && c != '\\') --p_;
        } else if (c == '?' || c == '#') {
            enter_query_or_fragment(c);
        } else if (c != kEof) {
            state_ = State::path;
            if (c != '/') --p_;
        }
    }

    void path(int c) {
        const bool slash = c == '/' || (special() && c == '\\');
        // Bytes collect in buffer_ until the segment ends. They are encoded on arrival, but
        // existing escapes pass through, so double_dot and single_dot must also know the "%2e"
        // spellings.
        if (!(c == kEof || slash || c == '?' || c == '#')) {
            append_encoded(buffer_, (unsigned char)c, EncodeSet::path);
            return;
        }
        if (double_dot(buffer_)) {
            shorten_path();
            // Dots at the end of the path leave a trailing slash: "/a/b/.." becomes "/a/". If a
            // slash follows, the next segment supplies it.
            if (!slash) segments_.push_back("");
        } else if (single_dot(buffer_) && !slash) {
            segments_.push_back("");
        } else if (!single_dot(buffer_)) {
            // "C|" as the first segment is stored as "C:", the form in which shorten_path
            // recognises a drive.
            if (url_.scheme == "file" && segments_.empty() && windows_drive_letter(buffer_)) buffer_[1] = ':';
            segments_.push_back(buffer_);
        }
        buffer_.clear();
        enter_query_or_fragment(c);
    }

    void opaque_path(int c) {
        // The c0 set leaves spaces and quotes as they are, and dots and slashes have no meaning
        // here.
        if (!enter_query_or_fragment(c) && c != kEof) append_encoded(opaque_, (unsigned char)c, EncodeSet::c0);
    }

    void query(int c) {
        if (c != kEof && c != '#') {
            // Collected raw and encoded as a whole at the end; the set differs by scheme only in
            // the single quote.
            buffer_ += char(c);
            return;
        }
        *url_.query += encode(buffer_, special() ? EncodeSet::special_query : EncodeSet::query);
        buffer_.clear();
        enter_query_or_fragment(c);
    }

    void fragment(int c) {
        // Runs to the end of input; a further '#' is part of the fragment.
        if (c != kEof) append_encoded(*url_.fragment, (unsigned char)c, EncodeSet::fragment);
    }

    int at(std::size_t i) const { return i < in_.size() ? (unsigned char)in_[i] : kEof; }
    std::string_view rest() const { return std::string_view(in_).substr(std::min(p_, in_.size())); }
    bool special() const { return special_scheme(url_.scheme); }

    void copy_authority() {
        url_.username = base_->username;
        url_.password = base_->password;
        url_.host_kind = base_->host_kind;
        url_.host = base_->host;
        url_.port = base_->port;
    }

    // '?' starts the query and '#' the fragment wherever a component may end with them.
    bool enter_query_or_fragment(int c) {
        if (c == '?') {
            url_.query = "";
            state_ = State::query;
        } else if (c == '#') {
            url_.fragment = "";
            state_ = State::fragment;
        } else {
            return false;
        }
        return true;
    }

    void set_host(const Host& host) {
        url_.host_kind = host.kind;
        url_.host = host.text;
    }

    void shorten_path() {
        if (url_.scheme == "file" && segments_.size() == 1 && normalized_drive_letter(segments_[0])) return;
        if (!segments_.empty()) segments_.pop_back();
    }

    std::string in_;
    const Url* base_;
    std::size_t p_ = 0;
    State state_ = State::scheme_start;
    std::string buffer_;
    bool at_sign_seen_ = false, inside_brackets_ = false, password_token_seen_ = false;
    Url url_;
    std::vector<std::string> segments_;
    std::string opaque_;
};

bool c0_or_space(unsigned char c) { return c <= 0x20; }

}  // namespace

bool Url::special() const { return special_scheme(scheme); }

std::uint16_t Url::effective_port() const {
    // An explicit port wins; 0 is returned for schemes with no default, "file" included.
    if (port) return *port;
    int d = default_port(scheme);
    return d < 0 ? 0 : std::uint16_t(d);
}

std::string Url::serialize(bool exclude_fragment) const {
    std::string out = scheme + ":";
    if (host_kind != HostKind::none) {
        out += "//";
        if (has_credentials()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += host;
        if (port) out += ":" + std::to_string(*port);
    } else if (!opaque_path && path.size() > 1 && path[0] == '/' && path[1] == '/') {
        // Without a host, a path such as "//x" would be read back as an authority. The "/." prefix
        // prevents that and disappears again as a dot segment on parsing.
        out += "/.";
    }
    out += path;
    if (query) out += "?" + *query;
    if (!exclude_fragment && fragment) out += "#" + *fragment;
    return out;
}

Result<Url> parse_url(std::string_view input, const Url* base) {
    while (!input.empty() && c0_or_space(input.front())) input.remove_prefix(1);
    while (!input.empty() && c0_or_space(input.back())) input.remove_suffix(1);
    std::string cleaned;
    for (char c : input)
        if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
    return Parser(std::move(cleaned), base).run();
}

bool is_https_on_host(const Url& url, std::string_view host) {
    if (url.scheme != "https" || url.host_kind != HostKind::domain || host.empty()) return false;
    std::string want = ascii_lower(host);
    const std::string& have = url.host;
    if (have == want) return true;
    // Accepts subdomains only at a label boundary: for "example.com", "a.example.com" matches and
    // "myexample.com" does not, as the character before the suffix must be a dot. The size test
    // also demands something in front of that dot.
    return have.size() > want.size() + 1 && have.compare(have.size() - want.size(), want.size(), want) == 0 &&
           have[have.size() - want.size() - 1] == '.';
}

}  // namespace velko
