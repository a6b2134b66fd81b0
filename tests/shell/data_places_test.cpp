// Every data and configuration place of the user, whoever asks for it, follows the one rule: the XDG
// variable when it is an absolute path, else $HOME's folder, else the home the password database
// names. A relative value would follow the working folder, so that preferences saved from two
// folders would land in two places.
#include "maintenance/maintenance_state.h"
#include "platform/user_places.h"
#include "shell/app_config.h"
#include "support/platform_fakes.h"

#include <gtest/gtest.h>

#include <functional>

namespace velko::shell {
namespace {

namespace fs = std::filesystem;

// One row per kind of place. The base picks which expected column of a case applies, and place
// hides how the folder is found, so a function that returns a Result and one that returns a list
// can be checked by the same loop.
struct Member {
    const char* name;
    platform::BaseFolder base;
    fs::path below;  // the member's place below its base folder
    std::function<std::optional<fs::path>(const platform::Environment&)> place;
};

// The list can hold more than one folder; its first entry is the one compared here. An empty list
// becomes nullopt, which the test matches with a nullptr column.
std::optional<fs::path> first_config_place(const platform::Environment& environment, const char* relative) {
    const auto places = user_places::config_places(std::nullopt, user_places::UserEnvironment::of(environment), relative);
    if (places.empty()) return std::nullopt;
    return places.front();
}

const Member kMembers[] = {
    {"maintenance folder", platform::BaseFolder::data, fs::path("Velko Sim Racing") / "Helmdeck" / "maintenance",
     [](const platform::Environment& environment) -> std::optional<fs::path> {
         auto folder = maintenance::maintenance_dir(environment);
         if (!folder) {
             // Reached only when no base folder can be found. EXPECT does not leave the lambda, so
             // nullopt is still returned and the caller's has_value check runs as well.
             EXPECT_EQ(folder.message(), "LOCALAPPDATA tanımlı değil");
             return std::nullopt;
         }
         return fs::path(*folder);
     }},
    {"web view storage", platform::BaseFolder::data, fs::path("com.example.app") / "webview",
     [](const platform::Environment& environment) -> std::optional<fs::path> {
         // The identifier given here is also the first part of this row's below path, so the two
         // must change together.
         auto folder = web_view_data_dir(environment, "com.example.app");
         if (!folder) return std::nullopt;
         return *folder;
     }},
    {"start-at-log-on entry", platform::BaseFolder::config, "autostart",
     [](const platform::Environment& environment) { return first_config_place(environment, "autostart"); }},
    {"scheduled task units", platform::BaseFolder::config, fs::path("systemd") / "user",
     [](const platform::Environment& environment) { return first_config_place(environment, "systemd/user"); }},
};

// Runs each case against each member, so a place that reads the variables in its own way fails
// under its own name.
TEST(DataPlaces, EveryPlaceFollowsTheOneRule) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> variables;
        std::optional<fs::path> account_home;
        const char* data;    // nullptr: no place
        const char* config;
    };
    // In "HOME relative", both HOME=home and XDG_DATA_HOME=d are passed over and /account takes
    // their place, so the maintenance folder must be /account/.local/share/Velko Sim
    // Racing/Helmdeck/maintenance. Most rows give an account home as well as HOME, to show that an
    // absolute HOME wins over it.
    const Case cases[] = {
        {"XDG folders", {{"XDG_DATA_HOME", "/x/data"}, {"XDG_CONFIG_HOME", "/x/config"}, {"HOME", "/home/a"}}, "/account",
         "/x/data", "/x/config"},
        {"HOME", {{"HOME", "/home/a"}}, "/account", "/home/a/.local/share", "/home/a/.config"},
        {"relative XDG folders are ignored", {{"XDG_DATA_HOME", "data"}, {"XDG_CONFIG_HOME", "./config"}, {"HOME", "/home/a"}},
         "/account", "/home/a/.local/share", "/home/a/.config"},
        {"empty XDG folders are ignored", {{"XDG_DATA_HOME", ""}, {"XDG_CONFIG_HOME", ""}, {"HOME", "/home/a"}}, "/account",
         "/home/a/.local/share", "/home/a/.config"},
        {"HOME unset: the account's home", {}, "/account", "/account/.local/share", "/account/.config"},
        {"HOME relative: the account's home", {{"HOME", "home"}, {"XDG_DATA_HOME", "d"}}, "/account",
         "/account/.local/share", "/account/.config"},
        {"a relative local app-data folder is ignored", {{"LOCALAPPDATA", "Local"}, {"HOME", "/home/a"}}, "/account",
         "/home/a/.local/share", "/home/a/.config"},
        {"nothing names a home", {{"HOME", ""}}, std::nullopt, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // A new environment for each case, so that no variable of an earlier row is still set.
        platform::FakeEnvironment environment;
        for (const auto& [name, value] : c.variables) environment.set(name, value);
        environment.set_account_home(c.account_home);
        for (const Member& member : kMembers) {
            SCOPED_TRACE(std::string(c.name) + ", " + member.name);
            const char* base = member.base == platform::BaseFolder::data ? c.data : c.config;
            const auto place = member.place(environment);
            // Must come before the dereference below. A failed ASSERT ends the whole test, so
            // later members and cases do not run.
            ASSERT_EQ(place.has_value(), base != nullptr);
            if (base) {
                EXPECT_EQ(*place, fs::path(base) / member.below);
            }
        }
    }
}

}  // namespace
}  // namespace velko::shell
