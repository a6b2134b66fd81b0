// The maintenance agent of a test build, started as the scheduled task starts it, for one whole
// cycle against the local maker service and a desktop of the test's own (private session bus with a
// notification server, a URL handler that records): it stages the published release, shows the
// maker's announcement, opens its link when the toast is clicked and uploads the analytics the
// desktop program queued.
#include "core/json.h"
#include "core/rfc3339.h"
#include "core/sha256.h"
#include "maintenance/maintenance_state.h"
#include "services/content.h"
#include "services/endpoints.h"
#include "services/preferences.h"
#include "support/file_helpers.h"
#include "support/notification_server.h"
#include "test_build_programs.h"

#include <gmock/gmock.h>

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include <algorithm>
#include <functional>

namespace velko::agent {
namespace {

namespace fs = std::filesystem;
using testing::Reply;

constexpr const char* kContentPath = "/wp-json/velko-control/v1/content";
constexpr const char* kEventsPath = "/wp-json/velko-control/v1/events";
constexpr const char* kTelemetryPath = "/wp-json/velko-control/v1/telemetry";

std::string rfc3339_from_now(std::int64_t seconds) {
    return format_rfc3339(datetime_from_unix(testing::unix_now() + seconds));
}

// One announcement with a link, current on the real clock.
std::string content_document() {
    services::Campaign spring;
    spring.id = "spring-sale";
    spring.revision = 3;
    spring.enabled = true;
    spring.startsAt = rfc3339_from_now(-86400);
    spring.endsAt = rfc3339_from_now(86400);
    spring.rolloutPercent = 100;
    spring.channels = {"windows"};
    spring.category = "product_news";
    spring.actionUrl = "https://shop.velko.test/spring";
    spring.locales["tr"] = {"Bahar indirimi", "Tüm frenlerde %20", "İncele"};
    services::ContentResponse document;
    document.schemaVersion = "velko-content/v1";
    document.generatedAt = rfc3339_from_now(-60);
    document.expiresAt = rfc3339_from_now(3600);
    document.announcements = {spring};
    return json::to_compact(document);
}

// `status` inside `outer` of a program's JSON answer, or the whole answer when it has none.
std::string status_in(const std::string& answer, std::string_view outer) {
    auto value = json::parse_value(answer);
    const json::Value* inner = value ? value->find(outer) : nullptr;
    const json::Value* status = inner ? inner->find("status") : nullptr;
    return status && status->is_string() ? status->as_string() : answer;
}

class AgentCycleEndToEnd : public testing::TestBuildPrograms {
protected:
    AgentCycleEndToEnd() {
        publish_current();
        service.on(kContentPath, Reply::text(content_document()));
        service.on(kEventsPath, Reply::text("", 204));
        service.on(kTelemetryPath, Reply::text("", 204));
        fs::create_directories(home);
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
    }

    // As the user's systemd starts it: a clean environment with the desktop's session variables,
    // here all of them the test's own.
    std::vector<std::string> agent_environment() const {
        std::vector<std::string> environment = {
            "VELKO_TEST_MAKER_PORT=" + std::to_string(service.port()), "VELKO_TEST_MAKER_CA=" + service.ca_file().string(),
            "HOME=" + home.string(), "XDG_RUNTIME_DIR=" + runtime.string()};
        for (const auto& assignment : notifications.environment()) environment.push_back(assignment);
        for (const auto& assignment : urls.environment()) environment.push_back(assignment);
        return environment;
    }
    platform::ProcessOutput run_agent(const std::vector<std::string>& arguments) {
        return run(VELKO_TEST_AGENT, arguments, "", agent_environment());
    }
    // Started and left running (its output in files of the test's folder); the test ends it.
    pid_t start_agent(const std::vector<std::string>& arguments) {
        std::vector<std::string> words = {"env", "-i", "PATH=/usr/bin:/bin"};
        for (auto& assignment : program_environment(agent_environment())) words.push_back(std::move(assignment));
        words.push_back(VELKO_TEST_AGENT);
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, (dir.path() / "agent.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, (dir.path() / "agent.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, "/usr/bin/env", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(spawned, 0);
        return spawned == 0 ? pid : -1;
    }

    std::vector<fs::path> queue_files() const {
        std::vector<fs::path> files;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(real_folder() / "analytics-queue", error))
            files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        return files;
    }

