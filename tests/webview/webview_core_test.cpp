/*
 * Table-driven checks of the decisions made around a web view come first: the asset answering a
 * request, the addresses that count as the packed page, the links and operations let through, and
 * whether painting avoids compositing. The rest runs the single-instance hand-off over real Unix
 * sockets, with threads, temporary folders and one forked child. Those tests mostly go through
 * Running, which takes the place as first start; arguments from later starts reach its locked list
 * after serve() has been called, and taken() copies them out. A later start waits for an answer,
 * so serve() has to come before it on the same thread.
 */
#include "core/json.h"
#include "support/platform_fakes.h"
#include "support/temp_dir.h"
#include "webview/asset_scheme.h"
#include "webview/framework_operations.h"
#include "webview/grants.h"
#include "webview/page_trust.h"
#include "webview/painting.h"
#include "webview/single_instance.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace velko::webview {
namespace {

// Each row pairs a raw request with the key it must resolve to. "/about" finds "/about.html",
// "/guide" finds the index inside its folder, and "%2E" is decoded to a dot before the lookup. A
// path that matches nothing, or ends in a broken escape such as "a.txt%", falls back to
// "/index.html" instead of failing.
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
    // Dropping the first asset removes the fallback itself, which the next assertion confirms by
    // checking that entry's key. With no index left, an unknown path has to give null, so callers
    // must be ready for a null asset.
    const PackedPage no_index{packed_page().assets.subspan(1), {}};
    ASSERT_EQ(packed_page().assets[0].key, "/index.html");
    EXPECT_EQ(resolve_asset(no_index, "/nowhere"), nullptr);
    // Two different keys must decode to the same content, so the comparison is on decoded bytes
    // and not on the entries.
    EXPECT_EQ(decode_asset(*resolve_asset(packed_page(), "/public/a.txt")).value(),
              decode_asset(*resolve_asset(packed_page(), "/assets/a.txt")).value());
    EXPECT_EQ(decode_asset(*resolve_asset(packed_page(), "/first.js")).value(), "abc");
}

// The hashes go after the sources already listed in script-src, in the order given, and leave the
// other directives untouched. Directives are joined by "; " and sources by a single space.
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

// The scheme and the whole host must match. The refused rows cover a host that merely starts or
// ends with the right name, a user part, a port, the right host under another scheme, and the
// empty address.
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

// The page decides from the same table which links it shows (ui/test/frame/frame-rules.test.js).
TEST(PageTrust, UrlOpenerScope) {
    std::ifstream in(std::string(VELKO_FIXTURES_DIR) + "/external-url-cases.json");
    // An ifstream does not throw when the file is missing; the iterators then yield an empty
    // string.
    auto table = json::parse_value(std::string((std::istreambuf_iterator<char>(in)), {}));
    ASSERT_TRUE(table.ok()) << table.message();
    const std::string host = table->find("host")->as_string();
    const auto& cases = table->find("cases")->as_array();
    // Without this an empty table would let the loop below pass without checking anything.
    ASSERT_FALSE(cases.empty());
    for (const json::Value& c : cases) {
        // A row is a pair: the address asked for, then the exact address to open, or null where it
        // must be refused. The second may differ in spelling from the first, so the result is
        // compared with it and not with the input.
        const std::string url = c.as_array().at(0).as_string();
        const json::Value& opened = c.as_array().at(1);
        auto result = checked_external_url(url, host);
        if (opened.is_null()) {
            // The streamed message is evaluated only when the expectation fails, that is when the
            // result is ok, so value() is not reached on a refused address.
            EXPECT_FALSE(result.ok()) << url << " opened as " << result.value();
        } else {
            ASSERT_TRUE(result.ok()) << url;
            EXPECT_EQ(result.value(), opened.as_string()) << url;
        }
    }
}

TEST(Grants, OnlyGrantedAndImplementedOperationsRun) {
    const char* allowed[] = {"plugin:window|start_dragging", "plugin:window|minimize", "plugin:opener|open_url",
                             "plugin:event|listen", "plugin:window|close"};
    // The last two entries differ from an allowed name by a trailing space and a capital letter:
    // names are matched exactly, without trimming or case folding.
    const char* refused[] = {"plugin:window|set_title", "plugin:window|set_size", "plugin:window|set_position",
                             "plugin:process|restart", "plugin:process|exit", "plugin:updater|check",
                             "plugin:path|resolve", "plugin:tray|new", "plugin:window|minimize ",
                             "plugin:Window|minimize"};
    for (const char* op : allowed) EXPECT_NE(allowed_operation(op), nullptr) << op;
    for (const char* op : refused) EXPECT_EQ(allowed_operation(op), nullptr) << op;
    // The opposite direction: an operation added to the implemented table without a grant fails
    // here. The lookup must return the table's own entry, since addresses are compared; iterating
    // by reference keeps &op pointing at that entry and not at a copy.
    for (const FrameworkOperation& op : implemented_operations()) {
        EXPECT_TRUE(operation_granted(op.name)) << op.name << " is implemented but not granted";
        EXPECT_EQ(allowed_operation(op.name), &op) << op.name;
    }
}

