/*
 * Runs the notification step against a test web service and a recording toast system, and checks
 * which toasts appear, which events are sent and which text a failure gives. A test sets the
 * preferences file, the served content document and the revisions shown before, calls run(), and
 * then compares the report with the recorded toasts and requests. The clock stands at noon on
 * 2026-03-01, within the dates that the helpers put into campaigns and documents. Requests pile up
 * in the service, so tables that count events clear them before each run.
 */
#include "agent/notification_step.h"

#include "core/json.h"
#include "core/rfc3339.h"
#include "support/platform_fakes.h"
#include "support/recording_toast.h"
#include "services/endpoints.h"
#include "services/identity.h"
#include "services/preferences.h"
#include "support/file_helpers.h"
#include "support/maker_service.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>

namespace velko::agent {
namespace {

using Stage = RecordingToastSystem::Stage;
using testing::MakerService;
using testing::RecordedRequest;
using testing::Reply;

// The install id, the install key and the click address are derived from this seed, so the tests
// compute their expected values from the same one.
const std::string kSeed = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kContentPath = "/wp-json/velko-control/v1/content";
const std::string kEventsPath = "/wp-json/velko-control/v1/events";
// Largest accepted content body in bytes: FetchFailures expects 131072 to pass and one byte more
// to fail. It has to follow the limit used by the step.
constexpr std::size_t kCap = 131072;

// Builds an announcement that passes the step's checks at the fixture's time: enabled, started,
// not ended, rolled out to 100 percent and meant for windows. A test then changes the one property
// it is about.
services::Campaign announcement(std::string id, std::optional<std::string> category = std::nullopt) {
    services::Campaign c;
    // The argument is moved from here, so the texts below are built from c.id.
    c.id = std::move(id);
    c.revision = 2;
    c.enabled = true;
    c.startsAt = "2026-02-01T00:00:00Z";
    c.endsAt = "2026-04-01T00:00:00Z";
    c.rolloutPercent = 100;
    c.channels = {"windows"};
    c.category = std::move(category);
    // The id is part of the headline, so a recorded toast can be matched to its campaign. The
    // German text has no button label and the Turkish one has.
    c.locales["de"] = {"Neu: " + c.id, "Text", std::nullopt};
    c.locales["tr"] = {"Yeni: " + c.id, "Metin", "Aç"};
    return c;
}

// The document was made one hour before the fixture's time and expires twelve hours after it, so
// it is current unless a test moves the clock.
std::string document_of(const std::vector<services::Campaign>& announcements) {
    services::ContentResponse d;
    d.schemaVersion = "velko-content/v1";
    d.generatedAt = "2026-03-01T11:00:00Z";
    d.expiresAt = "2026-03-02T00:00:00Z";
    d.announcements = announcements;
    return json::to_compact(d);
}

// Only the two parts of an event body that most tests compare; equality allows whole lists to be
// checked in sending order.
struct Event {
    std::string campaignId;
    std::string eventType;
    bool operator==(const Event&) const = default;
};

class NotificationStep : public ::testing::Test {
protected:
    MakerService service;
    testing::TempDir dir;
    platform::FakeClock clock;
    RecordingToastSystem toasts;
    // Holds pointers to the clock and the toasts. Being declared after them, it is destroyed
    // before them.
    NotificationContext context;
    // Id to last shown revision, passed to the step as it stands. The fixture does not add what a
    // run has shown, so a later run in the same test starts from the same knowledge.
    std::map<std::string, std::uint32_t> shown_before;
    SemVer version = parse_semver("1.2.25").value();

    void SetUp() override {
        clock.set_unix_seconds(unix_seconds(parse_rfc3339("2026-03-01T12:00:00Z").value()));
        context.network = service.network();
        context.site = services::MakerSite::for_host(MakerService::kDomain);
        context.clock = &clock;
        context.toasts = {&toasts, "com.velko.velkohelmdeck.shell"};
        // Events are accepted by default, and the empty document below gives a test that serves
        // nothing a valid answer.
        service.on(kEventsPath, Reply::text("", 204));
        serve({});
    }