    std::vector<testing::RecordedRequest> requests_to(std::string_view path) const {
        std::vector<testing::RecordedRequest> matching;
        for (const auto& request : service.requests())
            if (request.path == path) matching.push_back(request);
        return matching;
    }

    fs::path home = dir.path() / "home";
    fs::path runtime = dir.path() / "runtime";
    testing::RecordingUrlHandler urls;
    testing::NotificationServer notifications;
};

TEST_F(AgentCycleEndToEnd, OneCycleStagesShowsOpensAndUploads) {
    ASSERT_TRUE(notifications.running()) << "a private session bus needs dbus-daemon";
    notifications.invoke({{"default"}});  // the user clicks the toast, which then closes

    // The desktop program queues two events through its commands.
    auto recorded = run(VELKO_TEST_DISPATCH, dispatch_arguments(),
                        R"({"command":"product_analytics_event_record","args":{"request":{"eventType":"app_opened"}}})"
                        "\n"
                        R"({"command":"product_analytics_event_record","args":{"request":{"eventType":"curve_changed","curveProfile":"linear"}}})"
                        "\n");
    ASSERT_EQ(recorded.standard_output, "{\"ok\":true}\n{\"ok\":true}\n") << recorded.standard_error;
    std::vector<std::string> queued;
    for (const auto& file : queue_files()) queued.push_back(testing::read_file(file));
    ASSERT_EQ(queued.size(), 2u);

    auto cycle = run_agent({"--check-once"});
    EXPECT_EQ(cycle.exit_code, 0) << cycle.standard_error;

    // The release is staged: the verified installer on disk and recorded in the state.
    auto state = maintenance::load_maintenance_state(real_folder(), context.platform);
    ASSERT_TRUE(state) << state.message();
    EXPECT_EQ(state->lastResult, "staged-ready-to-apply");
    ASSERT_TRUE(state->readyUpdate);
    EXPECT_EQ(state->readyUpdate->version, "1.2.26");
    EXPECT_EQ(testing::read_file(state->readyUpdate->installerPath), artifact);
    EXPECT_EQ(fs::path(state->readyUpdate->installerPath).parent_path(), real_folder() / "staging");

    // The announcement reached the desktop once, and is recorded as shown.
    const auto received = notifications.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].summary, "Bahar indirimi");
    EXPECT_EQ(received[0].body, "Tüm frenlerde %20");
    EXPECT_THAT(received[0].actions, ::testing::ElementsAre("default", "Bahar indirimi", "action", "İncele"));
    EXPECT_EQ(state->shownNotifications, (std::map<std::string, std::uint32_t>{{"spring-sale", 3}}));
    EXPECT_EQ(state->lastNotificationResult, "notifications-shown");
    std::vector<std::string> events;
    for (const auto& request : requests_to(kEventsPath)) events.push_back(json::parse_value(request.body)->find("eventType")->as_string());
    EXPECT_EQ(events, (std::vector<std::string>{"eligible", "delivered"}));

    // The click opened the announcement's tracked link with the system's handler.
    const auto click = services::campaign_click_url_build(state->rolloutSeed, "spring-sale", 3, "windows",
                                                          services::MakerSite::for_host(testing::MakerService::kDomain));
    ASSERT_TRUE(click) << click.message();
    EXPECT_EQ(urls.opened(1), std::vector<std::string>{*click});

