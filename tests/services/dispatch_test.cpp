// The commands through velko-dispatch, the real dispatcher and bodies, with LOCALAPPDATA pointing
// at a fresh folder. Only commands that need no network: the harness talks to the real one. Where
// the agent meets them on the same folder, its cycle runs as a process too, against the local
// maker service.
#include "services/analytics_record.h"
#include "services/endpoints.h"
#include "services/identity.h"
#include "services/preferences.h"
#include "services/product_events.h"

#include "files.h"
#include "support/maker_service.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace velko::services {
namespace {

namespace fs = std::filesystem;
using test_files::read_file;
using test_files::write_file;

// Each test gets its own folder. State passes from one run to the next only through the files in
// it, since each run starts a new process.
class Dispatch : public ::testing::Test {
protected:
    testing::TempDir dir;
    // Where the dispatch process keeps its files when LOCALAPPDATA is dir; it has to match the
    // path the program builds, or the checks would look at an empty place.
    fs::path folder = dir.path() / "Velko Sim Racing" / "Helmdeck" / "maintenance";

    // One output line per input line.
    std::vector<std::string> run(const std::vector<std::string>& lines) {
        // The input and output names are fixed, so calls to run must follow one another; tests
        // with processes side by side use start_dispatch with files of their own.
        std::string input;
        for (const auto& line : lines) input += line + "\n";
        write_file(dir.path() / "in.jsonl", input);
        std::string command = "env LOCALAPPDATA='" + dir.path().string() + "' '" VELKO_DISPATCH_PATH "' < '" +
                              (dir.path() / "in.jsonl").string() + "' > '" + (dir.path() / "out.jsonl").string() + "'";
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. The single quotes keep blanks in the paths from splitting the command.
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        std::vector<std::string> out;
        std::string text = read_file(dir.path() / "out.jsonl");
        // For "a\nb\n" this gives a and b: the last newline adds no empty line. A last line
        // without a newline is kept too, since substr cuts an overlong count at the end of the
        // text.
        for (std::size_t start = 0; start < text.size();) {
            std::size_t end = text.find('\n', start);
            out.push_back(text.substr(start, end - start));
            start = end == std::string::npos ? text.size() : end + 1;
        }
        return out;
    }
};

TEST_F(Dispatch, PreferencesAndAnalytics) {
    // The second line has blanks around the product code, the third a key the request does not
    // know.
    auto out = run({
        R"({"command":"maintenance_preferences_get"})",
        R"({"command":"product_analytics_event_record","args":{"request":{"eventType":"app_opened","productCode":" KVRD2C7 "}}})",
        R"({"command":"product_analytics_event_record","args":{"request":{"eventType":"app_opened","extra":1}}})",
    });
    // Fatal, because the lines below index into the answers.
    ASSERT_EQ(out.size(), 3u);
    // Nothing has been saved yet, so these are the defaults.
    EXPECT_EQ(out[0],
              R"({"ok":{"schemaVersion":"velko-maintenance-preferences/v1","language":"tr","deviceNotifications":true,)"
              R"("updateNotifications":true,"errorNotifications":true,"campaignNotifications":true,)"
              R"("surveyNotifications":true,"productAnalytics":true}})");
    EXPECT_EQ(out[1], R"({"ok":true})");
    EXPECT_EQ(out[2].rfind(R"({"error":)", 0), 0u) << out[2];
    EXPECT_FALSE(fs::exists(folder / "preferences.json")) << "a get never writes";

    // One file and not two: the refused third line must leave nothing in the queue.
    auto queued = analytics_queue_list(folder.string());
    ASSERT_TRUE(queued && queued->size() == 1);
    auto event = read_product_event(read_file(queued->front()));
    ASSERT_TRUE(event) << event.message();
    // Validated with the event's own time, so the current time is not passed in.
    EXPECT_TRUE(product_event_validate(*event, event->occurredAtUnix));
    // The blanks around the code are gone in the stored event.
    EXPECT_EQ(event->productCode, "KVRD2C7");
    EXPECT_TRUE(event->deviceKey.has_value());

    // A second process on the same folder turns analytics off and then tries to record an event.
    out = run({
        R"({"command":"maintenance_preferences_set","args":{"preferences":{"schemaVersion":"velko-maintenance-preferences/v1",)"
        R"("language":"de","deviceNotifications":true,"updateNotifications":true,"errorNotifications":false,)"
        R"("campaignNotifications":true,"surveyNotifications":true,"productAnalytics":false}}})",
        R"({"command":"product_analytics_event_record","args":{"request":{"eventType":"app_opened"}}})",
    });
    ASSERT_EQ(out.size(), 2u);
    EXPECT_NE(out[0].find(R"("language":"de")"), std::string::npos) << out[0];
    // With analytics off, recording answers false; it is not an error.
    EXPECT_EQ(out[1], R"({"ok":false})");
    // Empty covers two things: the event queued by the first run was removed, and the new one was
    // not added.
    EXPECT_TRUE(analytics_queue_list(folder.string())->empty());
}

TEST_F(Dispatch, IdentityAndClickLink) {
    auto out = run({
        R"({"command":"notification_installation_id_get"})",
        R"({"command":"notification_click_url_get","args":{"campaignId":"spring-sale","revision":3,"channel":"in_app"}})",
        R"({"command":"notification_click_url_get","args":{"campaignId":"spring-sale","revision":0,"channel":"in_app"}})",
    });
    ASSERT_EQ(out.size(), 3u);
    // The expected answers are derived from the seed on disk after the run, so they show that the
    // commands used the identity they stored.
    auto seed = installation_seed_peek(folder.string());
    ASSERT_TRUE(seed && fs::exists(folder / "state.json"));
    EXPECT_EQ(out[0], R"({"ok":")" + installation_test_id_derive(*seed) + R"("})");
    // The search text ends with the closing quote and brace of the answer, so channel must be the
    // last parameter of the link.
    EXPECT_NE(out[1].find("/wp-json/velko-control/v1/click?campaignId=spring-sale&revision=3&installKey=" +
                          campaign_install_key_derive(*seed, "spring-sale", 3) + "&channel=in_app\"}"),
              std::string::npos)
        << out[1];
    // Revision 0 is refused, while 3 in the line before gives a link.
    EXPECT_EQ(out[2], R"({"error":"bildirim tıklama alanları geçersiz"})");
}

// Arguments null, left out or empty are the same call, as the page's bridge delivers them; only a
// value of another kind counts as raw bytes.
TEST_F(Dispatch, NullArgumentsAreNoArguments) {
    auto out = run({
        R"({"command":"notification_click_url_get","args":null})",
        R"({"command":"notification_click_url_get"})",
        R"({"command":"notification_click_url_get","args":{}})",
        R"({"command":"notification_click_url_get","args":"campaignId"})",
        R"({"command":"notification_installation_id_get","args":null})",
    });
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[0], R"({"error":"invalid args `campaignId` for command `notification_click_url_get`: missing required key campaignId"})");
    // Leaving args out and passing an empty object must give the very error that null gives, as if
    // all three were an empty object.
    EXPECT_EQ(out[1], out[0]);
    EXPECT_EQ(out[2], out[0]);
    // A string names the same key but gives another reason, so the two situations can be told
    // apart.
    EXPECT_EQ(out[3], R"({"error":"invalid args `campaignId` for command `notification_click_url_get`: the arguments are raw bytes, not a JSON object"})");
    // A command that needs no arguments accepts null as well.
    EXPECT_TRUE(out[4].starts_with(R"({"ok":")")) << out[4];
}

// Started at once with `input` on standard input and standard output into `output`; posix_spawn,
// so a maker service thread may start one too.
pid_t start_process(const std::vector<std::string>& arguments, const std::vector<std::string>& extra_environment,
                    const fs::path& input, const fs::path& output) {
    // The caller's entries come first, and an inherited one is added only if its name is not among
    // them, so the child sees one value for each name given here.
    std::vector<std::string> environment = extra_environment;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        const bool replaced = std::any_of(extra_environment.begin(), extra_environment.end(), [&](const std::string& x) {
            // The equals sign is part of the comparison, so a name that is only the beginning of
            // another does not replace it.
            return entry.substr(0, entry.find('=') + 1) == x.substr(0, x.find('=') + 1);
        });
        if (!replaced) environment.emplace_back(entry);
    }
    // argv and envp hold pointers into args and environment. Neither vector may grow or change
    // after data() is taken, and both must live until posix_spawn returns.
    std::vector<char*> argv, envp;
    // Copied because posix_spawn takes pointers to writable characters and the parameter is const.
    std::vector<std::string> args = arguments;
    for (auto& a : args) argv.push_back(a.data());
    // Both arrays have to end in a null pointer; that is how their length is known.
    argv.push_back(nullptr);
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The two files are opened in the child, so the descriptors of the test process stay as they
    // are. Standard error is not redirected and goes where the test's own goes.
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    // argv[0] is taken as a path, without a search through PATH. A failure comes back as the
    // return value, not in errno, and the caller then gets -1.
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// A velko-dispatch process of its own, reading `input` and writing `output`.
pid_t start_dispatch(const fs::path& local_app_data, const fs::path& input, const fs::path& output) {
    return start_process({VELKO_DISPATCH_PATH}, {"LOCALAPPDATA=" + local_app_data.string()}, input, output);
}

bool exited_cleanly(pid_t pid) {
    int status = 0;
    // Waits as long as the process runs and reaps it, so it can be asked once for each process.
    // Death by a signal does not count as clean.
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// Gives a whole preferences record in which only the language and productAnalytics vary. The
// language goes in unescaped; the tests use it to tell which process wrote a record.
std::string preferences_set_line(std::string_view language, bool analytics = true) {
    return R"({"command":"maintenance_preferences_set","args":{"preferences":{"schemaVersion":"velko-maintenance-preferences/v1",)"
           R"("language":")" + std::string(language) +
           R"(","deviceNotifications":true,"updateNotifications":true,"errorNotifications":false,)"
           R"("campaignNotifications":true,"surveyNotifications":true,"productAnalytics":)" +
           (analytics ? "true" : "false") + "}}}";
}

