/*
 * Exercises run_analytics_step end to end: events are written as files into a queue folder under a
 * temporary directory, one step runs, and the report, the requests the local service recorded and
 * the files left on disk are compared. The fixture shares one fake clock, one service and one
 * context among its helpers, and a test bends one of these before calling run(). Each run is one
 * upload cycle, so tests that need several cycles call it repeatedly and rely on what the previous
 * one left in the queue.
 */
#include "agent/analytics_upload.h"

#include "core/json.h"
#include "support/platform_fakes.h"
#include "services/preferences.h"
#include "support/file_helpers.h"
#include "support/maker_service.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace velko::agent {
namespace {

namespace fs = std::filesystem;
using testing::MakerService;
using testing::Reply;

const std::string kPath = "/wp-json/velko-control/v1/telemetry";
constexpr std::int64_t kNow = 1'770'000'000;
// The limit below which the clock counts as never set, 180 days before kNow. SetUp hands it to the
// step as clock_set_from_unix.
constexpr std::int64_t kBuiltAt = kNow - 180 * 86400;

// Zero padding to 64 digits makes name order equal number order: 9 ends in 09 and 10 in 0a, so 10
// sorts after 9. The buffer holds the 64 digits and the terminating null.
std::string hex64(int n) {
    char text[65];
    std::snprintf(text, sizeof text, "%064x", n);
    return text;
}

// The record depends on n alone, so a test can build it again later and compare bytes with what
// was sent. It is dated 30 seconds before kNow, which keeps it clear of the rules for events ahead
// of the clock.
services::ProductEvent event_number(int n) {
    services::ProductEvent e;
    e.schemaVersion = "velko-product-event/v1";
    e.eventId = hex64(n);
    e.installKey = std::string(64, 'a');
    e.eventType = "app_opened";
    e.occurredAtUnix = kNow - 30;
    e.appVersion = "1.2.25";
    return e;
}

// Trailing white space keeps the record readable at any size.
std::string padded(std::string bytes, std::size_t size) {
    // A size below the current length would cut the record short, so callers pass a larger one.
    bytes.resize(size, ' ');
    return bytes;
}

// Fixture for one maintenance folder. The queue folder does not exist until the first enqueue, and
// the preferences file only exists in tests that write it, so the plain state is analytics on with
// nothing queued.
class AnalyticsStep : public ::testing::Test {
protected:
    MakerService service;
    testing::TempDir dir;
    platform::FakeClock clock;
    AnalyticsContext context;
    const SemVer version = parse_semver("1.2.25").value();

    void SetUp() override {
        clock.set_unix_seconds(kNow);
        context.clock_set_from_unix = kBuiltAt;
        context.network = service.network();
        context.site = services::MakerSite::for_host(MakerService::kDomain);
        // The context points at the fixture's clock, so a later set_unix_seconds takes effect in
        // the next run without rebuilding the context.
        context.clock = &clock;
        // The default answer is success. Tests that need another one register kPath again, which
        // replaces this reply.
        service.on(kPath, Reply::text("", 204));
    }

    fs::path queue() const { return dir.path() / "analytics-queue"; }
    fs::path queued(int n) const { return queue() / (hex64(n) + ".json"); }

    // Takes raw bytes so that broken content can be queued under a proper name. A number already
    // queued is replaced, and the bad-file cases count on that: the total number of files stays
    // the same.
    void enqueue(int n, const std::string& bytes) {
        fs::create_directories(queue());
        testing::write_file(queued(n), bytes);
    }
    void enqueue_events(int first, int count) {
        for (int n = first; n < first + count; ++n) enqueue(n, services::write_product_event(event_number(n)));
    }
    std::size_t files_left() const {
        // Before the first enqueue there is no folder to list, which counts as zero files.
        return fs::exists(queue()) ? testing::folder_entries(queue()).size() : 0;
    }