    // Replaces the answer set before for the content path, so the last call before a run counts.
    void serve(const std::vector<services::Campaign>& announcements) {
        service.on(kContentPath, Reply::text(document_of(announcements)));
    }
    // Starts from the defaults on each call and not from the file written before, so a switch set
    // for one table row does not carry over to the next.
    void set_preferences(const std::function<void(services::MaintenancePreferences&)>& change) {
        auto preferences = services::maintenance_preferences_default();
        change(preferences);
        ASSERT_TRUE(services::maintenance_preferences_save(dir.path().string(), preferences));
    }

    // Drops what was shown before an error. A test that needs it calls outcome().
    Result<NotificationReport> run() { return outcome().report; }
    NotificationOutcome<NotificationReport> outcome() {
        return run_notification_step(context, dir.path(), kSeed, version, shown_before);
    }
    // Runs the whole step and turns success into the text "no failure", so one table can hold
    // passing and failing rows.
    std::string failure() {
        auto report = run();
        return report ? "no failure" : report.message();
    }
    std::vector<std::string> shown_ids(const NotificationReport& report) {
        std::vector<std::string> ids;
        for (const auto& s : report.shown) ids.push_back(s.id);
        return ids;
    }
    // Skips the content requests and keeps the rest in the order in which they arrived.
    std::vector<Event> events() const {
        std::vector<Event> out;
        for (const auto& request : service.requests()) {
            if (request.path != kEventsPath) continue;
            auto body = json::parse_value(request.body);
            out.push_back({body->find("campaignId")->as_string(), body->find("eventType")->as_string()});
        }
        return out;
    }
};

TEST_F(NotificationStep, AllNotificationSwitchesOffMakesNoRequest) {
    set_preferences([](auto& p) {
        // The four switches together decide whether there is a reason to fetch at all. With one
        // left on, the document would be requested.
        p.updateNotifications = p.errorNotifications = p.campaignNotifications = p.surveyNotifications = false;
    });
    auto report = run();
    ASSERT_TRUE(report) << report.message();
    // checked is false because no document was looked at, which sets this apart from a check that
    // found nothing new.
    EXPECT_EQ(*report, (NotificationReport{false, {}, "notifications-disabled"}));
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(NotificationStep, ShowsTheFirstThreeNewAnnouncementsWithEvents) {
    // The language picks the Turkish texts for the toasts and also goes into the events as locale.
    set_preferences([](auto& p) { p.language = "tr"; });
    std::vector<services::Campaign> five;
    // Five candidates for a limit of three, all new and eligible.
    for (const char* id : {"ann-1", "ann-2", "ann-3", "ann-4", "ann-5"}) five.push_back(announcement(id));
    five[0].actionUrl = "https://shop.velko.test/sale";
    serve(five);
    version = parse_semver("2.0.0").value();  // the agent's own version goes out regardless

    auto report = run();
    ASSERT_TRUE(report) << report.message();
    EXPECT_EQ(*report, (NotificationReport{true, {{"ann-1", 2}, {"ann-2", 2}, {"ann-3", 2}}, "notifications-shown"}));
    // The events go out per announcement, "eligible" before the toast and "delivered" after it.
    // ann-4 and ann-5 send nothing, not even "eligible", once three toasts are shown.
    const std::vector<Event> expected = {{"ann-1", "eligible"}, {"ann-1", "delivered"}, {"ann-2", "eligible"},
                                         {"ann-2", "delivered"}, {"ann-3", "eligible"}, {"ann-3", "delivered"}};
    EXPECT_EQ(events(), expected);

    auto requests = service.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].path, kContentPath);
    // The service is given an id derived from the seed and not the seed itself.
    EXPECT_EQ(requests[0].query, "installId=" + services::installation_test_id_derive(kSeed));
    for (const auto& request : requests) EXPECT_EQ(request.header("User-Agent"), "Velko Maintenance Agent/1.2.25");
    // The body is compared as text, so the order of its fields counts too. requests[1] is the
    // first event, right after the content request.
    EXPECT_EQ(requests[1].body,
              R"({"campaignId":"ann-1","revision":2,"installKey":")" +
                  services::campaign_install_key_derive(kSeed, "ann-1", 2) +
                  R"(","eventType":"eligible","channel":"windows","appVersion":"1.2.25","locale":"tr"})");

    // The first has a tracked click target; the others none.
    ASSERT_EQ(toasts.shown().size(), 3u);
    auto click = services::campaign_click_url_build(kSeed, "ann-1", 2, "windows", context.site);
    EXPECT_EQ(toasts.shown()[0].launch, *click);
    EXPECT_EQ(toasts.shown()[0].action_label, "Aç");
    EXPECT_EQ(toasts.shown()[0].headline, "Yeni: ann-1");
    // The Turkish text of this announcement has a button label as well, but without an action
    // address no label is passed on.
    EXPECT_EQ(toasts.shown()[1].launch, std::nullopt);
    EXPECT_EQ(toasts.shown()[1].action_label, std::nullopt);
}