TEST_F(Dispatch, TwoProcessesSavingPreferencesWhileAThirdReads) {
    // Enough saves for the two writers to overlap each other and the reader for a good while.
    constexpr int kSaves = 3000;
    const char* languages[2] = {"de", "fr"};
    pid_t writers[2];
    for (int w = 0; w < 2; ++w) {
        std::string input;
        for (int i = 0; i < kSaves; ++i) input += preferences_set_line(languages[w]) + "\n";
        // Both inputs are complete before either process starts, so the writers begin close
        // together.
        write_file(dir.path() / ("in" + std::to_string(w)), input);
    }
    for (int w = 0; w < 2; ++w)
        writers[w] = start_dispatch(dir.path(), dir.path() / ("in" + std::to_string(w)),
                                    dir.path() / ("out" + std::to_string(w)));

    // The reader: every file it sees is one whole record of one writer, for as long as they run.
    const fs::path target = folder / "preferences.json";
    int reads = 0, torn = 0;
    std::string torn_example;
    // Counts the living writers afresh on each pass. The pass that finds none still reads the
    // file, so the final state is checked as well.
    for (int running = 2; running > 0;) {
        running = 0;
        for (pid_t pid : writers) {
            // Cleared first, because with WNOHANG waitid also returns 0 when nothing has ended; an
            // si_pid still at 0 then means the process is running.
            siginfo_t info{};
            // Looks without reaping, so exited_cleanly below still gets the status.
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0)
                ++running;
        }
        // Until the first save is finished there is no file, and that is not a torn read.
        if (!fs::exists(target)) continue;
        const std::string seen = read_file(target);
        ++reads;
        auto record = maintenance_preferences_read_file(seen);
        // Half a record would fail to parse; a record in another language, such as the default tr,
        // came from neither writer.
        if (!record || (record->language != "de" && record->language != "fr")) {
            ++torn;
            torn_example = seen;
        }
    }
    // The loop above left both processes unreaped, so their exit status is still there to collect.
    for (pid_t pid : writers) EXPECT_TRUE(exited_cleanly(pid));
    EXPECT_GT(reads, 0);
    EXPECT_EQ(torn, 0) << torn_example;
    for (int w = 0; w < 2; ++w) {
        auto answers = lines_of(read_file(dir.path() / ("out" + std::to_string(w))));
        ASSERT_EQ(answers.size(), static_cast<std::size_t>(kSaves));
        // A save that meets the other writer must still succeed: none of the 6000 answers may be
        // an error. Counting keeps a bad run from printing thousands of failures.
        int refused = 0;
        for (const auto& answer : answers) refused += answer.rfind(R"({"ok":)", 0) == 0 ? 0 : 1;
        EXPECT_EQ(refused, 0) << answers.front();
    }

    // A part a crashed writer left an hour ago goes with the next save; no part of a save stays.
    const fs::path stale = folder / "preferences.json.4242-beef-0.part";
    write_file(stale, "{\"schemaVersion\":");
    // Set after writing, since the write itself stamps the file with the current time.
    fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(2));
    ASSERT_EQ(run({preferences_set_line("it")}).front().rfind(R"({"ok":)", 0), 0u);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    // Lists the whole folder, so it catches both the old part and any part the two writers left
    // behind.
    EXPECT_EQ(names, (std::vector<std::string>{"preferences.json"}));
}

