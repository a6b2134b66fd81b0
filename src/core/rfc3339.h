#pragma once
// RFC 3339 date-times with their offset, compared by the instant they denote.
#include "core/result.h"

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace velko {

struct DateTime {
    std::int32_t year = 1970;  // may pass 9999 after arithmetic
    std::uint8_t month = 1;    // 1..12
    std::uint8_t day = 1;      // 1..31
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;            // 0..59; a leap second is 59 with nanosecond >= 1e9
    std::uint32_t nanosecond = 0;       // 0..1999999999
    std::int32_t offset_minutes = 0;    // east of UTC, -1439..1439

    friend bool operator==(const DateTime&, const DateTime&) = default;  // same fields, not same instant
};

// full-date "T" time with optional fraction (any number of digits; beyond nanoseconds truncated) and
// "Z" or "+hh:mm"/"-hh:mm". "t" and "z" are accepted as RFC 3339 allows; a second of 60 is a leap
// second. The error text names what is wrong.
Result<DateTime> parse_rfc3339(std::string_view text);
// "{field} RFC3339 değil" on any failure.
Result<DateTime> parse_rfc3339_field(std::string_view text, std::string_view field_name);

std::strong_ordering compare_utc_datetime(const DateTime& a, const DateTime& b);
// Ten minutes later, carried through hour, day, month and year; the offset is kept.
DateTime add_ten_minutes(const DateTime& t);
DateTime add_seconds(const DateTime& t, std::int64_t seconds);

// Seconds since 1970-01-01T00:00:00Z of the instant (the nanoseconds are not included).
std::int64_t unix_seconds(const DateTime& t);
// The UTC date-time of a Unix time.
DateTime datetime_from_unix(std::int64_t seconds, std::uint32_t nanosecond = 0);
// RFC 3339 text: "2026-03-01T12:00:00Z", the fraction only when non-zero, "+03:00" offsets.
std::string format_rfc3339(const DateTime& t);

}  // namespace velko