TEST_F(NotificationStep, EachCategoryFollowsItsSwitch) {
    serve({announcement("plain"), announcement("news", "product_news"), announcement("poll", "survey"),
           announcement("repair", "service"), announcement("fwu", "firmware"), announcement("app", "app_update")});
    // The pointer to member lets a row name the switch it turns on.
    struct Case { const char* flag; bool services::MaintenancePreferences::*member; std::vector<std::string> shown; };
    const Case cases[] = {
        {"campaign", &services::MaintenancePreferences::campaignNotifications, {"plain", "news"}},
        {"survey", &services::MaintenancePreferences::surveyNotifications, {"poll"}},
        {"error", &services::MaintenancePreferences::errorNotifications, {"repair"}},
        {"update", &services::MaintenancePreferences::updateNotifications, {"fwu", "app"}},
    };
    for (const auto& c : cases) {
        set_preferences([&](auto& p) {
            p.updateNotifications = p.errorNotifications = p.campaignNotifications = p.surveyNotifications = false;
            // c.member is evaluated before the .* operator, so no parentheses are needed to reach
            // the switch that the row names.
            p.*c.member = true;
        });
        service.clear_requests();
        auto report = run();
        ASSERT_TRUE(report) << c.flag << ": " << report.message();
        EXPECT_EQ(shown_ids(*report), c.shown) << c.flag;
        // Two events for each toast shown and no more: an announcement whose category is switched
        // off does not even send "eligible".
        EXPECT_EQ(events().size(), 2 * c.shown.size()) << c.flag;
    }
}

TEST_F(NotificationStep, OnlyServiceAnnouncementsAndNothingNew) {
    set_preferences([](auto& p) { p.updateNotifications = p.campaignNotifications = p.surveyNotifications = false; });
    services::Campaign disabled = announcement("repair-2", "service");
    disabled.enabled = false;
    serve({announcement("plain"), announcement("repair", "service"), disabled});
    // The revision is equal to the one served, so "repair" is still eligible but is not shown
    // again.
    shown_before = {{"repair", 2}};
    auto report = run();
    ASSERT_TRUE(report) << report.message();
    EXPECT_EQ(*report, (NotificationReport{true, {}, "no-new-notifications"}));
    // "eligible" goes out without "delivered". The plain announcement is held back by its switch
    // and repair-2 by being disabled, so neither sends an event.
    EXPECT_EQ(events(), (std::vector<Event>{{"repair", "eligible"}}));
    EXPECT_TRUE(toasts.shown().empty());
}