    // The queue went up in one batch holding the queued events, and is empty now.
    const auto uploads = requests_to(kTelemetryPath);
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].method, "POST");
    auto batch = json::parse_value(uploads[0].body);
    ASSERT_TRUE(batch) << uploads[0].body;
    std::vector<std::string> sent;
    for (const auto& event : batch->find("events")->as_array()) sent.push_back(json::to_compact(event));
    std::vector<std::string> expected;
    for (const auto& file : queued) expected.push_back(json::to_compact(*json::parse_value(file)));
    EXPECT_EQ(sent, expected);
    EXPECT_TRUE(queue_files().empty());

    // The next cycle finds nothing new: no second toast, no second upload, and the staged release is
    // staged again from its verified file, not downloaded again.
    auto next = run_agent({"--check-once"});
    EXPECT_EQ(next.exit_code, 0) << next.standard_error;
    EXPECT_EQ(notifications.received().size(), 1u);
    EXPECT_EQ(requests_to(kTelemetryPath).size(), 1u);
    EXPECT_EQ(artifact_requests(), 1);
    auto after = maintenance::load_maintenance_state(real_folder(), context.platform);
    ASSERT_TRUE(after) << after.message();
    ASSERT_TRUE(after->readyUpdate);
    EXPECT_EQ(after->readyUpdate->releaseId, state->readyUpdate->releaseId);
    EXPECT_EQ(testing::read_file(after->readyUpdate->installerPath), artifact);
    EXPECT_EQ(after->shownNotifications, state->shownNotifications);
}

// Both paths that stage a release, the desktop program's update check and the agent's cycle, leave
// in staging only the files of the release they recorded last, whatever was staged before.
TEST_F(AgentCycleEndToEnd, EachPathThatStagesKeepsOnlyTheLastReleasesFiles) {
    auto quiet = services::maintenance_preferences_default();
    quiet.updateNotifications = quiet.errorNotifications = quiet.campaignNotifications = quiet.surveyNotifications =
        quiet.productAnalytics = false;
    struct Path {
        const char* what;
        std::function<std::string()> stage;  // the appUpdate status it reports
    };
    const Path paths[] = {
        {"desktop update check",
         [&] {
             auto check = run(VELKO_TEST_DISPATCH, dispatch_arguments(), "{\"command\":\"app_update_check\"}\n");
             return status_in(check.standard_output, "ok") + check.standard_error;
         }},
        {"agent cycle",
         [&] {
             auto cycle = run_agent({"--check-once"});
             return status_in(cycle.standard_output, "appUpdate") + cycle.standard_error;
         }},
    };
    for (const auto& path : paths) {
        fs::remove_all(real_folder());
        ASSERT_TRUE(services::maintenance_preferences_save(real_folder().string(), quiet)) << path.what;
        for (int n = 1; n <= 3; ++n) {
            const std::string id = publish_current_in_series(n);
            EXPECT_EQ(path.stage(), "staged-ready-to-apply") << path.what << " " << n;
            EXPECT_EQ(testing::folder_entries(real_folder() / "staging"),
                      (std::vector<std::string>{id + ".installer.exe", id + ".ready"}))
                << path.what << " " << n;
            auto state = maintenance::load_maintenance_state(real_folder(), context.platform);
            ASSERT_TRUE(state && state->readyUpdate) << path.what << " " << n;
            EXPECT_EQ(state->readyUpdate->releaseId, id) << path.what << " " << n;
            EXPECT_EQ(testing::read_file(state->readyUpdate->installerPath), artifact) << path.what << " " << n;
        }
    }
}