TEST(Painting, WithoutCompositingWhereGlRunsOnTheProcessorOrIsMissing) {
    // The rows come in near pairs to pin what decides. "LLVM" in a name is not enough: the Radeon
    // string contains it and still leaves the choice to WebKit, while "llvmpipe" does not. For the
    // driver "zink" the renderer decides, and a missing renderer counts as software. A compositing
    // variable set by the user outweighs both, in either direction.
    struct Case {
        const char* name;
        std::optional<std::string> driver;    // none: no GL at all
        std::optional<std::string> renderer;  // none: no context could be made
        std::map<std::string, std::string> environment;
        Compositing expected;
    } cases[] = {
        {"llvmpipe, as GL reports it", "llvmpipe (LLVM 15.0.6, 256 bits)", {}, {}, Compositing::never},
        {"softpipe", "softpipe", {}, {}, Compositing::never},
        {"Mesa's processor driver", "swrast", {}, {}, Compositing::never},
        {"the same on a display device", "kms_swrast", {}, {}, Compositing::never},
        {"the older software rasterizer", "Software Rasterizer", {}, {}, Compositing::never},
        {"a GPU composited through llvmpipe", "zink (llvmpipe (LLVM 15.0.6, 256 bits))", {}, {}, Compositing::never},
        {"no GL at all", std::nullopt, {}, {}, Compositing::never},
        {"an Intel driver", "iris", {}, {}, Compositing::webkit_choice},
        {"a Radeon, built with LLVM too", "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)", {}, {},
         Compositing::webkit_choice},
        {"another vendor's EGL", "NVIDIA", {}, {}, Compositing::webkit_choice},
        {"zink on lavapipe", "zink", "zink (llvmpipe (LLVM 15.0.6, 256 bits))", {}, Compositing::never},
        {"zink on lavapipe, as later versions say it", "zink", "zink Vulkan 1.3(llvmpipe (LLVM 15.0.7, 256 bits))", {},
         Compositing::never},
        {"zink on SwiftShader", "zink", "zink Vulkan 1.3(SwiftShader Device (Subzero) (MESA_SWIFTSHADER))", {},
         Compositing::never},
        {"zink that cannot make a context", "zink", std::nullopt, {}, Compositing::never},
        {"zink on a GPU", "zink", "zink Vulkan 1.3(AMD Radeon RX 6600 (RADV NAVI23))", {}, Compositing::webkit_choice},
        {"zink on a GPU, built with LLVM too", "zink", "zink (AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49))", {},
         Compositing::webkit_choice},
        {"software GL, the user forced compositing", "swrast", {}, {{"WEBKIT_FORCE_COMPOSITING_MODE", "1"}},
         Compositing::webkit_choice},
        {"a GPU, the user turned compositing off", "iris", {}, {{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}},
         Compositing::webkit_choice},
    };
    for (const Case& c : cases) {
        // A new environment for each row keeps a variable set by one case from leaking into the
        // next.
        platform::FakeEnvironment environment;
        for (const auto& [name, value] : c.environment) environment.set(name, value);
        int drivers = 0, renderers = 0;
        // The comma operator counts the call and then returns the row's value, so the test sees
        // both the answer and how often it was asked for.
        const DisplayGl gl{[&] { return ++drivers, c.driver; }, [&] { return ++renderers, c.renderer; }};
        EXPECT_EQ(choose_compositing(environment, gl), c.expected) << c.name;
        // Where the user chose, the display's GL is not started at all; the renderer, which costs
        // more, only for the driver whose name does not tell.
        const bool asked = c.environment.empty();
        EXPECT_EQ(drivers, asked ? 1 : 0) << c.name;
        // Worked counts, driver then renderer: "iris" gives 1 and 0, "zink" gives 1 and 1, and
        // "swrast" with a user variable gives 0 and 0. An empty driver compares unequal to "zink",
        // so the row without GL also expects no renderer call.
        EXPECT_EQ(renderers, asked && c.driver == "zink" ? 1 : 0) << c.name;
    }
}