TEST_F(NotificationStep, EarlierRevisionsAndRepeatedIds) {
    services::Campaign raised = announcement("sale");
    raised.revision = 3;
    // With revision 2 shown before, revision 2 is skipped and revision 3 is shown. The same
    // announcement twice in one document is shown twice, because the comparison uses the map given
    // at the start and not what this run has shown.
    struct Case { const char* what; std::vector<services::Campaign> announcements; std::vector<ShownNotification> shown; };
    const Case cases[] = {
        {"same revision shown before", {announcement("sale")}, {}},
        {"revision raised", {raised}, {{"sale", 3}}},
        {"twice in one document", {raised, raised}, {{"sale", 3}, {"sale", 3}}},
        {"no announcements", {}, {}},
    };
    for (const auto& c : cases) {
        shown_before = {{"sale", 2}};
        serve(c.announcements);
        service.clear_requests();
        auto report = run();
        ASSERT_TRUE(report) << c.what << ": " << report.message();
        EXPECT_TRUE(report->checked);
        EXPECT_EQ(report->shown, c.shown) << c.what;
        EXPECT_EQ(report->status, c.shown.empty() ? "no-new-notifications" : "notifications-shown") << c.what;
        // One "eligible" per announcement and one "delivered" per toast: the repeated id gives 2 +
        // 2 = 4 events, the revision seen before gives 1 + 0 = 1.
        EXPECT_EQ(events().size(), c.announcements.size() + c.shown.size()) << c.what;
    }
}

TEST_F(NotificationStep, FailedToastEndsTheStepAfterTheFirstStaysShown) {
    // The 2 makes the second toast fail, so one succeeds before it and one is left that must not
    // be tried.
    toasts.fail(Stage::show, "denied (0x80070005)", 2);
    serve({announcement("ann-1"), announcement("ann-2"), announcement("ann-3")});
    auto failed = outcome();
    ASSERT_FALSE(failed.report);
    EXPECT_EQ(failed.report.message(), "Windows notification gösterilemedi: denied (0x80070005)");
    EXPECT_EQ(toasts.shown().size(), 1u);
    // The toast on screen is kept in the outcome, so the cycle records it and shows it only once.
    EXPECT_EQ(failed.shown_before_error, (std::vector<ShownNotification>{{"ann-1", 2}}));
    // ann-2 was announced as eligible but has no "delivered", since its toast failed. ann-3 sends
    // nothing because the step ended there.
    EXPECT_EQ(events(), (std::vector<Event>{{"ann-1", "eligible"}, {"ann-1", "delivered"}, {"ann-2", "eligible"}}));
}

TEST_F(NotificationStep, LostEventsChangeNothing) {
    // The server refuses the events, yet the toast and the report stay as they would be with
    // accepted ones.
    service.on(kEventsPath, Reply::text("", 500));
    serve({announcement("ann-1")});
    auto report = run();
    ASSERT_TRUE(report) << report.message();
    EXPECT_EQ(shown_ids(*report), std::vector<std::string>{"ann-1"});
}