// In --background the toasts of a cycle are served during the wait for the next one: a click opens
// its link while the agent sleeps.
TEST_F(AgentCycleEndToEnd, InTheBackgroundAClickIsServedDuringTheWait) {
    ASSERT_TRUE(notifications.running()) << "a private session bus needs dbus-daemon";
    notifications.invoke({{"action"}});  // the user presses the toast's button
    const pid_t agent = start_agent({"--background"});
    ASSERT_GT(agent, 0);
    const auto opened = urls.opened(1);
    const bool alive = ::waitpid(agent, nullptr, WNOHANG) == 0;
    ::kill(agent, SIGTERM);
    ::waitpid(agent, nullptr, 0);

    ASSERT_EQ(notifications.received().size(), 1u) << testing::read_file(dir.path() / "agent.err");
    auto state = maintenance::load_maintenance_state(real_folder(), context.platform);
    ASSERT_TRUE(state) << state.message();
    const auto click = services::campaign_click_url_build(state->rolloutSeed, "spring-sale", 3, "windows",
                                                          services::MakerSite::for_host(testing::MakerService::kDomain));
    ASSERT_TRUE(click) << click.message();
    EXPECT_EQ(opened, std::vector<std::string>{*click});
    EXPECT_TRUE(alive) << "the background agent ended: " << testing::read_file(dir.path() / "agent.err");
    EXPECT_EQ(state->lastResult, "staged-ready-to-apply");
}

// Another user on the machine does all it can against this user's maintenance mutex and keeps it up:
// binds the abstract socket names an abstract-name lock of this user would use (anyone may bind
// one) and tries the lock itself. Neither the desktop program's check nor the agent's cycle stops.
TEST_F(AgentCycleEndToEnd, AnotherUsersSquatStopsNeitherTheDesktopsCheckNorTheCycle) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    ASSERT_TRUE(notifications.running()) << "a private session bus needs dbus-daemon";
    const uid_t ours = ::geteuid();
    uid_t other = 40000;
    while (::getpwuid(other) != nullptr) ++other;
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t squatter = ::fork();
    ASSERT_GE(squatter, 0);
    if (squatter == 0) {
        ::close(release[1]);
        char answer = 'S';
        if (::setresgid(other, other, other) != 0 || ::setresuid(other, other, other) != 0) answer = 'E';
        for (const std::string& space : {dir.path().string(), std::string("system")}) {
            const std::string key = space + '\0' + std::string(maintenance::kAgentMutexName);
            const std::string name = "velko-mutex-" + std::to_string(ours) + "-" + sha256_hex(key);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path + 1, name.data(), name.size());
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address),
                       static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())) != 0 ||
                ::listen(fd, 4) != 0)
                answer = 'B';
        }
        static platform::MutexAttempt kept;
        kept = platform::named_mutexes_in(dir.path())->try_acquire(maintenance::kAgentMutexName);
        if (std::holds_alternative<std::unique_ptr<platform::MutexHold>>(kept)) answer = 'H';
        (void)!::write(ready[1], &answer, 1);
        char go;
        (void)!::read(release[0], &go, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char answer = '?';
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(answer, 'S') << "E: no other user, B: no abstract name bound, H: it took our mutex";

    auto check = run(VELKO_TEST_DISPATCH, dispatch_arguments(), "{\"command\":\"app_update_check\"}\n");
    EXPECT_EQ(check.standard_output,
              "{\"ok\":{\"checked\":true,\"updateStaged\":true,\"version\":\"1.2.26\",\"status\":\"staged-ready-to-apply\"}}\n")
        << check.standard_error;
    notifications.invoke({{"default"}});  // the toast is clicked and closes, so the agent need not wait
    auto cycle = run_agent({"--check-once"});
    EXPECT_EQ(cycle.exit_code, 0) << cycle.standard_error;
    ::close(release[1]);
    ::waitpid(squatter, nullptr, 0);
    auto state = maintenance::load_maintenance_state(real_folder(), context.platform);
    ASSERT_TRUE(state) << state.message();
    EXPECT_EQ(state->lastResult, "staged-ready-to-apply");
    EXPECT_EQ(state->lastNotificationResult, "notifications-shown");
}

}  // namespace
}  // namespace velko::agent