// Processes started together on a fresh installation all answer one identity, the one on disk.
TEST_F(Dispatch, ConcurrentFirstUseAgreesOnOneIdentity) {
    write_file(dir.path() / "id.jsonl", R"({"command":"notification_installation_id_get"})" "\n");
    // Whether the processes collide is a matter of timing, so each number of processes gets 15
    // rounds.
    for (int processes : {2, 3}) {
        for (int round = 0; round < 15; ++round) {
            // Without this only the first round would create an identity; later ones would just
            // read it.
            fs::remove_all(folder);
            std::vector<pid_t> started;
            for (int p = 0; p < processes; ++p)
                started.push_back(start_dispatch(dir.path(), dir.path() / "id.jsonl",
                                                 dir.path() / ("id" + std::to_string(p))));
            // All have to end before the seed is read, as one still running could yet write it.
            for (pid_t pid : started) ASSERT_TRUE(exited_cleanly(pid));
            auto seed = installation_seed_peek(folder.string());
            ASSERT_TRUE(seed && fs::exists(folder / "state.json"));
            const std::string expected = R"({"ok":")" + installation_test_id_derive(*seed) + R"("})";
            // A process that answered with a seed of its own, which another then overwrote, would
            // differ from the identity on disk here.
            for (int p = 0; p < processes; ++p)
                EXPECT_EQ(read_file(dir.path() / ("id" + std::to_string(p))), expected + "\n")
                    << processes << " processes, round " << round << ", process " << p;
        }
    }
}


