#include "core/rfc3339.h"

#include <gtest/gtest.h>

namespace velko {
namespace {

DateTime at(std::string_view text) {
    auto r = parse_rfc3339(text);
    EXPECT_TRUE(r) << text << ": " << (r ? "" : r.message());
    return r ? *r : DateTime{};
}

TEST(Rfc3339, ReadsDateTimesWithOffsets) {
    const std::vector<std::pair<const char*, const char*>> good = {
        {"2026-03-01T12:00:00Z", "2026-03-01T12:00:00Z"},
        {"2026-03-01t12:00:00z", "2026-03-01T12:00:00Z"},
        {"2026-03-01T15:00:00+03:00", "2026-03-01T15:00:00+03:00"},
        {"2026-03-01T12:00:00-00:30", "2026-03-01T12:00:00-00:30"},
        {"2026-03-01T12:10:00.000000001Z", "2026-03-01T12:10:00.000000001Z"},
        {"2026-03-01T12:00:00.1234567891Z", "2026-03-01T12:00:00.123456789Z"},
        {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
        {"2016-12-31T23:59:60Z", "2016-12-31T23:59:60Z"},
        {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
    };
    for (const auto& [text, formatted] : good) EXPECT_EQ(format_rfc3339(at(text)), formatted) << text;

    for (const char* bad : {"", "2026-03-01 12:00:00", "2026-03-01T12:00:00", "2026-02-29T00:00:00Z",
                            "2100-02-29T00:00:00Z", "2026-04-31T00:00:00Z", "2026-13-01T00:00:00Z",
                            "2026-03-01T24:00:00Z", "2026-03-01T12:60:00Z", "2026-03-01T12:00:61Z",
                            "2026-03-01T12:00:00.Z", "2026-03-01T12:00:00+0300", "2026-03-01T12:00:00+24:00",
                            "2026-3-01T12:00:00Z", "2026-03-01T12:00:00Z ", "+2026-03-01T12:00:00Z",
                            "2026-03-01T12:00Z"})
        EXPECT_FALSE(parse_rfc3339(bad)) << bad;
    auto field = parse_rfc3339_field("2026-03-01 12:00:00", "publishedAt");
    ASSERT_FALSE(field);
    EXPECT_EQ(field.message(), "publishedAt RFC3339 değil");
}

TEST(Rfc3339, ComparesInstants) {
    const std::vector<std::pair<const char*, const char*>> less = {
        {"2026-03-01T11:59:59.999999999Z", "2026-03-01T15:00:00+03:00"},
        {"2026-03-01T15:00:00+03:00", "2026-03-01T12:00:00.000000001Z"},
        {"2026-03-01T12:05:00Z", "2026-03-01T07:06:00-05:00"},
        {"2016-12-31T23:59:59.999999999Z", "2016-12-31T23:59:60Z"},
        {"2016-12-31T23:59:60.5Z", "2017-01-01T00:00:00Z"},
        {"2026-03-02T00:30:00+01:00", "2026-03-01T23:31:00Z"},
    };
    for (const auto& [a, b] : less) {
        EXPECT_TRUE(compare_utc_datetime(at(a), at(b)) < 0) << a << " < " << b;
        EXPECT_TRUE(compare_utc_datetime(at(b), at(a)) > 0) << b << " > " << a;
    }
    EXPECT_TRUE(compare_utc_datetime(at("2026-03-01T15:05:00+03:00"), at("2026-03-01T12:05:00Z")) == 0);
    EXPECT_EQ(unix_seconds(at("1970-01-01T00:00:00Z")), 0);
    EXPECT_EQ(unix_seconds(at("2026-03-01T12:00:00Z")), 1772366400);
    EXPECT_EQ(format_rfc3339(datetime_from_unix(1772366400)), "2026-03-01T12:00:00Z");
}

TEST(Rfc3339, AddsTenMinutesAcrossCalendarBoundaries) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"2026-03-01T12:00:00Z", "2026-03-01T12:10:00Z"},
        {"2026-03-01T12:55:00.5+03:00", "2026-03-01T13:05:00.5+03:00"},
        {"2026-12-31T23:55:00Z", "2027-01-01T00:05:00Z"},
        {"2024-02-28T23:55:00-01:00", "2024-02-29T00:05:00-01:00"},
        {"2026-02-28T23:50:00Z", "2026-03-01T00:00:00Z"},
        {"9999-12-31T23:55:00Z", "10000-01-01T00:05:00Z"},
    };
    for (const auto& [from, to] : cases) EXPECT_EQ(format_rfc3339(add_ten_minutes(at(from))), to) << from;
    EXPECT_TRUE(compare_utc_datetime(add_ten_minutes(at("9999-12-31T23:55:00Z")), at("9999-12-31T23:59:59Z")) > 0);
    // Equal to now plus ten minutes is not later; a nanosecond more is.
    const DateTime limit = add_ten_minutes(at("2026-03-01T12:00:00Z"));
    EXPECT_TRUE(compare_utc_datetime(at("2026-03-01T12:10:00Z"), limit) == 0);
    EXPECT_TRUE(compare_utc_datetime(at("2026-03-01T12:10:00.000000001Z"), limit) > 0);
}

}  // namespace
}  // namespace velko
