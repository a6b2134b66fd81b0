// The URL parser and form encoding. A refusal carries the parser's text; an accepted URL's href parses
// to itself (serialising is a fixed point), also against a base; form encoding keeps only its safe set
// and decodes back to the input.
#include "core/form.h"
#include "core/unicode.h"
#include "core/url.h"
#include "fuzz_check.h"

#include <optional>

using namespace velko;

namespace {

void check_url(std::string_view input, const Url* base) {
    Result<Url> url = parse_url(input, base);
    if (!url.ok()) {
        VELKO_FUZZ_CHECK(url.message().starts_with("Geçersiz URL: "), url.message());
        return;
    }
    const std::string href = url->href();
    Result<Url> again = parse_url(href);
    VELKO_FUZZ_CHECK(again.ok(), again.ok() ? href : again.message());
    VELKO_FUZZ_CHECK(again->href() == href, href);
    VELKO_FUZZ_CHECK(again->serialize(true) == url->serialize(true), href);
    VELKO_FUZZ_CHECK(!url->special() || url->has_host() || url->scheme == "file", href);
}

int digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes what form_urlencode_component wrote; none for anything it should never write.
std::optional<std::string> form_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%') {
            if (i + 2 >= text.size()) return std::nullopt;
            const int high = digit(text[i + 1]), low = digit(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '*' || c == '-' || c == '.' || c == '_') {
            out.push_back(c);
        } else {
            return std::nullopt;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    check_url(text, nullptr);
    static const Url base = *parse_url("https://api.velko.test/v1/content/index.json?x=1#f");
    check_url(text, &base);

    // Form encoding over valid UTF-8 (the callers' texts); the input split at its first '=' as a pair.
    if (!is_valid_utf8(text)) return 0;
    const std::string encoded = form_urlencode_component(text);
    const auto decoded = form_decode(encoded);
    VELKO_FUZZ_CHECK(decoded && *decoded == text, encoded);
    const auto equals = text.find('=');
    const std::string name(text.substr(0, equals));
    const std::string value(equals == std::string_view::npos ? "" : text.substr(equals + 1));
    VELKO_FUZZ_CHECK(form_urlencode({{name, value}, {value, name}}) ==
                         form_urlencode_component(name) + "=" + form_urlencode_component(value) + "&" +
                             form_urlencode_component(value) + "=" + form_urlencode_component(name),
                     encoded);
    return 0;
}
