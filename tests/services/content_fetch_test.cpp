/*
 * Runs the content fetch against a local service and checks the path from request to validated
 * document. A fetch sends the derived installation id, follows permitted redirects, then judges
 * status, size, JSON and content rules, and the first failure gives the message. The tests
 * register a reply for a path, fetch, and compare either the message or the requests the service
 * saw. Registering a path again changes its reply for the next fetch, which several tests rely on.
 */
#include "services/content.h"

#include "support/maker_service.h"

#include <gtest/gtest.h>

namespace velko::services {
namespace {

using testing::MakerService;
using testing::Reply;

// Fixed, so that the id derived from it and sent in the query can be compared with a literal.
const std::string kSeed = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kPath = "/wp-json/velko-control/v1/content";
const std::string kDocument =
    R"({"announcements":[],"expiresAt":"e","generatedAt":"g","schemaVersion":"velko-content/v1"})";
const std::string kRewritten =
    R"({"schemaVersion":"velko-content/v1","generatedAt":"g","expiresAt":"e","kavoBanner":null,)"
    R"("kavoSecondaryBanner":null,"announcements":[]})";
// The largest accepted body in bytes; the size tests use this value and the one above it.
constexpr std::size_t kCap = 131072;

// A valid document padded with trailing whitespace to exactly `size` bytes.
std::string document_of_size(std::size_t size) { return kDocument + std::string(size - kDocument.size(), ' '); }

class ContentFetch : public ::testing::Test {
protected:
    MakerService service;
    MakerSite site = MakerSite::for_host(MakerService::kDomain);