    Result<AnalyticsReport> run() { return run_analytics_step(context, dir.path(), version); }
    // Every call runs a whole step, with its effects on the queue. A success comes back as a text
    // that matches none of the expected messages.
    std::string failure() {
        auto report = run();
        return report ? "no failure" : report.message();
    }
};

// Keeps the order of the body, so front() and back() show which names opened and closed a batch.
// The body must be JSON with an events array; this is not checked here.
std::vector<std::string> sent_ids(const std::string& body) {
    auto batch = json::parse_value(body);
    std::vector<std::string> ids;
    for (const auto& event : batch->find("events")->as_array()) ids.push_back(event.find("eventId")->as_string());
    return ids;
}

TEST_F(AnalyticsStep, DrainsALongQueueFiftyPerCycleInNameOrder) {
    enqueue_events(0, 120);
    // The positions in a report are: analytics on, files still queued, events sent, status and,
    // where given, bad files removed. With 120 files and 50 per cycle the queue falls to 70, 20
    // and 0, and a fourth cycle finds nothing.
    const AnalyticsReport expected[] = {
        {true, 70, 50, "sent"}, {true, 20, 50, "sent"}, {true, 0, 20, "sent"}, {true, 0, 0, "queue-empty"}};
    for (const auto& want : expected) {
        auto report = run();
        ASSERT_TRUE(report) << report.message();
        EXPECT_EQ(*report, want);
    }
    auto requests = service.requests();
    // Four cycles but three requests: an empty queue contacts nobody.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(sent_ids(requests[0].body).front(), hex64(0));
    EXPECT_EQ(sent_ids(requests[0].body).back(), hex64(49));
    EXPECT_EQ(sent_ids(requests[2].body).size(), 20u);
    EXPECT_EQ(sent_ids(requests[2].body).back(), hex64(119));
    EXPECT_EQ(files_left(), 0u);
}

TEST_F(AnalyticsStep, BatchRequestWritesEventsAnew) {
    // A queued file that leaves the optional fields out, padded to exactly the 4096-byte cap.
    std::string sparse = services::write_product_event(event_number(1));
    // Each key goes together with its comma, so the text stays valid JSON. The keys must occur in
    // the written record as spelled here, or erase would throw on the failed find.
    for (const char* key : {"\"deviceKey\":null,", "\"productCode\":null,", "\"calibrationValid\":null,"})
        sparse.erase(sparse.find(key), std::string_view(key).size());
    enqueue(1, padded(sparse, 4096));
    services::ProductEvent many_errors = event_number(2);
    // A large count has to reach the body unchanged, not clamped or rejected.
    many_errors.errorCount = 60000;
    enqueue(2, services::write_product_event(many_errors));

    // Called directly because run() always passes 1.2.25, and the pre-release part must show up in
    // the User-Agent.
    auto report = run_analytics_step(context, dir.path(), parse_semver("2.0.0-rc.1").value());
    ASSERT_TRUE(report) << report.message();
    EXPECT_EQ(*report, (AnalyticsReport{true, 0, 2, "sent"}));

    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("User-Agent"), "Velko Maintenance Agent/2.0.0-rc.1");
    // Compares exact bytes. The first event was queued without three fields and with padding, yet
    // goes out as the full record with its nulls written and no padding, which shows that the
    // file's bytes are not passed on.
    EXPECT_EQ(requests[0].body, "{\"schemaVersion\":\"velko-product-event-batch/v1\",\"events\":[" +
                                    services::write_product_event(event_number(1)) + "," +
                                    services::write_product_event(many_errors) + "]}");
}

