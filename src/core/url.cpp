#include "core/url.h"

#include "core/ascii.h"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

namespace velko {
namespace {

constexpr int kEof = -1;

Error url_error(std::string_view reason) { return Error::with_cause("Geçersiz URL", reason); }

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    return ascii_lower(c) - 'a' + 10;
}

enum class EncodeSet { c0, fragment, query, special_query, path, userinfo };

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
        if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
            out += char(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char c = s[i];
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        std::uint32_t cp = len == 1 ? c : c & (0x7F >> len);
        for (int k = 1; k < len; ++k) {
            unsigned char d = s[i + k];
            if ((d >> 6) != 2) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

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
    if (s.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : s) {
        int d;
        if (radix == 16 && is_hex(c)) d = hex_value(c);
        else if (radix == 10 && is_digit(c)) d = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
        else return std::nullopt;
        value = value * radix + d;
        if (value > 0xFFFFFFFFFFull) value = 0xFFFFFFFFFFull;  // saturate: already out of range
    }
    return value;
}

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
    if (numbers.back() >= (1ull << (8 * (5 - numbers.size())))) return url_error("IPv4 adresi taşıyor");
    std::uint64_t address = numbers.back();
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
    int compress = -1;
    std::size_t p = 0;
    auto at = [&](std::size_t i) -> int { return i < in.size() ? (unsigned char)in[i] : kEof; };
    auto fail = [] { return url_error("IPv6 adresi geçersiz"); };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return fail();
        p += 2;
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
            p -= length;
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
            if (at(p) == kEof) return fail();
        } else if (at(p) != kEof) {
            return fail();
        }
        address[piece] = std::uint16_t(value);
        ++piece;
    }
    if (compress != -1) {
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
    int rc = idn2_to_ascii_8z(text.c_str(), &output, IDN2_NONTRANSITIONAL);
    if (rc != IDN2_OK) return url_error(std::string("host IDNA hatası: ") + idn2_strerror(rc));
    std::string result(output);
    idn2_free(output);
    return ascii_lower(result);
}

Result<std::string> domain_to_ascii(const std::string& domain) {
    if (!valid_utf8(domain)) return url_error("host UTF-8 değil");
    // Labels are converted one by one, split at the dots UTS #46 maps to '.'.
    static constexpr std::string_view kDots[] = {"\xE3\x80\x82", "\xEF\xBC\x8E", "\xEF\xBD\xA1"};
    std::string out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= domain.size();) {
        std::size_t separator = 0;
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
        if (input.back() != ']') return url_error("IPv6 adresi kapanmıyor");
        VELKO_TRY(auto v6, parse_ipv6(input.substr(1, input.size() - 2)));
        return Host{HostKind::ipv6, v6};
    }
    if (not_special) {
        for (unsigned char c : input)
            if (forbidden_host_code_point(c)) return url_error("host yasak karakter içeriyor");
        return Host{input.empty() ? HostKind::empty : HostKind::opaque, encode(input, EncodeSet::c0)};
    }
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

class Parser {
public:
    Parser(std::string input, const Url* base) : in_(std::move(input)), base_(base) {}

