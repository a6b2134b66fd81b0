#include "platform/fakes.h"
#include "support/temp_dir.h"
#include "webview/asset_scheme.h"
#include "webview/framework_operations.h"
#include "webview/grants.h"
#include "webview/page_trust.h"
#include "webview/painting.h"
#include "webview/single_instance.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

namespace velko::webview {
namespace {

TEST(AssetScheme, LookupAndFallbacks) {
    struct Case {
        const char* request;
        const char* served;
    };
    const Case cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/settings", "/index.html"},
        {"/assets/", "/index.html"},
        {"/about", "/about.html"},
        {"/guide", "/guide/index.html"},
        {"/guide/", "/guide/index.html"},
        {"/assets/second%2Ejs", "/assets/second.js"},
        {"assets/a.txt", "/assets/a.txt"},
        {"/public/a.txt", "/public/a.txt"},
        {"/assets/a.txt%", "/index.html"},
    };
    for (const Case& c : cases) {
        const PackedAsset* asset = resolve_asset(packed_page(), c.request);
        ASSERT_NE(asset, nullptr) << c.request;
        EXPECT_EQ(asset->key, c.served) << c.request;
    }
    const PackedPage no_index{packed_page().assets.subspan(1), {}};
    ASSERT_EQ(packed_page().assets[0].key, "/index.html");
    EXPECT_EQ(resolve_asset(no_index, "/nowhere"), nullptr);
    EXPECT_EQ(decode_asset(*resolve_asset(packed_page(), "/public/a.txt")).value(),
              decode_asset(*resolve_asset(packed_page(), "/assets/a.txt")).value());
    EXPECT_EQ(decode_asset(*resolve_asset(packed_page(), "/first.js")).value(), "abc");
}

TEST(AssetScheme, PolicyCarriesTheScriptHashes) {
    const std::vector<PolicyDirective> policy = {
        {"default-src", {"'self'"}}, {"script-src", {"'self'"}}, {"style-src", {"'self'", "'unsafe-inline'"}}};
    const std::string header = policy_header(policy, packed_page().script_hashes);
    EXPECT_EQ(header, "default-src 'self'; script-src 'self' " + std::string(packed_page().script_hashes[0]) + " " +
                          std::string(packed_page().script_hashes[1]) + "; style-src 'self' 'unsafe-inline'");
    const std::vector<PolicyDirective> without_self = {{"script-src", {"https://x"}}};
    const std::string_view hashes[] = {"'sha256-A'"};
    EXPECT_EQ(policy_header(without_self, hashes), "script-src 'self' https://x 'sha256-A'");
    EXPECT_EQ(content_type_for("/index.html"), "text/html; charset=utf-8");
    EXPECT_EQ(content_type_for("/assets/fonts/Manrope-Variable.ttf"), "font/ttf");
}

TEST(PageTrust, OnlyThePackedOriginReachesTheProgram) {
    struct Case {
        const char* address;
        bool trusted;
    };
    const Case cases[] = {
        {"velko://localhost/index.html", true},  {"velko://localhost/", true},
        {"velko://localhost.evil/index.html", false}, {"velko://evil.localhost/", false},
        {"velko://localhostx/", false},          {"velko://user@localhost/", false},
        {"velko://localhost:8080/", false},      {"http://localhost/index.html", false},
        {"https://localhost/", false},           {"about:blank", false},
        {"data:text/html,x", false},             {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_packed_page_address(c.address), c.trusted) << c.address;
}

TEST(PageTrust, UrlOpenerScope) {
    struct Case {
        const char* url;
        const char* opened;  // null: refused
    };
    const Case cases[] = {
        {"https://velkosimracing.com/destek", "https://velkosimracing.com/destek"},
        {"https://shop.velkosimracing.com/", "https://shop.velkosimracing.com/"},
        {"https://VELKOSIMRACING.com/a/../b", "https://velkosimracing.com/b"},
        {"http://velkosimracing.com/", nullptr},
        {"https://velkosimracing.com.evil.example/", nullptr},
        {"https://evilvelkosimracing.com/", nullptr},
        {"https://user@velkosimracing.com/", nullptr},
        {"https://velkosimracing.com:8443/", nullptr},
        {"file:///etc/passwd", nullptr},
        {"javascript:alert(1)", nullptr},
        {"/relative", nullptr},
    };
    for (const Case& c : cases) {
        auto result = checked_external_url(c.url, "velkosimracing.com");
        if (c.opened) {
            ASSERT_TRUE(result.ok()) << c.url;
            EXPECT_EQ(result.value(), c.opened);
        } else {
            EXPECT_FALSE(result.ok()) << c.url;
        }
    }
}

TEST(Grants, OnlyGrantedAndImplementedOperationsRun) {
    const char* allowed[] = {"plugin:window|start_dragging", "plugin:window|minimize", "plugin:opener|open_url",
                             "plugin:event|listen", "plugin:window|close"};
    const char* refused[] = {"plugin:window|set_title", "plugin:window|set_size", "plugin:window|set_position",
                             "plugin:process|restart", "plugin:process|exit", "plugin:updater|check",
                             "plugin:path|resolve", "plugin:tray|new", "plugin:window|minimize ",
                             "plugin:Window|minimize"};
    for (const char* op : allowed) EXPECT_NE(allowed_operation(op), nullptr) << op;
    for (const char* op : refused) EXPECT_EQ(allowed_operation(op), nullptr) << op;
    for (const FrameworkOperation& op : implemented_operations()) {
        EXPECT_TRUE(operation_granted(op.name)) << op.name << " is implemented but not granted";
        EXPECT_EQ(allowed_operation(op.name), &op) << op.name;
    }
}

TEST(Painting, OnTheProcessorOnlyWhenGlWouldRunThere) {
    struct Case {
        const char* name;
        std::vector<const char*> dri_entries;  // nullptr: no folder at all
        std::map<std::string, std::string> environment;
        bool processor;
    } cases[] = {
        {"no DRM folder", {nullptr}, {}, true},
        {"display nodes only", {"card0"}, {}, true},
        {"a render node", {"card0", "renderD128"}, {}, false},
        {"render node, software GL asked for", {"renderD128"}, {{"LIBGL_ALWAYS_SOFTWARE", "1"}}, true},
        {"render node, software GL turned off", {"renderD128"}, {{"LIBGL_ALWAYS_SOFTWARE", "0"}}, false},
        {"no GPU, the user chose GPU painting", {nullptr}, {{kProcessorPaintingVariable, "0"}}, false},
    };
    for (const Case& c : cases) {
        testing::TempDir temp;
        const auto dri = temp.path() / "dri";
        if (c.dri_entries.front()) {
            std::filesystem::create_directory(dri);
            for (const char* entry : c.dri_entries) std::ofstream(dri / entry).put('\n');
        }
        platform::FakeEnvironment environment;
        for (const auto& [name, value] : c.environment) environment.set(name, value);
        EXPECT_EQ(paint_on_processor(environment, dri), c.processor) << c.name;
        // The compositor's GL is on the processor whatever the painting choice.
        EXPECT_EQ(gl_on_processor(environment, dri), c.processor || environment.variable(kProcessorPaintingVariable))
            << c.name;
    }
}

TEST(SingleInstance, LaterStartHandsOverArgumentsAndFolder) {
    testing::TempDir temp;
    auto first = single_instance_acquire("com.example.test", {{"/bin/a"}, "/"}, temp.path());
    ASSERT_TRUE(first.ok()) << first.message();
    ASSERT_TRUE(first->primary);
    const Handoff later{{"/opt/velko-helmdeck", "--startup", "x y"}, "/home/ğ"};
    std::optional<Handoff> received;
    std::thread server([&] {
        for (int i = 0; i < 100 && !received; ++i) {
            received = first->primary->accept_one();
            if (!received) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    auto second = single_instance_acquire("com.example.test", later, temp.path());
    server.join();
    ASSERT_TRUE(second.ok()) << second.message();
    EXPECT_TRUE(second->handed_over);
    EXPECT_FALSE(second->primary);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->argv, later.argv);
    EXPECT_EQ(received->cwd, later.cwd);
}

// A running instance busy for longer than a later start waits for its answer (a loaded machine,
// a page still starting) still gets that start's arguments once, not once per retry.
TEST(SingleInstance, SlowInstanceReceivesTheHandOffOnce) {
    testing::TempDir temp;
    auto first = single_instance_acquire("com.example.test", {{"/bin/a"}, "/"}, temp.path());
    ASSERT_TRUE(first.ok()) << first.message();
    std::optional<Result<SingleInstanceOutcome>> second;
    std::thread later([&] { second = single_instance_acquire("com.example.test", {{"/bin/b"}, "/"}, temp.path()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // past the later start's wait for an answer
    std::vector<Handoff> received;
    std::atomic<bool> done{false};
    std::thread server([&] {
        while (!done) {
            pollfd p{first->primary->fd(), POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) {
                if (auto handoff = first->primary->accept_one()) received.push_back(*handoff);
            }
        }
    });
    later.join();
    done = true;
    server.join();
    while (auto handoff = first->primary->accept_one()) received.push_back(*handoff);
    ASSERT_TRUE(second && second->ok()) << (second ? second->message() : "no outcome");
    EXPECT_TRUE(second->value().handed_over);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].argv, std::vector<std::string>{"/bin/b"});
}

TEST(SingleInstance, StaleSocketIsReplaced) {
    testing::TempDir temp;
    // A socket file left by an instance that died: bound once, nobody listening, no lock held.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (temp.path() / "com.example.test.sock").string();
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    auto instance = single_instance_acquire("com.example.test", {{"/bin/a"}, "/"}, temp.path());
    ASSERT_TRUE(instance.ok()) << instance.message();
    EXPECT_TRUE(instance->primary);
    EXPECT_FALSE(instance->handed_over);
}

TEST(SingleInstance, GarbledHandoffsAreDropped) {
    const std::string good = handoff_encode({{"a", "b"}, "/c"});
    ASSERT_TRUE(handoff_decode(good));
    const std::string cases[] = {good.substr(0, good.size() - 1), good + "x", std::string("\xff\xff\xff\x7f", 4), ""};
    for (const std::string& bytes : cases) EXPECT_FALSE(handoff_decode(bytes)) << bytes.size();
}

}  // namespace
}  // namespace velko::webview
