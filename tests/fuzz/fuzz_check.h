#pragma once
// What every target shares: a check that aborts with a readable line (libFuzzer then keeps the input
// as a crash), and the JSON reader's own error texts, which every refused document must carry.
#include "core/json.h"
#include "core/result.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>

namespace velko::fuzz {

[[noreturn]] inline void fail(const char* what, std::string_view detail) {
    std::fprintf(stderr, "fuzz check failed: %s\n  %.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

#define VELKO_FUZZ_CHECK(condition, detail) \
    do {                                    \
        if (!(condition)) ::velko::fuzz::fail(#condition, (detail)); \
    } while (0)

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

inline bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
    for (std::string_view p : prefixes)
        if (text.starts_with(p)) return true;
    return false;
}

// "<text> at line L column C" when the reader read text; the bare text when it read a value.
inline bool is_json_reader_text(std::string_view message, bool positioned) {
    if (positioned) {
        const auto at = message.rfind(" at line ");
        if (at == std::string_view::npos) return false;
        std::string_view where = message.substr(at + 9);
        const auto column = where.find(" column ");
        if (column == 0 || column == std::string_view::npos) return false;
        for (char c : where.substr(0, column))
            if (c < '0' || c > '9') return false;
        std::string_view c = where.substr(column + 8);
        if (c.empty()) return false;
        for (char d : c)
            if (d < '0' || d > '9') return false;
        message = message.substr(0, at);
    }
    for (std::string_view exact :
         {"EOF while parsing a list", "EOF while parsing a string", "EOF while parsing a value",
          "EOF while parsing an object", "control character (\\u0000-\\u001F) found while parsing a string",
          "expected `,` or `]`", "expected `,` or `}`", "expected `:`", "expected ident", "expected value",
          "invalid escape", "invalid number", "invalid unicode code point", "key must be a string",
          "lone leading surrogate in hex escape", "number out of range", "recursion limit exceeded",
          "trailing characters", "trailing comma", "unexpected end of hex escape", "invalid type: ",
          "invalid value: ", "invalid length ", "missing field `", "duplicate field `", "unknown field `"})
        if (exact.back() == ' ' || exact.back() == '`' ? message.starts_with(exact) : message == exact) return true;
    return false;
}

// A typed record read from text: a refusal is the reader's text with its position; an accepted
// record written in both forms reads back equal, and the parsed-value path agrees with the text path.
template <class T>
void check_record_text(std::string_view text) {
    Result<T> read = json::parse<T>(text);
    json::ParseOptions keep;
    keep.keep_duplicate_keys = true;
    Result<json::Value> value = json::parse_value(text, keep);
    if (!read.ok()) {
        VELKO_FUZZ_CHECK(is_json_reader_text(read.message(), true), read.message());
        if (value.ok()) {
            Result<T> from = json::from_value<T>(*value);
            if (from.ok()) fail("the value path accepts what the text path refused", read.message());
            VELKO_FUZZ_CHECK(is_json_reader_text(from.message(), false), from.message());
        }
        return;
    }
    VELKO_FUZZ_CHECK(value.ok(), value.ok() ? "" : value.message());
    Result<T> from = json::from_value<T>(*value);
    VELKO_FUZZ_CHECK(from.ok(), from.ok() ? "" : from.message());
    VELKO_FUZZ_CHECK(*from == *read, text);
    for (const std::string& written : {json::to_pretty(*read), json::to_compact(*read)}) {
        Result<T> again = json::parse<T>(written);
        VELKO_FUZZ_CHECK(again.ok(), again.ok() ? written : again.message());
        VELKO_FUZZ_CHECK(*again == *read, written);
        VELKO_FUZZ_CHECK(json::to_pretty(*again) == json::to_pretty(*read), written);
    }
}

}  // namespace velko::fuzz