    Result<Url> run() {
        State state = State::scheme_start;
        std::string buffer;
        bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
        for (p_ = 0;; ++p_) {
            int c = at(p_);
            switch (state) {
            case State::scheme_start:
                if (is_alpha(c)) {
                    buffer += ascii_lower(char(c));
                    state = State::scheme;
                } else {
                    state = State::no_scheme;
                    --p_;
                }
                break;
            case State::scheme:
                if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
                    buffer += ascii_lower(char(c));
                } else if (c == ':') {
                    url_.scheme = buffer;
                    buffer.clear();
                    if (url_.scheme == "file") {
                        state = State::file;
                    } else if (special() && base_ && base_->scheme == url_.scheme) {
                        state = State::special_relative_or_authority;
                    } else if (special()) {
                        state = State::special_authority_slashes;
                    } else if (at(p_ + 1) == '/') {
                        state = State::path_or_authority;
                        ++p_;
                    } else {
                        url_.opaque_path = true;
                        state = State::opaque_path;
                    }
                } else {
                    buffer.clear();
                    state = State::no_scheme;
                    p_ = std::size_t(-1);
                }
                break;
            case State::no_scheme:
                if (!base_ || (base_->opaque_path && c != '#')) return url_error("göreli URL, taban yok");
                if (base_->opaque_path && c == '#') {
                    url_.scheme = base_->scheme;
                    url_.opaque_path = true;
                    opaque_ = base_->path;
                    url_.query = base_->query;
                    url_.fragment = "";
                    state = State::fragment;
                } else {
                    state = base_->scheme != "file" ? State::relative : State::file;
                    --p_;
                }
                break;
            case State::special_relative_or_authority:
                if (c == '/' && at(p_ + 1) == '/') {
                    state = State::special_authority_ignore_slashes;
                    ++p_;
                } else {
                    state = State::relative;
                    --p_;
                }
                break;
            case State::path_or_authority:
                if (c == '/') {
                    state = State::authority;
                } else {
                    state = State::path;
                    --p_;
                }
                break;
            case State::relative:
                url_.scheme = base_->scheme;
                if (c == '/' || (special() && c == '\\')) {
                    state = State::relative_slash;
                } else {
                    copy_authority();
                    segments_ = split_path(*base_);
                    url_.query = base_->query;
                    if (!enter_query_or_fragment(c, state) && c != kEof) {
                        url_.query.reset();
                        shorten_path();
                        state = State::path;
                        --p_;
                    }
                }
                break;
            case State::relative_slash:
                if (special() && (c == '/' || c == '\\')) {
                    state = State::special_authority_ignore_slashes;
                } else if (c == '/') {
                    state = State::authority;
                } else {
                    copy_authority();
                    state = State::path;
                    --p_;
                }
                break;
            case State::special_authority_slashes:
                state = State::special_authority_ignore_slashes;
                if (c == '/' && at(p_ + 1) == '/') ++p_;
                else --p_;
                break;
            case State::special_authority_ignore_slashes:
                if (c != '/' && c != '\\') {
                    state = State::authority;
                    --p_;
                }
                break;
            case State::authority:
                if (c == '@') {
                    if (at_sign_seen) buffer.insert(0, "%40");
                    at_sign_seen = true;
                    for (unsigned char b : buffer) {
                        if (b == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        append_encoded(password_token_seen ? url_.password : url_.username, b,
                                       EncodeSet::userinfo);
                    }
                    buffer.clear();
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
                    if (at_sign_seen && buffer.empty()) return url_error("kullanıcı bilgisinden sonra host yok");
                    p_ -= buffer.size() + 1;
                    buffer.clear();
                    state = State::host;
                } else {
                    buffer += char(c);
                }
                break;
            case State::host:
                if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) return url_error("host yok");
                    VELKO_TRY(auto host, parse_host(buffer, !special()));
                    set_host(host);
                    buffer.clear();
                    state = State::port;
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
                    --p_;
                    if (special() && buffer.empty()) return url_error("host yok");
                    VELKO_TRY(auto host, parse_host(buffer, !special()));
                    set_host(host);
                    buffer.clear();
                    state = State::path_start;
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer += char(c);
                }
                break;
            case State::port:
                if (is_digit(c)) {
                    buffer += char(c);
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
                    if (!buffer.empty()) {
                        std::size_t digits = buffer.find_first_not_of('0');
                        if (digits != std::string::npos && buffer.size() - digits > 5)
                            return url_error("port 65535'ten büyük");
                        unsigned long port = std::strtoul(buffer.c_str(), nullptr, 10);
                        if (port > 65535) return url_error("port 65535'ten büyük");
                        if (int(port) == default_port(url_.scheme)) url_.port.reset();
                        else url_.port = std::uint16_t(port);
                        buffer.clear();
                    }
                    state = State::path_start;
                    --p_;
                } else {
                    return url_error("port sayı değil");
                }
                break;
            case State::file:
                url_.scheme = "file";
                url_.host_kind = HostKind::empty;
                url_.host.clear();
                if (c == '/' || c == '\\') {
                    state = State::file_slash;
                } else if (base_ && base_->scheme == "file") {
                    url_.host_kind = base_->host_kind;
                    url_.host = base_->host;
                    segments_ = split_path(*base_);
                    url_.query = base_->query;
                    if (!enter_query_or_fragment(c, state) && c != kEof) {
                        url_.query.reset();
                        if (!starts_with_drive_letter(rest())) shorten_path();
                        else segments_.clear();
                        state = State::path;
                        --p_;
                    }
                } else {
                    state = State::path;
                    --p_;
                }
                break;
            case State::file_slash:
                if (c == '/' || c == '\\') {
                    state = State::file_host;
                } else {
                    if (base_ && base_->scheme == "file") {
                        url_.host_kind = base_->host_kind;
                        url_.host = base_->host;
                        auto base_segments = split_path(*base_);
                        if (!starts_with_drive_letter(rest()) && !base_segments.empty() &&
                            normalized_drive_letter(base_segments[0]))
                            segments_.push_back(base_segments[0]);
                    }
                    state = State::path;
                    --p_;
                }
                break;
            case State::file_host:
                if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --p_;
                    if (windows_drive_letter(buffer)) {
                        state = State::path;
                    } else if (buffer.empty()) {
                        url_.host_kind = HostKind::empty;
                        url_.host.clear();
                        state = State::path_start;
                    } else {
                        VELKO_TRY(auto host, parse_host(buffer, false));
                        if (host.text == "localhost") host = Host{HostKind::empty, ""};
                        set_host(host);
                        buffer.clear();
                        state = State::path_start;
                    }
                } else {
                    buffer += char(c);
                }
                break;
            case State::path_start:
                if (special()) {
                    state = State::path;
                    if (c != '/' && c != '\\') --p_;
                } else if (c == '?') {
                    url_.query = "";
                    state = State::query;
                } else if (c == '#') {
                    url_.fragment = "";
                    state = State::fragment;
                } else if (c != kEof) {
                    state = State::path;
                    if (c != '/') --p_;
                }
                break;
            case State::path:
                if (c == kEof || c == '/' || (special() && c == '\\') || c == '?' || c == '#') {
                    bool slash = c == '/' || (special() && c == '\\');
                    if (double_dot(buffer)) {
                        shorten_path();
                        if (!slash) segments_.push_back("");
                    } else if (single_dot(buffer) && !slash) {
                        segments_.push_back("");
                    } else if (!single_dot(buffer)) {
                        if (url_.scheme == "file" && segments_.empty() && windows_drive_letter(buffer))
                            buffer[1] = ':';
                        segments_.push_back(buffer);
                    }
                    buffer.clear();
                    enter_query_or_fragment(c, state);
                } else {
                    append_encoded(buffer, (unsigned char)c, EncodeSet::path);
                }
                break;
            case State::opaque_path:
                if (!enter_query_or_fragment(c, state) && c != kEof)
                    append_encoded(opaque_, (unsigned char)c, EncodeSet::c0);
                break;
            case State::query:
                if (c == kEof || c == '#') {
                    *url_.query += encode(buffer, special() ? EncodeSet::special_query : EncodeSet::query);
                    buffer.clear();
                    if (c == '#') {
                        url_.fragment = "";
                        state = State::fragment;
                    }
                } else {
                    buffer += char(c);
                }
                break;
            case State::fragment:
                if (c != kEof) append_encoded(*url_.fragment, (unsigned char)c, EncodeSet::fragment);
                break;
            }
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
    bool enter_query_or_fragment(int c, State& state) {
        if (c == '?') {
            url_.query = "";
            state = State::query;
        } else if (c == '#') {
            url_.fragment = "";
            state = State::fragment;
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
    Url url_;
    std::vector<std::string> segments_;
    std::string opaque_;
};

bool c0_or_space(unsigned char c) { return c <= 0x20; }

}  // namespace

bool Url::special() const { return special_scheme(scheme); }

std::uint16_t Url::effective_port() const {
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
    return have.size() > want.size() + 1 && have.compare(have.size() - want.size(), want.size(), want) == 0 &&
           have[have.size() - want.size() - 1] == '.';
}

}  // namespace velko