TEST_F(NotificationStep, FetchFailures) {
    const std::string valid = document_of({});
    // Pads a valid document with spaces, which JSON allows after the value, so only the size
    // differs between these replies. The size must not be below that of the document, as the
    // unsigned subtraction would wrap around.
    auto with_size = [&](std::size_t size, Reply::Framing framing) {
        Reply reply = Reply::text(valid + std::string(size - valid.size(), ' '));
        reply.framing = framing;
        return reply;
    };
    Reply declared = Reply::text(valid);
    // The header announces one byte too many and no body follows, so the error has to come from
    // the declared length alone.
    declared.declared_length = kCap + 1;
    declared.cut_after = 0;
    Reply cut = Reply::text(valid + std::string(1000, ' '));
    // Ten bytes of a longer body arrive, which must be reported as a read error and not as an
    // invalid document.
    cut.cut_after = 10;
    Reply refused_and_large = with_size(kCap + 5, Reply::Framing::length);
    // Both the status and the size are wrong here; the expected text shows that the status is
    // looked at first.
    refused_and_large.status = 404;
    struct Case { const char* what; Reply reply; std::string message; };
    const Case cases[] = {
        {"exactly the cap", with_size(kCap, Reply::Framing::length), "no failure"},
        {"exactly the cap, chunked", with_size(kCap, Reply::Framing::chunked), "no failure"},
        {"declared over the cap", declared, "bildirim içerik cevabı çok büyük"},
        {"streamed over the cap", with_size(kCap + 1, Reply::Framing::chunked),
         "bildirim içerik cevabı boyut sınırını aştı"},
        {"status before size", refused_and_large, "bildirim içerik endpoint HTTP durumu: 404 Not Found"},
        {"unknown status", Reply::text("", 599), "bildirim içerik endpoint HTTP durumu: 599 <unknown status code>"},
        {"cut body", cut, "bildirim içerik cevabı okunamadı: "},
        {"204 without a body", Reply::text("", 204), "bildirim içerik cevabı geçersiz: "},
        {"not a document", Reply::text("{\"schemaVersion\":1}"), "bildirim içerik cevabı geçersiz: "},
        {"agent rules", Reply::text(json::to_compact([] {
             // Differs from the accepted empty document in its expiry only, which is exactly the
             // fixture's time: a document that expires now already counts as expired.
             services::ContentResponse d;
             d.schemaVersion = "velko-content/v1";
             d.generatedAt = "2026-03-01T11:00:00Z";
             d.expiresAt = "2026-03-01T12:00:00Z";
             return d;
         }())),
         "bildirim içerik cevabı süresi geçersiz"},
    };
    for (const auto& c : cases) {
        service.on(kContentPath, c.reply);
        std::string message = failure();
        // Compares the beginning only, because texts that end in ": " are followed by details from
        // the layer below.
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << c.what << ": " << message;
    }

    // The certificate names another host, so the fetch fails before there is an HTTP status. This
    // service has to live as long as the context uses its network.
    MakerService wrong_name(MakerService::Certificate::other_name);
    context.network = wrong_name.network();
    EXPECT_EQ(failure().rfind("bildirim içeriği alınamadı: ", 0), 0u) << failure();

    // The network still points at the wrong certificate, but the error is about the preferences,
    // so these are read before the fetch starts.
    testing::write_file(dir.path() / "preferences.json", "[]");
    EXPECT_EQ(failure().rfind("bildirim tercihleri bozuk: ", 0), 0u) << failure();
}

TEST_F(NotificationStep, RedirectsStayOnTheDomainAndStopAtTwo) {
    // The last stop of the chains. A redirect that is followed to its end gets a valid document
    // here and gives "no failure".
    service.on("/r2", Reply::text(document_of({})));
    struct Case { const char* what; std::vector<std::pair<std::string, std::string>> hops; std::string message; };
    // A redirect that is not followed is treated as the final answer, so its own status 302
    // appears in the error. Another host, a target with a fragment and plain http are refused at
    // the first hop, the third redirect in a chain at the limit.
    const Case cases[] = {
        {"two on subdomains", {{kContentPath, service.url("/r1", "cdn.velko.test")}, {"/r1", service.url("/r2")}},
         "no failure"},
        {"third not followed",
         {{kContentPath, service.url("/r1")}, {"/r1", service.url("/r3")}, {"/r3", service.url("/r2")}},
         "bildirim içerik endpoint HTTP durumu: 302 Found"},
        {"other host", {{kContentPath, "https://other.test/r2"}}, "bildirim içerik endpoint HTTP durumu: 302 Found"},
        {"fragment", {{kContentPath, service.url("/r2") + "#top"}}, "bildirim içerik endpoint HTTP durumu: 302 Found"},
        {"http", {{kContentPath, "http://velko.test/r2"}}, "bildirim içerik endpoint HTTP durumu: 302 Found"},
    };
    for (const auto& c : cases) {
        // Each row sets the content path anew, so paths left over from earlier rows are reached
        // only if the row leads there.
        for (const auto& [path, target] : c.hops) service.on(path, Reply::redirect(target));
        EXPECT_EQ(failure(), c.message) << c.what;
    }
}

}  // namespace
}  // namespace velko::agent
