#pragma once
// The WHATWG URL rules the programs rely on: special schemes (http, https, ws, wss, ftp, file),
// host percent-decoding and IDNA mapping (UTS #46 non-transitional, through libidn2), IPv4 in all
// its numeric forms, IPv6, dot segments and the percent-encode sets. Parsing is pure; every URL a
// program requests or checks is the serialised form of what this parser produced.
#include "core/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velko {

enum class HostKind { none, domain, ipv4, ipv6, opaque, empty };

struct Url {
    std::string scheme;    // lower-case, without ':'
    std::string username;  // percent-encoded, as serialised
    std::string password;  // percent-encoded, as serialised
    HostKind host_kind = HostKind::none;
    std::string host;      // serialised host ("[::1]" for IPv6); empty for none and empty hosts
    std::optional<std::uint16_t> port;  // none when absent or equal to the scheme's default
    std::string path;      // serialised path, e.g. "/a/b"; an opaque path as written
    bool opaque_path = false;
    std::optional<std::string> query;     // without the '?'
    std::optional<std::string> fragment;  // without the '#'

    bool special() const;
    bool has_host() const { return host_kind != HostKind::none; }
    bool has_credentials() const { return !username.empty() || !password.empty(); }
    // The port to connect to: the explicit one, else the scheme's default (0 when there is none).
    std::uint16_t effective_port() const;

    // The href. Without the fragment it is what goes on the wire.
    std::string serialize(bool exclude_fragment = false) const;
    std::string href() const { return serialize(); }

    bool operator==(const Url& other) const { return serialize() == other.serialize(); }
};

// An absolute URL, or one resolved against `base`. The error is "Geçersiz URL: <reason>".
Result<Url> parse_url(std::string_view input, const Url* base = nullptr);

// True for https on `host` itself or any subdomain of it (a dot before the domain, any depth).
// `host` is compared with the parsed, lower-cased ASCII host; user name, password and port are
// the caller's own rules.
bool is_https_on_host(const Url& url, std::string_view host);

}  // namespace velko