    // Turns success into an empty string, so a test can compare outcomes directly.
    std::string fetch_message() {
        auto document = control_content_fetch(kSeed, site, service.network());
        return document ? std::string() : document.message();
    }
};

TEST_F(ContentFetch, AnswersTheRewrittenDocument) {
    service.on(kPath, Reply::text(kDocument));
    auto document = control_content_fetch(kSeed, site, service.network());
    ASSERT_TRUE(document) << document.message();
    EXPECT_EQ(write_content_response(*document), kRewritten);

    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    // The seed itself doesn't appear in the query, just the 20-character id derived from it.
    EXPECT_EQ(requests[0].query, "installId=87d9314018817640372c");
    EXPECT_EQ(requests[0].header("User-Agent"), "Velko Helmdeck/1.2.25");
}

TEST_F(ContentFetch, BodyCapDeclaredAndStreamed) {
    const std::string kTooLarge = "Velko icerik cevabi boyut sinirini asti.";
    struct Case { std::size_t size; Reply::Framing framing; std::string message; };
    // Both framings are needed: a declared length can be refused from the header, but a chunked
    // body has none, so its bytes must be counted while reading. Exactly 131072 bytes pass, 131073
    // fail.
    const Case cases[] = {
        {kCap, Reply::Framing::length, ""},
        {kCap, Reply::Framing::chunked, ""},
        {kCap + 1, Reply::Framing::length, kTooLarge},
        {kCap + 1, Reply::Framing::chunked, kTooLarge},
    };
    for (const auto& c : cases) {
        Reply reply = Reply::text(document_of_size(c.size));
        reply.framing = c.framing;
        service.on(kPath, reply);
        EXPECT_EQ(fetch_message(), c.message) << c.size << " framing " << int(c.framing);
    }
    // A declared length over the cap is refused before the body: no byte of it needs to come.
    Reply declared = Reply::text(kDocument);
    declared.declared_length = kCap + 1;
    // Nothing of the body is sent, so a client that read first would report a cut body instead of
    // the size message expected here.
    declared.cut_after = 0;
    service.on(kPath, declared);
    EXPECT_EQ(fetch_message(), kTooLarge);
}

TEST_F(ContentFetch, StatusBeforeSize) {
    // The body is 131082 bytes, over the cap, but the 404 has to be reported first.
    Reply reply = Reply::text(document_of_size(kCap + 10), 404);
    service.on(kPath, reply);
    EXPECT_EQ(fetch_message(), "Velko icerik endpoint HTTP 404");
    service.on(kPath, Reply::text("", 500));
    EXPECT_EQ(fetch_message(), "Velko icerik endpoint HTTP 500");
}

TEST_F(ContentFetch, NoDocumentToRead) {
    // 204 gets past the status check like 200; the empty body then fails as an invalid document.
    for (int status : {200, 204}) {
        service.on(kPath, Reply::text("", status));
        EXPECT_EQ(fetch_message().rfind("Velko icerik cevabi gecersiz: ", 0), 0u) << status;
    }
}

TEST_F(ContentFetch, TwoRedirectsFollowedThirdNot) {
    service.on(kPath, Reply::redirect(service.url("/r1")));
    // The second hop moves to a subdomain, which the policy allows. The first request plus two
    // redirects makes three requests.
    service.on("/r1", Reply::redirect(service.url("/r2", "cdn.velko.test"), 301));
    service.on("/r2", Reply::text(kDocument));
    EXPECT_EQ(fetch_message(), "");
    EXPECT_EQ(service.requests().size(), 3u);

    service.clear_requests();
    // Turns the former end of the chain into a third redirect. /r3 would answer a valid document,
    // so following it would show as success; instead the 307 becomes the error and the count stays
    // at three.
    service.on("/r2", Reply::redirect(service.url("/r3"), 307));
    service.on("/r3", Reply::text(kDocument));
    EXPECT_EQ(fetch_message(), "Velko icerik endpoint HTTP 307");
    EXPECT_EQ(service.requests().size(), 3u);
}

TEST_F(ContentFetch, RedirectsOffTheDomainAreNotFollowed) {
    // Serves a valid document, so a redirect wrongly followed to it could succeed and not fail for
    // some other reason.
    service.on("/elsewhere", Reply::text(kDocument));
    const std::string targets[] = {
        "http://velko.test/elsewhere",
        "https://other.test/elsewhere",
        "https://evilvelko.test/elsewhere",
        "https://user@velko.test/elsewhere",
    };
    for (const auto& target : targets) {
        service.clear_requests();
        service.on(kPath, Reply::redirect(target));
        EXPECT_EQ(fetch_message(), "Velko icerik endpoint HTTP 302") << target;
        // A count of one shows that the target was refused before any request went to it.
        EXPECT_EQ(service.requests().size(), 1u) << target;
    }
}

TEST_F(ContentFetch, ReadAndCheckFailures) {
    struct Case { std::string body; std::string message; };
    // The rows fail at successive stages: parsing, document rules, then a campaign rule inside a
    // banner that parses well.
    const Case cases[] = {
        {"{", "Velko icerik cevabi gecersiz: "},
        {R"({"schemaVersion":"velko-content/v2","generatedAt":"","expiresAt":"","announcements":[]})",
         "Velko icerik sozlesmesi gecersiz."},
        {R"({"schemaVersion":"velko-content/v1","generatedAt":"","expiresAt":"","announcements":[],)"
         R"("kavoBanner":{"id":"X","revision":1,"enabled":true,"startsAt":"","endsAt":"","rolloutPercent":1,)"
         R"("channels":["in_app"],"locales":{"tr":{"headline":"h","body":"b"}}}})",
         "Icerik kampanya kimligi gecersiz."},
    };
    for (const auto& c : cases) {
        service.on(kPath, Reply::text(c.body));
        // Compares the start of the message, since the parse error adds its own detail after the
        // prefix.
        EXPECT_EQ(fetch_message().rfind(c.message, 0), 0u) << c.body;
    }
}

TEST_F(ContentFetch, CutBodyAndConnectionFailures) {
    Reply cut = Reply::text(document_of_size(1000));
    // The JSON takes 89 bytes and the rest is padding, so the first 100 bytes already hold a
    // complete document. The fetch must still fail, because the body ended before its declared
    // 1000 bytes.
    cut.cut_after = 100;
    service.on(kPath, cut);
    EXPECT_EQ(fetch_message().rfind("Velko icerik cevabi okunamadi: ", 0), 0u) << fetch_message();

    // This service presents a certificate for another name, so the failure comes while connecting
    // and has a message of its own, apart from status and body errors.
    MakerService wrong_name(MakerService::Certificate::other_name);
    auto document = control_content_fetch(kSeed, site, wrong_name.network());
    ASSERT_FALSE(document);
    EXPECT_EQ(document.message().rfind("Velko icerik baglantisi basarisiz: ", 0), 0u) << document.message();
}

}  // namespace
}  // namespace velko::services
