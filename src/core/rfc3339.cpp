/*
 * Parses, compares, shifts and formats RFC 3339 timestamps through a day count since 1970-01-01. A
 * DateTime keeps local civil fields plus an offset in minutes: comparison and Unix conversion
 * subtract the offset, while shifting works on local seconds and carries it through. A leap second
 * is held as second 59 with nanosecond at or above 1000000000, an encoding that parsing, comparing
 * and formatting share.
 */
#include "core/rfc3339.h"

#include <cstdio>

namespace velko {

namespace {

bool leap_year(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, since it indexes the table; parse_rfc3339 tests the month before calling.
int days_in_month(std::int64_t y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap_year(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years run from March here, so a leap day comes last and shifts no later month. January and
    // February therefore count towards the year before.
    y -= m <= 2;
    // Division truncates towards zero, so negative years are lowered by 399 first, keeping yoe
    // within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days, and 719468 moves day zero from 0000-03-01 to
    // 1970-01-01. For 1970-01-01, era is 4, yoe 369, doy 306 and doe 135080, so 584388 + 135080 -
    // 719468 gives 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Leap days are taken out before dividing by 365. On the era's last day, 146096, this gives
    // 145999 / 365 = 399, where plain division would give 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// Success also proves that s reaches at + n, which callers rely on before indexing further. A
// failure can leave out partly written.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
    if (at + n > s.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

// Seconds of local civil time since the epoch, before the offset is applied.
std::int64_t local_seconds(const DateTime& t) {
    return days_from_civil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

DateTime from_local_seconds(std::int64_t s, std::uint32_t nanosecond, std::int32_t offset) {
    std::int64_t days = s / 86400, rem = s % 86400;
    // Rounds down for times before 1970: s = -1 gives day 0 and remainder -1, which become day -1
    // and 86399, or 1969-12-31T23:59:59.
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    DateTime t;
    std::int64_t y = 0;
    unsigned m = 0, d = 0;
    civil_from_days(days, y, m, d);
    t.year = static_cast<std::int32_t>(y);
    t.month = static_cast<std::uint8_t>(m);
    t.day = static_cast<std::uint8_t>(d);
    t.hour = static_cast<std::uint8_t>(rem / 3600);
    t.minute = static_cast<std::uint8_t>(rem / 60 % 60);
    t.second = static_cast<std::uint8_t>(rem % 60);
    t.nanosecond = nanosecond;
    t.offset_minutes = offset;
    return t;
}

}  // namespace

Result<DateTime> parse_rfc3339(std::string_view s) {
    DateTime t;
    int year, month, day, hour, minute, second;
    if (!digits(s, 0, 4, year) || s.size() < 5 || s[4] != '-' || !digits(s, 5, 2, month) || s.size() < 8 ||
        s[7] != '-' || !digits(s, 8, 2, day))
        return make_error("invalid full-date");
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return make_error("date out of range");
    if (s.size() < 11 || (s[10] != 'T' && s[10] != 't')) return make_error("missing T separator");
    if (!digits(s, 11, 2, hour) || s.size() < 14 || s[13] != ':' || !digits(s, 14, 2, minute) || s.size() < 17 ||
        s[16] != ':' || !digits(s, 17, 2, second))
        return make_error("invalid partial-time");
    if (hour > 23 || minute > 59 || second > 60) return make_error("time out of range");
    std::size_t i = 19;
    std::uint32_t nanos = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        const std::size_t start = i;
        std::uint32_t scale = 100000000;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            // scale reaches 0 after nine digits, so further digits are accepted but dropped; .5
            // becomes 500000000.
            nanos += static_cast<std::uint32_t>(s[i] - '0') * scale;
            scale /= 10;
            ++i;
        }
        if (i == start) return make_error("empty fraction of a second");
    }
    if (i >= s.size()) return make_error("missing offset");
    int offset = 0;
    if (s[i] == 'Z' || s[i] == 'z') {
        ++i;
    } else if (s[i] == '+' || s[i] == '-') {
        int oh, om;
        if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om))
            return make_error("invalid offset");
        if (oh > 23 || om > 59) return make_error("offset out of range");
        offset = (oh * 60 + om) * (s[i] == '-' ? -1 : 1);
        i += 6;
    } else {
        return make_error("invalid offset");
    }
    if (i != s.size()) return make_error("trailing input");
    t.year = year;
    t.month = static_cast<std::uint8_t>(month);
    t.day = static_cast<std::uint8_t>(day);
    t.hour = static_cast<std::uint8_t>(hour);
    t.minute = static_cast<std::uint8_t>(minute);
    // A leap second is the last second of its minute, extended.
    t.second = static_cast<std::uint8_t>(second == 60 ? 59 : second);
    // 23:59:60.25 is stored as second 59 and nanosecond 1250000000, which sorts after 23:59:59.999
    // and before the next minute.
    t.nanosecond = nanos + (second == 60 ? 1000000000u : 0u);
    t.offset_minutes = offset;
    return t;
}

// The specific parse error is replaced by one message naming the field.
Result<DateTime> parse_rfc3339_field(std::string_view text, std::string_view field_name) {
    auto parsed = parse_rfc3339(text);
    if (!parsed) return make_error(std::string(field_name) + " RFC3339 değil");
    return parsed;
}

std::strong_ordering compare_utc_datetime(const DateTime& a, const DateTime& b) {
    if (auto c = unix_seconds(a) <=> unix_seconds(b); c != 0) return c;
    return a.nanosecond <=> b.nanosecond;
}

DateTime add_seconds(const DateTime& t, std::int64_t seconds) {
    return from_local_seconds(local_seconds(t) + seconds, t.nanosecond, t.offset_minutes);
}

DateTime add_ten_minutes(const DateTime& t) { return add_seconds(t, 600); }

// 03:00 at offset 180 is 00:00 UTC, hence the subtraction.
std::int64_t unix_seconds(const DateTime& t) { return local_seconds(t) - std::int64_t{t.offset_minutes} * 60; }

DateTime datetime_from_unix(std::int64_t seconds, std::uint32_t nanosecond) {
    return from_local_seconds(seconds, nanosecond, 0);
}

std::string format_rfc3339(const DateTime& t) {
    char buf[64];
    std::uint32_t nanos = t.nanosecond;
    int second = t.second;
    if (nanos >= 1000000000u) {
        nanos -= 1000000000u;
        second = 60;
    }
    int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02u:%02u:%02d", t.year, unsigned{t.month},
                          unsigned{t.day}, unsigned{t.hour}, unsigned{t.minute}, second);
    std::string out(buf, static_cast<std::size_t>(n));
    // nanos is non-zero here, so trimming zeros stops at a digit: 250000000 prints as .25.
    if (nanos) {
        std::snprintf(buf, sizeof buf, ".%09u", nanos);
        std::string frac(buf);
        while (frac.back() == '0') frac.pop_back();
        out += frac;
    }
    // +00:00, -00:00 and z all parse to offset 0, so they are written back as Z.
    if (t.offset_minutes == 0) {
        out += "Z";
    } else {
        const int m = t.offset_minutes < 0 ? -t.offset_minutes : t.offset_minutes;
        std::snprintf(buf, sizeof buf, "%c%02d:%02d", t.offset_minutes < 0 ? '-' : '+', m / 60, m % 60);
        out += buf;
    }
    return out;
}

}  // namespace velko