#ifdef VELKO_AGENT_CYCLE_CHILD
// The desktop's identity command and the agent's cycle on a fresh installation: the seed each one
// used, in the desktop's answer and in the agent's request, is the one on disk afterwards. Started
// together, and with the desktop asking while the agent waits for its content, after its load and
// before its save.
TEST_F(Dispatch, DesktopIdentityAndAgentCycleUseTheSeedOnDisk) {
    velko::testing::MakerService service;
    // Atomic because the handler below reads and sets these while the test runs on its own thread.
    std::atomic<bool> desktop_during_content{false};
    std::atomic<bool> desktop_answered{false};
    write_file(dir.path() / "id.jsonl", R"({"command":"notification_installation_id_get"})" "\n");
    write_file(dir.path() / "none", "");
    const fs::path desktop_out = dir.path() / "desktop.out";
    // In the second mode the handler holds the reply back until the desktop process has ended. The
    // agent is then certainly in the middle of its cycle while the identity is asked for.
    service.on(std::string(kContentPath), [&](const velko::testing::RecordedRequest&) {
        if (desktop_during_content)
            desktop_answered = exited_cleanly(start_dispatch(dir.path(), dir.path() / "id.jsonl", desktop_out));
        return velko::testing::Reply::text(
            R"({"announcements":[],"generatedAt":"g","expiresAt":"e","schemaVersion":"velko-content/v1"})");
    });
    // The release endpoint is not served: the app-update step fails and saves nothing.
    for (bool during_content : {false, true}) {
        desktop_during_content = during_content;
        for (int round = 0; round < 15; ++round) {
            const std::string what = std::string(during_content ? "during content" : "together") + ", round " +
                                     std::to_string(round);
            // The folder goes so that the identity is new, and the old answer and requests go so
            // that a round cannot pass on what the one before left.
            fs::remove_all(folder);
            fs::remove(desktop_out);
            service.clear_requests();
            desktop_answered = false;
            // The agent gets the maintenance folder itself as an argument, not through
            // LOCALAPPDATA, together with the port and certificate file of the local service.
            const pid_t agent = start_process({VELKO_AGENT_CYCLE_CHILD, folder.string(), std::to_string(service.port()),
                                               service.ca_file().string()},
                                              {}, dir.path() / "none", dir.path() / "agent.out");
            // In the first mode the desktop starts straight after the agent and the two run side
            // by side; in the second the handler starts it.
            if (!during_content)
                desktop_answered = exited_cleanly(start_dispatch(dir.path(), dir.path() / "id.jsonl", desktop_out));
            // Waited for before desktop_answered is looked at, because in the second mode that
            // flag is set while the agent waits for its content.
            ASSERT_TRUE(exited_cleanly(agent)) << what << ": " << read_file(dir.path() / "agent.out");
            // In the second mode this also fails if the agent did not ask for content at all,
            // since the handler would not have run.
            ASSERT_TRUE(desktop_answered) << what;

            auto seed = installation_seed_peek(folder.string());
            ASSERT_TRUE(seed && fs::exists(folder / "state.json")) << what;
            const std::string id = installation_test_id_derive(*seed);
            EXPECT_EQ(read_file(desktop_out), R"({"ok":")" + id + "\"}\n") << what;
            std::vector<std::string> asked;
            for (const auto& request : service.requests())
                if (request.path == kContentPath) asked.push_back(request.query);
            // Comparing the whole list demands one content request, carrying the id of the seed on
            // disk.
            EXPECT_EQ(asked, std::vector<std::string>{"installId=" + id}) << what;
        }
    }
}