// A running instance in a test folder of its own, collecting what its reader passes on.
struct Running {
    // ASSERT macros return from the function and cannot be used in a constructor, so a failure is
    // only recorded here and instance stays null. Tests must therefore assert instance before
    // using it. It is also null if the place was already held and the start was handed over.
    explicit Running(const std::filesystem::path& folder) : place{folder, "com.example.test"} {
        auto acquired = single_instance_acquire(place, {{"/bin/a"}, "/"});
        EXPECT_TRUE(acquired.ok()) << acquired.message();
        if (acquired.ok()) instance = std::move(acquired->primary);
    }
    void serve() {
        // The callback captures this, so the object must stay in place while the instance serves.
        // It takes the mutex because the test thread reads the same list through taken().
        instance->serve([this](Handoff handoff) {
            std::lock_guard lock(mutex);
            received.push_back(std::move(handoff));
        });
    }
    // Returns a copy made under the lock, so a test can examine it while further hand-offs arrive.
    std::vector<Handoff> taken() {
        std::lock_guard lock(mutex);
        return received;
    }
    InstancePlace place;
    std::unique_ptr<SingleInstance> instance;
    std::mutex mutex;
    std::vector<Handoff> received;
};

// The caller owns the returned descriptor and must close it. The path with its terminator has to
// fit in sun_path, since strcpy does not check the length. A failed connect is recorded as a test
// failure, but the descriptor is still returned.
int connect_to(const std::filesystem::path& socket_path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket_path.c_str());
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    return fd;
}

// Whether the running instance ended the connection within `wait`: dropped it, or answered it.
bool ended_within(int fd, std::chrono::milliseconds wait) {
    // The end time is fixed once, so bytes that keep arriving do not extend the wait.
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        // The remaining time is clamped at zero because poll takes a negative timeout as "wait
        // forever". Its 0 on timeout means the peer still holds the connection.
        if (::poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 0))) <= 0) return false;
        char byte;
        // A received byte only sends the loop round again; 0 (closed) or an error such as a reset
        // counts as ended. An answer of one byte followed by a close takes two passes: the first
        // reads the byte, the second sees the end.
        if (::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0) return true;
    }
}

TEST(SingleInstance, LaterStartHandsOverArgumentsAndFolder) {
    testing::TempDir temp;
    Running first(temp.path());
    ASSERT_TRUE(first.instance);
    first.serve();
    // A space inside an argument and a non-ASCII folder must arrive unchanged, with the argument
    // boundaries kept.
    const Handoff later{{"/opt/velko-helmdeck", "--startup", "x y"}, "/home/ğ"};
    auto second = single_instance_acquire(first.place, later);
    ASSERT_TRUE(second.ok()) << second.message();
    EXPECT_TRUE(second->handed_over);
    EXPECT_FALSE(second->primary);
    // Read straight after the later start returns, without waiting: the hand-off must already have
    // been passed on by the time that start is told it succeeded.
    const auto received = first.taken();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].argv, later.argv);
    EXPECT_EQ(received[0].cwd, later.cwd);
}

