// cron starts the agent without DBUS_SESSION_BUS_ADDRESS: the logged-on user's bus is then found in
// that user's runtime folder, and only a socket of the user's own is taken.
#include "agent/session_bus.h"
#include "agent/toast.h"

#include "support/platform_fakes.h"
#include "support/file_helpers.h"
#include "support/notification_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace velko::agent {
namespace {

namespace fs = std::filesystem;

// Binding creates the socket file, and closing the descriptor leaves it in place. Nothing listens
// on it, so a lookup that expects an address from such a file has to judge it by its kind and
// owner, as a connection would be refused. A failed ASSERT here only returns from this helper; the
// calling test runs on.
void make_socket(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed struct and the limit of one byte less than the field keep the path
    // NUL-terminated, so a path has to be shorter than sun_path to arrive whole.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
    ::close(fd);  // the socket file stays
}

TEST(SessionBus, TheUsersOwnBusSocketIsTakenWhenNoAddressIsSet) {
    enum class Placed { socket, file, link_to_socket, nothing };
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> variables;
        // What lies at "bus" in the runtime folder before the lookup.
        Placed placed;
        bool asked_for_another_user;
        std::optional<std::string> address;  // after "unix:path=<root>/"; {uid} is the user's id
    };
    // The space and the percent sign need escaping in a D-Bus address: "run dir%/bus" has to come
    // out as "run%20dir%25/bus", with the slash kept.
    const std::string kSpecial = "run dir%";  // named by XDG_RUNTIME_DIR below
    const std::vector<Case> cases = {
        {"per-uid folder", {}, Placed::socket, false, "{uid}/bus"},
        {"XDG_RUNTIME_DIR, escaped", {{"XDG_RUNTIME_DIR", kSpecial}}, Placed::socket, false, "run%20dir%25/bus"},
        {"empty address counts as unset", {{"DBUS_SESSION_BUS_ADDRESS", ""}}, Placed::socket, false, "{uid}/bus"},
        {"address set", {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/elsewhere"}}, Placed::socket, false, std::nullopt},
        {"no bus", {}, Placed::nothing, false, std::nullopt},
        {"a plain file", {}, Placed::file, false, std::nullopt},
        {"a link to the socket", {}, Placed::link_to_socket, false, std::nullopt},
        {"another user's socket", {}, Placed::socket, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir root;
        // Every file is made by the running user, so asking for the next id stands in for a
        // foreign owner. Run as 1000, the case looks in <root>/1001 and finds a socket owned by
        // 1000, which must not be taken.
        const unsigned uid = ::geteuid() + (c.asked_for_another_user ? 1 : 0);
        platform::FakeEnvironment environment;
        // XDG_RUNTIME_DIR is given in the table relative to the root, because each case has a
        // temporary root of its own that is known only here.
        for (const auto& [name, value] : c.variables)
            environment.set(name, name == "XDG_RUNTIME_DIR" ? (root.path() / value).string() : value);
        const fs::path folder = environment.non_empty("XDG_RUNTIME_DIR") ? root.path() / kSpecial
                                                                         : root.path() / std::to_string(uid);
        fs::create_directories(folder);
        // create_directories applies the umask, so the mode is set outright to access for the
        // owner alone.
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);  // as the session makes it
        switch (c.placed) {
            case Placed::socket: make_socket(folder / "bus"); break;
            case Placed::file: testing::write_file(folder / "bus", ""); break;
            case Placed::link_to_socket:
                // The real socket is the user's own and lies outside the runtime folder, so the
                // link itself is the only ground for refusing it.
                make_socket(root.path() / "real-bus");
                fs::create_symlink(root.path() / "real-bus", folder / "bus");
                break;
            case Placed::nothing: break;
        }
        const auto address = derived_session_bus_address(environment, uid, root.path());
        // No address is also the right answer when one is already set: the socket is there in that
        // case, yet nothing is to be derived.
        if (!c.address) {
            EXPECT_EQ(address, std::nullopt);
            continue;
        }
        std::string expected = *c.address;
        // Five is the length of "{uid}": for user 1000, "{uid}/bus" becomes "1000/bus".
        if (const auto at = expected.find("{uid}"); at != std::string::npos) expected.replace(at, 5, std::to_string(uid));
        EXPECT_EQ(address, "unix:path=" + root.path().string() + "/" + expected);
    }
}

// As under cron: neither the address nor the runtime folder is named, and no display to start a bus
// for; the toast reaches the notification server on the user's own bus.
TEST(SessionBus, UnderCronAToastReachesTheLoggedOnUsersBus) {
    testing::TempDir root;
    const fs::path folder = root.path() / std::to_string(::geteuid());
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    // The bus listens at the very path the lookup builds from the root and the user's id.
    testing::NotificationServer server(folder / "bus");
    ASSERT_TRUE(server.running()) << "a private session bus needs dbus-daemon";
    testing::ScopedVariable address("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    testing::ScopedVariable runtime("XDG_RUNTIME_DIR", std::nullopt);
    testing::ScopedVariable display("DISPLAY", std::nullopt);

    // This has to come before the toast, since libnotify finds its bus through the process
    // environment. The test sees its effect only in the toast arriving below.
    adopt_user_session_bus(platform::system_environment(), ::geteuid(), root.path());
    services::Campaign campaign;
    campaign.id = "spring-sale";
    auto shown = show_campaign_toast({&libnotify_toast_system(), toast_app_id()}, campaign, {"Bahar", "İndirim", "Aç"},
                                     std::nullopt);
    EXPECT_TRUE(shown) << shown.message();
    EXPECT_EQ(server.received().size(), 1u);
    libnotify_toast_system().serve_shown(std::chrono::milliseconds(0));
}

}  // namespace
}  // namespace velko::agent