// Ended with status 0 within `limit`; a process still running then is killed and counts as hung.
bool exited_cleanly_within(pid_t pid, std::chrono::seconds limit) {
    // A steady clock, so a change of the system time neither shortens nor stretches the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        // With WNOHANG the answer is 0 while the process runs; the loop then sleeps 20
        // milliseconds and asks again.
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        // Looked at before the deadline, so a process that has just ended still counts by its
        // status even if the time is up.
        if (ended == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (ended < 0 || std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // The process has been killed and reaped by now, so a hung one does not run on beside the
    // tests that follow.
    return false;
}

// Entries of the queue that are not event files (a FIFO, a folder, a link to nothing) neither stop
// nor hang the cycle: the events queued beside them are still sent and removed.
TEST_F(Dispatch, AgentCycleSendsTheEventsBesideOddQueueEntries) {
    velko::testing::MakerService service;
    service.on("/wp-json/velko-control/v1/telemetry", velko::testing::Reply::text("", 204));
    ProductAnalyticsCommandRequest request;
    request.eventType = "usage_summary";
    for (std::uint32_t seconds : {60u, 120u}) {
        request.activeSeconds = seconds;
        auto added = product_event_enqueue(folder.string(), std::string(64, 'a'), "1.2.25", request);
        // Two conditions: the call must not fail, and it must answer true, meaning the event was
        // queued.
        ASSERT_TRUE(added && *added) << added.message();
    }
    auto queued = analytics_queue_list(folder.string());
    // Listed before the odd entries are made, so queued names just the two real events.
    ASSERT_TRUE(queued && queued->size() == 2);
    const fs::path queue = fs::path(queued->front()).parent_path();
    // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody
    // does here, so a cycle that simply opened it would hang. The odd names end in .json as event
    // files do, so the name alone does not give them away.
    ASSERT_EQ(::mkfifo((queue / "0-pipe.json").c_str(), 0644), 0);
    // The folder is not empty, so removing it as if it were a file would fail.
    fs::create_directories(queue / "5-folder.json" / "inside");
    // The target is not created, so the link shows up in a listing but cannot be opened.
    fs::create_symlink(queue / "missing", queue / "9-link.json");
    write_file(dir.path() / "none", "");

    const pid_t agent = start_process({VELKO_AGENT_CYCLE_CHILD, folder.string(), std::to_string(service.port()),
                                       service.ca_file().string()},
                                      {}, dir.path() / "none", dir.path() / "agent.out");
    // A hang turns into a failed test after two minutes and does not block the whole run.
    ASSERT_TRUE(exited_cleanly_within(agent, std::chrono::seconds(120))) << read_file(dir.path() / "agent.out");

    std::vector<std::string> bodies;
    for (const auto& sent : service.requests())
        if (sent.path == "/wp-json/velko-control/v1/telemetry") bodies.push_back(sent.body);
    // Both events travel in one request.
    ASSERT_EQ(bodies.size(), 1u);
    for (const auto& path : *queued) {
        EXPECT_FALSE(fs::exists(path)) << path;
        // The file name without .json is the event's id, so the queued paths are enough to find
        // each event in the body.
        const std::string id = fs::path(path).stem().string();
        EXPECT_NE(bodies[0].find(R"("eventId":")" + id + '"'), std::string::npos) << id << " not in " << bodies[0];
    }
    // The folder and what is in it must be left alone when the sent events are removed.
    EXPECT_TRUE(fs::exists(queue / "5-folder.json" / "inside"));
}
#endif

#ifdef VELKO_FOLDER_READ_FAULT
// A read of the queue folder that fails once in the middle of the listing: the listing goes on
// past it, and the whole queue is sent.
TEST_F(Dispatch, AgentCycleSendsTheWholeQueuePastAFailedFolderRead) {
    velko::testing::MakerService service;
    service.on("/wp-json/velko-control/v1/telemetry", velko::testing::Reply::text("", 204));
    ProductAnalyticsCommandRequest request;
    request.eventType = "usage_summary";
    // Three events, so that entries remain to be listed after the read that fails.
    for (std::uint32_t seconds : {60u, 120u, 180u}) {
        request.activeSeconds = seconds;
        auto added = product_event_enqueue(folder.string(), std::string(64, 'a'), "1.2.25", request);
        ASSERT_TRUE(added && *added) << added.message();
    }
    auto queued = analytics_queue_list(folder.string());
    ASSERT_TRUE(queued && queued->size() == 3);
    write_file(dir.path() / "none", "");

    // canonical needs an existing path; the events queued above have already created the folder.
    const std::string queue = fs::canonical(folder / kAnalyticsQueueFolder).string();
    // The variables are set for the agent process only, so the library is not loaded into the
    // test, whose own listings stay undisturbed.
    const pid_t agent = start_process(
        {VELKO_AGENT_CYCLE_CHILD, folder.string(), std::to_string(service.port()), service.ca_file().string()},
        {"LD_PRELOAD=" VELKO_FOLDER_READ_FAULT, "VELKO_FOLDER_FAULT_DIR=" + queue, "VELKO_FOLDER_FAULT_AFTER=1"},
        dir.path() / "none", dir.path() / "agent.out");
    ASSERT_TRUE(exited_cleanly_within(agent, std::chrono::seconds(120))) << read_file(dir.path() / "agent.out");

    std::vector<std::string> bodies;
    for (const auto& sent : service.requests())
        if (sent.path == "/wp-json/velko-control/v1/telemetry") bodies.push_back(sent.body);
    // One request that holds all three ids: a listing cut short at the fault would leave some of
    // them out.
    ASSERT_EQ(bodies.size(), 1u) << read_file(dir.path() / "agent.out");
    for (const auto& path : *queued) {
        const std::string id = fs::path(path).stem().string();
        EXPECT_NE(bodies[0].find(R"("eventId":")" + id + '"'), std::string::npos) << id << " not in " << bodies[0];
    }
    // The events after the failed read must be removed as well as sent.
    EXPECT_TRUE(analytics_queue_list(folder.string())->empty());
}

// Each listing of the folder meets one failed read: the part files a save of the preferences or
// turning analytics off removes are removed all the same.
TEST_F(Dispatch, PartFilesGoPastAFailedFolderRead) {
    struct Case {
        const char* what;
        fs::path folder;
        std::string target;  // the parts are this file's
        bool stale;
        bool analytics;
    } cases[] = {
        {"analytics off removes the queue's parts", folder / kAnalyticsQueueFolder, "e.json", false, false},
        {"a save removes its file's stale parts", folder, "preferences.json", true, true},
    };
    for (const auto& c : cases) {
        // In the second case c.folder is folder itself, so everything is removed before anything
        // is created.
        fs::remove_all(folder);
        fs::create_directories(c.folder);
        std::vector<fs::path> parts;
        for (int i = 0; i < 3; ++i) {
            // Gives names such as e.json.4000-beef-0.part: the target's name, then a part suffix.
            parts.push_back(c.folder / (c.target + "." + std::to_string(4000 + i) + "-beef-0.part"));
            write_file(parts.back(), "{");
            // Two hours back, as in the test with two writers; only the case about stale parts
            // needs it.
            if (c.stale) fs::last_write_time(parts.back(), fs::file_time_type::clock::now() - std::chrono::hours(2));
        }
        write_file(dir.path() / "set.jsonl", preferences_set_line("de", c.analytics) + "\n");
        // Here the library goes into the dispatch process, since it is the save that lists the
        // folder.
        const pid_t pid = start_process({VELKO_DISPATCH_PATH},
                                        {"LOCALAPPDATA=" + dir.path().string(), "LD_PRELOAD=" VELKO_FOLDER_READ_FAULT,
                                         "VELKO_FOLDER_FAULT_DIR=" + fs::canonical(c.folder).string(),
                                         "VELKO_FOLDER_FAULT_AFTER=1"},
                                        dir.path() / "set.jsonl", dir.path() / "set.out");
        ASSERT_TRUE(exited_cleanly_within(pid, std::chrono::seconds(120))) << c.what;
        // The failed read must not turn the save into an error either.
        EXPECT_EQ(read_file(dir.path() / "set.out").rfind(R"({"ok":)", 0), 0u)
            << c.what << ": " << read_file(dir.path() / "set.out");
        // All three parts are checked, so one skipped because of the failed read would show.
        for (const auto& part : parts) EXPECT_FALSE(fs::exists(part)) << c.what << ": " << part;
    }
}
#endif

}  // namespace
}  // namespace velko::services
