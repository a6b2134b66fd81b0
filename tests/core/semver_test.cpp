#include "core/semver.h"

#include <gtest/gtest.h>

namespace velko {
namespace {

SemVer v(std::string_view text) {
    auto r = parse_semver(text);
    EXPECT_TRUE(r) << text << ": " << (r ? "" : r.message());
    return r ? *r : SemVer{};
}

TEST(Semver, ReadsTheGrammarOnly) {
    for (const char* good : {"0.0.0", "1.2.25", "1.2.3-0a", "1.2.3-rc.1+build.5", "1.2.3+001", "1.2.3--x",
                             "18446744073709551615.0.0", "1.0.0-alpha-1.0"}) {
        auto r = parse_semver(good);
        ASSERT_TRUE(r) << good << ": " << r.message();
        EXPECT_EQ(r->to_string(), good);
    }
    for (const char* bad : {"", "v1.2.3", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "1.2.3-01", "1.2.3-",
                            "1.2.3+", "1.2.3-a..b", "1.2.3+a.", " 1.2.3", "1.2.3 ", "1.2.3-a_b",
                            "18446744073709551616.0.0", "1.2.3+b+c", "1..3"}) {
        auto r = parse_semver(bad);
        EXPECT_FALSE(r) << bad;
        if (!r) {
            EXPECT_FALSE(r.message().empty());
        }
    }
}

TEST(Semver, TotalOrderWithBuildMetadataLast) {
    const std::vector<std::vector<const char*>> chains = {
        {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
         "1.0.0-rc.1", "1.0.0"},
        {"1.0.0", "1.0.0+0", "1.0.0+00", "1.0.0+1", "1.0.0+a"},
        {"1.2.25-rc.1", "1.2.25", "1.2.25+build1", "1.2.26-beta.1", "1.2.26", "1.10.0", "2.0.0"},
        {"1.0.0+2", "1.0.0+10", "1.0.0+10.a", "1.0.0+a.1", "1.0.0+b"},
        {"1.0.0-2", "1.0.0-10", "1.0.0-A", "1.0.0-a", "1.0.0-a.0"},
        {"9.9.9", "10.0.0", "18446744073709551615.0.0"},
    };
    for (const auto& chain : chains) {
        for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
            EXPECT_TRUE(compare_semver(v(chain[i]), v(chain[i + 1])) < 0) << chain[i] << " < " << chain[i + 1];
            EXPECT_TRUE(compare_semver(v(chain[i + 1]), v(chain[i])) > 0) << chain[i + 1] << " > " << chain[i];
        }
    }
    EXPECT_TRUE(compare_semver(v("1.0.0-rc.1+b.2"), v("1.0.0-rc.1+b.2")) == 0);
}

}  // namespace
}  // namespace velko
