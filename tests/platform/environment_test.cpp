/*
 * Checks how the environment, clock and random source of the platform layer turn raw system values
 * into what callers use. The folder cases are a table run through FakeEnvironment, so the fallback
 * order is tested without touching real variables. Further tests read the process environment,
 * move a FakeClock and fill buffers from the system's random source.
 */
#include "support/platform_fakes.h"

#include <gtest/gtest.h>

namespace velko::platform {
namespace {

// One set of variables with the two folders expected from it. The name ends up in the test name,
// where gtest accepts only letters, digits and underscores.
struct FolderCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> variables;
    std::optional<std::string> local_app_data;
    std::string system_folder;
};

class EnvironmentFolders : public ::testing::TestWithParam<FolderCase> {};

TEST_P(EnvironmentFolders, FallBackInOrderAndCountEmptyAsUnset) {
    FakeEnvironment environment;
    // The last fallback for the system folder; it is expected when neither SystemRoot nor WINDIR
    // has a value.
    environment.set_install_tools_folder("/opt/velko/system-root");
    for (const auto& [name, value] : GetParam().variables) environment.set(name, value);
    EXPECT_EQ(environment.local_app_data(), GetParam().local_app_data);
    EXPECT_EQ(environment.system_folder(), GetParam().system_folder);
}

// Local data comes from LOCALAPPDATA, then XDG_DATA_HOME, then HOME plus "/.local/share", else
// nothing. In "home_only" the empty XDG_DATA_HOME is passed over and "/home/u" gives
// "/home/u/.local/share".
INSTANTIATE_TEST_SUITE_P(
    Cases, EnvironmentFolders,
    ::testing::Values(
        FolderCase{"all_set",
                   {{"LOCALAPPDATA", "/l"}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}, {"SystemRoot", "/s"}, {"WINDIR", "/w"}},
                   "/l", "/s"},
        FolderCase{"empty_localappdata", {{"LOCALAPPDATA", ""}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, "/x",
                   "/opt/velko/system-root"},
        FolderCase{"home_only", {{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.local/share",
                   "/opt/velko/system-root"},
        FolderCase{"nothing", {{"HOME", ""}, {"SystemRoot", ""}, {"WINDIR", "/w"}}, std::nullopt, "/w"},
        FolderCase{"system_root_wins", {{"SystemRoot", "C:\\Windows"}, {"WINDIR", "/w"}}, std::nullopt, "C:\\Windows"}),
    [](const auto& info) { return info.param.name; });

TEST(EnvironmentNames, UserNameFallsBackToLinuxNamesButKeepsRawVariable) {
    FakeEnvironment environment{{"USERNAME", ""}, {"USER", "ayse"}, {"LOGNAME", "other"}};
    EXPECT_EQ(environment.user_name(), "ayse");
    EXPECT_EQ(environment.variable("USERNAME"), "");  // callers that need the raw value still see it set
    EXPECT_EQ(environment.user_domain(), std::nullopt);
    environment.set("USERNAME", "Ayşe");
    environment.set("USERDOMAIN", "EV");
    EXPECT_EQ(environment.user_name(), "Ayşe");
    EXPECT_EQ(environment.user_domain(), "EV");
}

TEST(SystemEnvironment, ReadsTheProcessEnvironment) {
    ::setenv("VELKO_ENV_PROBE", "", 1);
    EXPECT_EQ(system_environment().variable("VELKO_ENV_PROBE"), "");
    EXPECT_EQ(system_environment().non_empty("VELKO_ENV_PROBE"), std::nullopt);
    ::unsetenv("VELKO_ENV_PROBE");
    // The same environment object now reports the variable as gone, so values are read at each
    // call and not kept from the first one.
    EXPECT_EQ(system_environment().variable("VELKO_ENV_PROBE"), std::nullopt);
    EXPECT_EQ(system_environment().install_tools_folder().filename(), "system-root");
}

TEST(Clock, UnixSecondsDropFractionsAndClampBeforeTheEpoch) {
    using namespace std::chrono;
    const system_clock::time_point epoch{};
    EXPECT_EQ(unix_seconds(epoch - seconds(1)), 0u);
    EXPECT_EQ(unix_seconds(epoch + milliseconds(1999)), 1u);
    FakeClock clock;
    clock.set_unix_seconds(-5);
    EXPECT_EQ(unix_seconds(clock.wall_now()), 0u);
    const auto steady = clock.steady_now();
    clock.sleep_for(hours(4));
    EXPECT_EQ(clock.steady_now() - steady, hours(4));
    // Sleeping moves the wall clock along with the steady one. It starts from the real -5, not
    // from the clamped 0: 14400 - 5 = 14395.
    EXPECT_EQ(unix_seconds(clock.wall_now()), 4u * 3600 - 5);
}

TEST(SystemRandom, FillsLargeBuffersCompletely) {
    std::vector<std::uint8_t> a(4096, 0), b(4096, 0);
    ASSERT_TRUE(system_random().fill(a));
    ASSERT_TRUE(system_random().fill(b));
    // Two independent fills of 4096 random bytes are equal only with negligible probability.
    EXPECT_NE(a, b);
    // A buffer left partly untouched would keep a long run of the zero fill at its end.
    EXPECT_FALSE(std::all_of(a.end() - 64, a.end(), [](std::uint8_t v) { return v == 0; }));
}

}  // namespace
}  // namespace velko::platform