TEST_F(AnalyticsStep, AnalyticsOffEmptiesTheQueueWithoutARequest) {
    services::MaintenancePreferences off = services::maintenance_preferences_default();
    off.productAnalytics = false;
    // The step looks for preferences in the same folder that holds the queue, so they are saved to
    // dir itself.
    ASSERT_TRUE(services::maintenance_preferences_save(dir.path().string(), off));

    // The first run happens before any queue folder exists and must still succeed, with zero files
    // cleared.
    auto empty = run();
    ASSERT_TRUE(empty) << empty.message();
    EXPECT_EQ(*empty, (AnalyticsReport{false, 0, 0, "disabled-cleared-0"}));

    enqueue_events(0, 3);
    auto cleared = run();
    ASSERT_TRUE(cleared) << cleared.message();
    // The number of discarded files appears in the status text only; queued and sent both stay
    // zero.
    EXPECT_EQ(*cleared, (AnalyticsReport{false, 0, 0, "disabled-cleared-3"}));
    EXPECT_EQ(files_left(), 0u);
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(AnalyticsStep, PreferencesWithoutTheSwitchMeanOn) {
    enqueue_events(0, 1);
    // Lists the other switches but not productAnalytics, so the step has to fall back to on for
    // that one.
    testing::write_file(dir.path() / "preferences.json",
                        R"({"schemaVersion":"velko-maintenance-preferences/v1","language":"tr",)"
                        R"("deviceNotifications":true,"updateNotifications":true,"errorNotifications":true,)"
                        R"("campaignNotifications":true,"surveyNotifications":true})");
    auto report = run();
    ASSERT_TRUE(report) << report.message();
    EXPECT_EQ(report->status, "sent");

    testing::write_file(dir.path() / "preferences.json", "{");
    // An unreadable preferences file is an error, not a silent default: the user's choice is
    // unknown. Finding the prefix with rfind at position 0 is a starts-with test, since the rest
    // of the message is the parser's own.
    EXPECT_EQ(failure().rfind("bildirim tercihleri bozuk: ", 0), 0u) << failure();
}

// A bad file left in place would stop every cycle at the same point while the queue fills up: it is
// removed and counted, and the upload goes on with the next files in its place.
TEST_F(AnalyticsStep, ABadFileIsRemovedAndTheUploadGoesOn) {
    services::ProductEvent future = event_number(7);
    future.occurredAtUnix = kNow + 30 * 86400;
    std::string unknown_key = services::write_product_event(event_number(7));
    // Position 1 is just behind the opening brace, so the text is still valid JSON and the extra
    // key is the only thing wrong.
    unknown_key.insert(1, "\"extra\":1,");
    // 4097 bytes is one over the cap that the padded file in the batch test meets exactly.
    const std::pair<const char*, std::string> cases[] = {
        {"4097 bytes", padded(services::write_product_event(event_number(7)), 4097)},
        {"not JSON", "not json"},
        {"key outside the record", unknown_key},
        {"dated 30 days ahead", services::write_product_event(future)},
    };
    for (const auto& [what, bytes] : cases) {
        fs::remove_all(queue());
        service.clear_requests();
        // Files 0 to 50 with number 7 bad leave exactly 50 good ones. A full batch ending at 50 in
        // a single cycle therefore proves that the bad file used up none of the 50 places.
        enqueue_events(0, 51);
        enqueue(7, bytes);
        auto report = run();
        ASSERT_TRUE(report) << what << ": " << report.message();
        EXPECT_EQ(*report, (AnalyticsReport{true, 0, 50, "sent", 1})) << what;
        EXPECT_EQ(files_left(), 0u) << what;
        ASSERT_EQ(service.requests().size(), 1u) << what;
        const auto ids = sent_ids(service.requests()[0].body);
        EXPECT_EQ(std::count(ids.begin(), ids.end(), hex64(7)), 0) << what;
        EXPECT_EQ(ids.back(), hex64(50)) << what;
    }

    // Only bad files: nothing to send, the queue is empty afterwards.
    fs::remove_all(queue());
    service.clear_requests();
    enqueue(1, "not json");
    // Well-formed JSON without the required fields is as bad as text that does not parse.
    enqueue(2, "{}");
    auto report = run();
    ASSERT_TRUE(report) << report.message();
    EXPECT_EQ(*report, (AnalyticsReport{true, 0, 0, "queue-empty", 2}));
    EXPECT_EQ(files_left(), 0u);
    EXPECT_TRUE(service.requests().empty());
}

// An event is read from the queue folder that was checked, never through a link in it: a link planted
// in the queue (or one left by an earlier version's open folder) sends nothing of what it points at.
TEST_F(AnalyticsStep, AnEventIsNeverReadThroughALink) {
    enqueue_events(0, 2);
    const fs::path planted = dir.path() / "planted.json";
    // The target is a valid event whose id matches the link's name, so nothing but the link itself
    // can be the reason for refusing it.
    testing::write_file(planted, services::write_product_event(event_number(9)));
    fs::create_symlink(planted, queued(9));
    auto report = run();
    ASSERT_TRUE(report) << report.message();
    EXPECT_EQ(*report, (AnalyticsReport{true, 0, 2, "sent", 1}));
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(sent_ids(service.requests()[0].body), (std::vector<std::string>{hex64(0), hex64(1)}));
    EXPECT_EQ(files_left(), 0u);
    // Clearing the queue removes the link and must leave its target alone.
    EXPECT_TRUE(fs::exists(planted));
}

// A clock set behind until it syncs dates the events queued before ahead of itself. Such an event
// waits in the queue, counted as queued, without holding up the files after it, and goes up once the
// clock has passed it. Dated 30 days ahead or more, or broken besides, it is removed as a bad file.
TEST_F(AnalyticsStep, AnEventDatedAheadOfTheClockWaitsForIt) {
    enum class Outcome { waits, removed };
    struct Case {
        const char* what;
        std::int64_t ahead;
        bool broken_besides;
        Outcome outcome;
    };
    // Up to 600 seconds ahead is sent at once. From 601 seconds to one second short of 30 days,
    // 2,591,999, the event waits; from 2,592,000 on it is removed. A second defect takes away the
    // right to wait, whatever the date.
    const Case cases[] = {
        {"601 s ahead", 601, false, Outcome::waits},
        {"a day ahead", 86400, false, Outcome::waits},
        {"a second short of 30 days ahead", 30 * 86400 - 1, false, Outcome::waits},
        {"30 days ahead", 30 * 86400, false, Outcome::removed},
        {"ten years ahead", 3650LL * 86400, false, Outcome::removed},
        {"a day ahead with a bad version", 86400, true, Outcome::removed},
        {"30 days ahead with a bad version", 30 * 86400, true, Outcome::removed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(queue());
        service.clear_requests();
        clock.set_unix_seconds(kNow);
        // Again 50 good files beside number 7, so a waiting event must not take a place in the
        // batch either.
        enqueue_events(0, 51);
        services::ProductEvent ahead = event_number(7);
        ahead.occurredAtUnix = kNow + c.ahead;
        if (c.broken_besides) ahead.appVersion = "v1.2.25";
        enqueue(7, services::write_product_event(ahead));

        auto report = run();
        ASSERT_TRUE(report) << report.message();
        const std::uint64_t left = c.outcome == Outcome::removed ? 0u : 1u;
        EXPECT_EQ(*report, (AnalyticsReport{true, left, 50, "sent", c.outcome == Outcome::removed ? 1u : 0u}));
        EXPECT_EQ(fs::exists(queued(7)), c.outcome == Outcome::waits);
        ASSERT_EQ(service.requests().size(), 1u);
        const auto batch = json::parse_value(service.requests()[0].body);
        const auto& sent = batch->find("events")->as_array();
        const auto seven = std::find_if(sent.begin(), sent.end(),
                                        [](const auto& event) { return event.find("eventId")->as_string() == hex64(7); });
        EXPECT_EQ(seven, sent.end());
        if (c.outcome != Outcome::waits) continue;
        EXPECT_EQ(sent_ids(service.requests()[0].body).back(), hex64(50));

        // The event is now 601 seconds ahead, the last second in which it still waits. For the
        // first case this is kNow again.
        clock.set_unix_seconds(kNow + c.ahead - 601);
        report = run();
        ASSERT_TRUE(report) << report.message();
        EXPECT_EQ(*report, (AnalyticsReport{true, 1, 0, "waiting-for-clock"})) << "a file is queued: not queue-empty";
        EXPECT_TRUE(fs::exists(queued(7)));

        // One second later it is 600 seconds ahead, within the tolerance, and goes up.
        clock.set_unix_seconds(kNow + c.ahead - 600);
        report = run();
        ASSERT_TRUE(report) << report.message();
        EXPECT_EQ(*report, (AnalyticsReport{true, 0, 1, "sent"}));
        ASSERT_EQ(service.requests().size(), 2u);
        EXPECT_EQ(sent_ids(service.requests()[1].body), std::vector<std::string>{hex64(7)});
        EXPECT_EQ(files_left(), 0u);
    }
}

// A clock earlier than the build was never set (a lost clock battery reads 1970-01-02): judged by it,
// every event would look 56 years ahead. The step sends nothing and removes nothing, bad files
// included, says so, and the queue goes up once the clock is right.
TEST_F(AnalyticsStep, AClockThatWasNeverSetLosesNothing) {
    enqueue_events(0, 3);
    enqueue(8, "not json");
    const auto before = testing::folder_entries(queue());
    // Tries a clock far in the past and one a single second below the limit; both count as unset.
    for (const std::int64_t unset : {std::int64_t{86400}, kBuiltAt - 1}) {
        clock.set_unix_seconds(unset);
        auto report = run();
        ASSERT_TRUE(report) << report.message();
        EXPECT_EQ(*report, (AnalyticsReport{true, 4, 0, "clock-not-set"})) << unset;
        // Compares the whole listing and not just the count, so the bad file has to survive as
        // well.
        EXPECT_EQ(testing::folder_entries(queue()), before) << unset;
        EXPECT_TRUE(service.requests().empty()) << unset;
    }
    clock.set_unix_seconds(kNow);
    auto report = run();
    ASSERT_TRUE(report) << report.message();
    // With the clock right, the same queue is handled as usual: three sent, and the bad file is
    // removed only now.
    EXPECT_EQ(*report, (AnalyticsReport{true, 0, 3, "sent", 1}));
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(sent_ids(service.requests()[0].body), (std::vector<std::string>{hex64(0), hex64(1), hex64(2)}));
    EXPECT_EQ(files_left(), 0u);
}

TEST_F(AnalyticsStep, AnswerStatuses) {
    // The redirect target would answer with success. If the step followed it, there would be a
    // second request and the files would be deleted.
    service.on("/moved", Reply::text("", 200));
    struct Case { Reply reply; std::string message; };
    const Case cases[] = {
        {Reply::text("", 200), ""},
        {Reply::text("{\"ok\":true}", 201), ""},
        {Reply::text("", 204), ""},
        {Reply::redirect("https://velko.test/moved", 301), "ürün analitiği endpoint HTTP durumu: 301 Moved Permanently"},
        {Reply::text("down", 503), "ürün analitiği endpoint HTTP durumu: 503 Service Unavailable"},
    };
    for (const auto& c : cases) {
        fs::remove_all(queue());
        enqueue_events(0, 2);
        service.clear_requests();
        service.on(kPath, c.reply);
        auto report = run();
        EXPECT_EQ(report ? "" : report.message(), c.message);
        // Files go only after a 2xx answer. With any other status in the table both stay for a
        // later cycle.
        EXPECT_EQ(files_left(), c.message.empty() ? 0u : 2u) << c.message;
        EXPECT_EQ(service.requests().size(), 1u) << c.message;
    }
}

TEST_F(AnalyticsStep, EndpointMustBeTheDomainItselfOverHttps) {
    // The host is compared without regard to case, and an explicit port is accepted.
    EXPECT_TRUE(telemetry_endpoint_url(services::MakerSite{"velko.test", "https://VELKO.test:8443"}));
    // A subdomain, plain http, and a foreign domain that merely begins with the right name are all
    // refused.
    const services::MakerSite refused[] = {
        {"velko.test", "https://api.velko.test"},
        {"velko.test", "http://velko.test"},
        {"velko.test", "https://velko.test.evil.test"},
    };
    enqueue_events(0, 1);
    for (const auto& site : refused) {
        context.site = site;
        EXPECT_EQ(failure(), "ürün analitiği endpoint izinli Velko HTTPS alanında değil") << site.origin;
    }
    // A space in the host means the address does not parse at all, which has a message of its own.
    context.site = {"velko.test", "https://velko test"};
    EXPECT_EQ(failure(), "ürün analitiği endpoint geçersiz");
    // The address is judged before anything is sent, so a refusal costs no request and no queued
    // file.
    EXPECT_TRUE(service.requests().empty());
    EXPECT_EQ(files_left(), 1u);
}

TEST_F(AnalyticsStep, NoAnswerKeepsTheFiles) {
    // The certificate carries another name, so the connection fails and no HTTP status ever
    // arrives. That is reported with a different prefix than a bad status.
    MakerService wrong_name(MakerService::Certificate::other_name);
    context.network = wrong_name.network();
    enqueue_events(0, 2);
    EXPECT_EQ(failure().rfind("ürün analitiği gönderilemedi: ", 0), 0u) << failure();
    EXPECT_EQ(files_left(), 2u);
}

TEST_F(AnalyticsStep, FileRemovedDuringTheUploadStopsTheRemovals) {
    enqueue_events(0, 4);
    // The desktop program empties part of the queue while the request is in flight.
    service.on(kPath, [this](const testing::RecordedRequest&) {
        fs::remove(queued(1));
        return Reply::text("", 204);
    });
    EXPECT_EQ(failure().rfind("gönderilen ürün analitiği olayı silinemedi: ", 0), 0u) << failure();
    // Removal goes in name order: 0 is deleted, 1 fails and ends the loop. Files 2 and 3 stay
    // queued although the service has already accepted them.
    EXPECT_FALSE(fs::exists(queued(0)));
    EXPECT_TRUE(fs::exists(queued(2)));
    EXPECT_TRUE(fs::exists(queued(3)));
}

}  // namespace
}  // namespace velko::agent