// A running instance that starts reading later than a later start waits for its answer (a loaded
// machine, a page still starting) still gets that start's arguments once, not once per retry.
TEST(SingleInstance, SlowInstanceReceivesTheHandOffOnce) {
    testing::TempDir temp;
    Running first(temp.path());
    ASSERT_TRUE(first.instance);
    // Written by the other thread and read only after join(), which is what makes the unguarded
    // access valid.
    std::optional<Result<SingleInstanceOutcome>> second;
    std::thread later([&] { second = single_instance_acquire(first.place, {{"/bin/b"}, "/"}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // past the later start's wait for an answer
    first.serve();
    later.join();
    ASSERT_TRUE(second && second->ok()) << (second ? second->message() : "no outcome");
    EXPECT_TRUE(second->value().handed_over);
    const auto received = first.taken();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].argv, std::vector<std::string>{"/bin/b"});
}

// Peers that connect and stall, send too much or send garbage are dropped within the deadline, each
// on its own clock, and hold back neither one another nor a real later start.
TEST(SingleInstance, StallingPeersHoldBackNoOne) {
    testing::TempDir temp;
    Running first(temp.path());
    ASSERT_TRUE(first.instance);
    first.serve();
    // The same hand-off without peers, timed beside the one with them: the machine's own pace.
    const auto bare_started = std::chrono::steady_clock::now();
    // This hand-off is delivered too, so it takes the first place in the received list and the
    // real later start comes second.
    auto bare = single_instance_acquire(first.place, {{"/bin/bare"}, "/"});
    const auto bare_took = std::chrono::steady_clock::now() - bare_started;
    ASSERT_TRUE(bare.ok() && bare->handed_over) << bare.message();
    const auto path = first.instance->socket_path();
    std::vector<int> silent;
    for (int i = 0; i < 10; ++i) silent.push_back(connect_to(path));
    const int trickling = connect_to(path);
    std::atomic<bool> stop{false};
    // One byte every 100 ms keeps this peer active, so a deadline restarted by each byte would not
    // expire. MSG_NOSIGNAL turns the write after the drop into an error; otherwise SIGPIPE would
    // end the whole test process.
    std::thread trickle([&] {
        while (!stop && ::send(trickling, "x", 1, MSG_NOSIGNAL) == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    });
    const int oversized = connect_to(path);
    // The sends block while the socket buffer is full, so this thread ends only when a send fails.
    // That is how the drop of the oversized peer is checked, at the join further down.
    std::thread flood([&] {
        const std::string chunk(64 * 1024, '\0');
        while (::send(oversized, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
        }
    });
    // Four bytes that are no hand-off, then the writing side is shut, so the reader sees a
    // finished message and not a slow one.
    const int garbled = connect_to(path);
    ASSERT_EQ(::send(garbled, "junk", 4, MSG_NOSIGNAL), 4);
    ::shutdown(garbled, SHUT_WR);

    const auto started = std::chrono::steady_clock::now();
    auto second = single_instance_acquire(first.place, {{"/bin/b"}, "/"});
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(second.ok()) << second.message();
    EXPECT_TRUE(second->handed_over);
    // Generous over the bare hand-off: one stalled peer used to hold it two seconds.
    EXPECT_LT(took, bare_took + std::chrono::seconds(1));

    const auto generous = kHandoffDeadline * 4;
    // Each call gets the full allowance again, so waiting on one descriptor does not use up the
    // time of the next.
    for (int fd : silent) EXPECT_TRUE(ended_within(fd, generous));
    EXPECT_TRUE(ended_within(trickling, generous));
    EXPECT_TRUE(ended_within(garbled, generous));
    stop = true;
    trickle.join();
    flood.join();  // ends once the instance drops it
    const auto received = first.taken();
    // Exactly the bare hand-off and the real one: none of the stalling peers may have produced an
    // entry.
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].argv, std::vector<std::string>{"/bin/b"});
    // Closed after both threads are joined; earlier, a descriptor number could be reused while a
    // thread was still sending on it.
    for (int fd : silent) ::close(fd);
    for (int fd : {trickling, oversized, garbled}) ::close(fd);
}

TEST(SingleInstance, StaleSocketIsReplaced) {
    testing::TempDir temp;
    std::filesystem::path path;
    {
        // The inner scope ends the first instance before its path is reused. bind() below fails if
        // the file still exists, so its success also shows that a normal end removes the socket
        // file.
        Running first(temp.path());
        ASSERT_TRUE(first.instance);
        path = first.instance->socket_path();
    }
    // A socket file left by an instance that died: bound once, nobody listening, no lock held.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    // The identifier must be the one Running uses, or the new start would look at other names and
    // not meet the leftover socket.
    auto instance = single_instance_acquire({temp.path(), "com.example.test"}, {{"/bin/a"}, "/"});
    ASSERT_TRUE(instance.ok()) << instance.message();
    EXPECT_TRUE(instance->primary);
    EXPECT_FALSE(instance->handed_over);
}

// Without a runtime folder the names are in a folder no other user can write: names another user
// planted in the shared temporary folder (which its sticky bit keeps us from removing) stop nothing,
// and neither does a runtime folder set to such a shared folder.
TEST(SingleInstance, NamesPlantedByAnotherUserDoNotStopTheStart) {
    testing::TempDir temp;
    const auto shared = temp.path() / "tmp";
    const auto home = temp.path() / "home";
    std::filesystem::create_directories(shared);
    std::filesystem::create_directories(home);
    // Set explicitly because the mode given by create_directories is subject to the umask. With
    // the sticky bit, a file can be removed only by its owner, the folder's owner or a privileged
    // user.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string identifier = "com.example.test";
    const uid_t other = ::getuid() + 4242;
    const std::string old_name = identifier + "-" + std::to_string(::getuid());
    // Plants both spellings, with and without the user's number; for user 1000 these are
    // "com.example.test-1000" and "com.example.test".
    for (const std::string& name : {old_name, identifier}) {
        std::ofstream(shared / (name + ".lock")) << "";
        std::filesystem::create_symlink("/nowhere", shared / (name + ".sock"));
        for (const char* suffix : {".lock", ".sock"}) {
            // lchown changes the link itself; chown would follow it to "/nowhere" and fail. Giving
            // a file to another user needs privilege, so without it the test stops here.
            ASSERT_EQ(::lchown((shared / (name + suffix)).c_str(), other, other), 0) << std::strerror(errno);
        }
    }

    // The empty round leaves XDG_RUNTIME_DIR unset, the other points it at the shared folder. Both
    // must settle on the same folder under home, and the second round finds it already created by
    // the first.
    for (const char* runtime : {"", "shared"}) {
        SCOPED_TRACE(runtime);
        // HOME points at the shared folder on purpose: the expected place is under the home passed
        // as an argument, so the variable must not steer it.
        platform::FakeEnvironment environment{{"TMPDIR", shared.string()}, {"HOME", shared.string()}};
        if (*runtime) environment.set("XDG_RUNTIME_DIR", shared.string());
        auto place = single_instance_place(identifier, environment, home);
        ASSERT_TRUE(place.ok()) << place.message();
        EXPECT_EQ(place->folder, home / ".cache" / "velko-helmdeck");
        auto first = single_instance_acquire(place.value(), {{"/bin/a"}, "/"});
        ASSERT_TRUE(first.ok()) << first.message();
        ASSERT_TRUE(first->primary);
        first->primary->serve([](Handoff) {});
        auto second = single_instance_acquire(place.value(), {{"/bin/b"}, "/"});
        ASSERT_TRUE(second.ok()) << second.message();
        EXPECT_TRUE(second->handed_over);
        struct stat folder {};
        ASSERT_EQ(::stat(place->folder.c_str(), &folder), 0);
        EXPECT_EQ(folder.st_uid, ::getuid());
        // Masks the group and other bits: 0700 leaves 0 and passes, 0750 leaves 050 and fails.
        EXPECT_EQ(folder.st_mode & 077, 0u) << place->folder;
    }
}

// The names live in the user's own folder whatever its path's length and the host's: a 42-character
// cloud host name and a home far longer than a socket address holds, first and later start both.
TEST(SingleInstance, StartsWhateverTheLengthOfHomeAndHostName) {
    testing::TempDir temp;
    // One component of 120 characters already exceeds the 108 bytes of sun_path on Linux, yet
    // stays below the usual 255-byte limit for a file name.
    const auto home = temp.path() / std::string(120, 'h') / "user";
    std::filesystem::create_directories(home);
    // A child process keeps the changed host name away from the test process. The child reports
    // through exit codes, and _exit skips destructors, so it does not remove the temporary folder
    // the parent still owns.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        constexpr std::string_view kHost = "ip-172-31-22-33.eu-west-1.compute.internal";
        // The new namespace must come first; sethostname without it would rename the machine. Both
        // calls need privilege, and 77 tells the parent to skip, not to fail.
        if (::unshare(CLONE_NEWUTS) != 0 || ::sethostname(kHost.data(), kHost.size()) != 0) ::_exit(77);
        platform::FakeEnvironment environment;  // as under su, sudo -i or ssh: no runtime folder
        auto place = single_instance_place("com.example.test", environment, home);
        if (!place) ::_exit(1);
        auto first = single_instance_acquire(*place, {{"/bin/a"}, "/"});
        if (!first || !first->primary) ::_exit(2);
        first->primary->serve([](Handoff) {});
        auto second = single_instance_acquire(*place, {{"/bin/b"}, "/"});
        ::_exit(second && second->handed_over ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // False when a signal ended the child, so a crash is not mistaken for one of the exit codes.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "needs a namespace of its own for another host name";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no place, 2: no first start, 3: no hand-off";
}

TEST(SingleInstance, GarbledHandoffsAreDropped) {
    const std::string good = handoff_encode({{"a", "b"}, "/c"});
    // The unchanged bytes must decode first; otherwise the refusals below would prove nothing.
    ASSERT_TRUE(handoff_decode(good));
    // One byte short, one byte too many, four bytes that are no hand-off, and nothing at all:
    // decoding must use up its input exactly.
    const std::string cases[] = {good.substr(0, good.size() - 1), good + "x", std::string("\xff\xff\xff\x7f", 4), ""};
    for (const std::string& bytes : cases) EXPECT_FALSE(handoff_decode(bytes)) << bytes.size();
}

}  // namespace
}  // namespace velko::webview
