/*
 * Forwards Kavo API requests to a simulated maker service and checks both what the service
 * received and what the caller gets back. Most tests register a route, call forward(), then read
 * the answer and the recorded requests. An HTTP error status still counts as an answer, with its
 * status and body; a refused request, a failed connection or redirect, and an unreadable reply
 * give an error result whose text begins differently for connecting and for reading. The last test
 * goes through the dispatcher instead, to show that two calls of a task overlap.
 */
#include "commands/kavo_api.h"
#include "dispatch_fixture.h"
#include "support/maker_service.h"

#include <atomic>

namespace velko::testing {
namespace {

using commands::KavoApiRequest;

class KavoApiTest : public ::testing::Test {
protected:
    // Must stay declared before env: members are initialized in declaration order, and env's
    // initializer calls service.network().
    MakerService service;
    // Built anew for each test, so a test may shorten the timeout or swap the network without
    // affecting the others.
    commands::CommandEnvironment env = [this] {
        commands::CommandEnvironment e;
        e.maker_host = MakerService::kDomain;
        e.network = service.network();
        return e;
    }();

    // The forwarder puts this in front of the caller's path, so a route for "/me" has to be
    // registered as "/wp-json/velko-kavo/v1/me".
    static constexpr const char* kBase = "/wp-json/velko-kavo/v1";
    // The defaults are empty optionals, meaning no token and no body at all. That differs from a
    // token made of blanks, which a test below passes explicitly.
    Result<commands::KavoApiResponse> forward(std::string method, std::string path, std::optional<std::string> token = {},
                                              std::optional<json::Value> body = {}) {
        return commands::kavo_api_forward(env, KavoApiRequest{std::move(method), std::move(path), std::move(token),
                                                              std::move(body)});
    }
};

struct ReplyCase {
    const char* name;
    Reply reply;
    // Given apart from the reply so that the row states what the caller must see. ok follows the
    // HTTP status: true for the 200 and 204 rows, false for 404 and 500.
    int status;
    bool ok;
    std::string body;  // compact JSON of the answer's body
};

class KavoReplies : public KavoApiTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(KavoReplies, AnswersStatusAndBodyWhateverTheStatus) {
    const ReplyCase& c = GetParam();
    service.on(std::string(kBase) + "/me", c.reply);
    auto answer = forward("GET", "/me");
    // Two different checks share a name: answer.ok() says that a reply was received and read,
    // while answer->ok says whether its status was a success. A 404 has the first true and the
    // second false.
    ASSERT_TRUE(answer.ok()) << answer.message();
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->ok, c.ok);
    EXPECT_EQ(json::to_compact(answer->body), c.body);
}

// nested(3) is "[[[]]]": an empty array inside depth - 1 others, valid JSON of 2 * depth
// characters.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// An empty or blank body becomes {}, parseable JSON comes back with its keys sorted, and anything
// else is wrapped as {"raw": text}, including "{} x" with its trailing text. Invalid UTF-8 is
// replaced before parsing, so {"name":"A\xc3"} still parses and holds EF BF BD, the replacement
// character, after the A. Arrays nested 100 deep are parsed; at 5000 the text is passed on raw.
INSTANTIATE_TEST_SUITE_P(
    Kavo, KavoReplies,
    ::testing::Values(
        ReplyCase{"json_404_keys_sorted", Reply::text(R"({"message":"no","code":"rest_no_route","data":{"z":1,"a":2}})", 404),
                  404, false, R"({"code":"rest_no_route","data":{"a":2,"z":1},"message":"no"})"},
        ReplyCase{"empty_204", Reply::text("", 204), 204, true, "{}"},
        ReplyCase{"blank_200", Reply::text(" \r\n\t ", 200), 200, true, "{}"},
        ReplyCase{"html_500_raw", Reply::text("<html><b>Hata</b></html>", 500), 500, false,
                  R"({"raw":"<html><b>Hata</b></html>"})"},
        ReplyCase{"invalid_utf8_raw", Reply::text("ok \xff\xfe", 200), 200, true, "{\"raw\":\"ok \xEF\xBF\xBD\xEF\xBF\xBD\"}"},
        ReplyCase{"invalid_utf8_inside_json", Reply::text("{\"name\":\"A\xc3\"}", 200), 200, true,
                  "{\"name\":\"A\xEF\xBF\xBD\"}"},
        ReplyCase{"trailing_text_raw", Reply::text("{} x", 200), 200, true, R"({"raw":"{} x"})"},
        ReplyCase{"moderate_nesting_parsed", Reply::text(nested(100), 200), 200, true, nested(100)},
        ReplyCase{"deep_nesting_raw", Reply::text(nested(5000), 200), 200, true, R"({"raw":")" + nested(5000) + "\"}"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RequestCase {
    const char* name;
    const char* method;
    // A std::string because one row has a zero byte inside its path; a C string would end there
    // and test plain "/me".
    std::string path;
    const char* error;  // nullptr: sent
};

class KavoRequestChecks : public KavoApiTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(KavoRequestChecks, PathBeforeMethod) {
    const RequestCase& c = GetParam();
    // The routes cover the base and "/me". The row "/me..x/..." has neither; it needs only some
    // HTTP answer and one recorded request, since any status counts as an answer.
    service.on(std::string(kBase) + "/", Reply::text("{}"));
    service.on(std::string(kBase) + "/me", Reply::text("{}"));
    auto answer = forward(c.method, c.path);
    if (c.error == nullptr) {
        ASSERT_TRUE(answer.ok()) << answer.message();
        ASSERT_EQ(service.requests().size(), 1u);
        // Works out the expected method from the row: "post" contains "ost" and must arrive as
        // POST, other accepted rows as GET. The search is case-sensitive, so a POST row has to be
        // written in lower case.
        EXPECT_EQ(service.requests()[0].method, std::string(c.method).find("ost") != std::string::npos ? "POST" : "GET");
        return;
    }
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.message(), c.error);
    // The refusal has to come before any traffic, so the service must have seen nothing.
    EXPECT_TRUE(service.requests().empty());
}

constexpr const char* kBadPath = "Gecersiz Velko Kavo API yolu.";
constexpr const char* kBadMethod = "Bu Velko Kavo API metodu desteklenmiyor.";

// Methods are trimmed and upper-cased, so " get\t" is sent as GET. A dot segment is refused when
// the whole segment is one or two dots, with %2e read as a dot, a backslash as a separator and a
// tab ignored; "me..x" and "..." are ordinary names. Dots after the question mark pass, yet a full
// https address there is refused. The last row has both parts wrong and must report the path.
INSTANTIATE_TEST_SUITE_P(
    Kavo, KavoRequestChecks,
    ::testing::Values(RequestCase{"single_slash_is_the_base", "GET", "/", nullptr},
                      RequestCase{"lower_case_with_blanks", " get\t", "/me", nullptr},
                      RequestCase{"post_upper_cased", "post", "/me", nullptr},
                      RequestCase{"empty_path", "GET", "", kBadPath},
                      RequestCase{"no_leading_slash", "GET", "me", kBadPath},
                      RequestCase{"two_slashes", "GET", "//evil.test/me", kBadPath},
                      RequestCase{"scheme_inside", "GET", "/x?u=https://evil.test", kBadPath},
                      RequestCase{"line_break", "GET", "/me\r\nX-Injected: 1", kBadPath},
                      RequestCase{"nul", "GET", std::string("/me\0x", 5), kBadPath},
                      // A dot segment would leave the account namespace with the user's token.
                      RequestCase{"dot_dot_segments", "GET", "/../../../wp-admin/x", kBadPath},
                      RequestCase{"dot_dot_last", "GET", "/me/..", kBadPath},
                      RequestCase{"single_dot", "GET", "/./me", kBadPath},
                      RequestCase{"encoded_dot_dot", "GET", "/%2e%2e/wp-admin", kBadPath},
                      RequestCase{"mixed_encoded_dot_dot", "GET", "/me/.%2E/%2E./x", kBadPath},
                      RequestCase{"encoded_single_dot", "GET", "/%2E/me", kBadPath},
                      RequestCase{"backslash_separated", "GET", "/me\\..\\..\\wp-admin", kBadPath},
                      RequestCase{"tab_inside_dots", "GET", "/.\t./wp-admin", kBadPath},
                      RequestCase{"dot_dot_before_query", "GET", "/..?x=1", kBadPath},
                      RequestCase{"dots_inside_a_name", "GET", "/me..x/...", nullptr},
                      RequestCase{"dot_dot_in_the_query", "GET", "/me?next=/../x", nullptr},
                      RequestCase{"put", "PUT", "/me", kBadMethod},
                      RequestCase{"delete", "delete", "/me", kBadMethod},
                      RequestCase{"empty_method", "", "/me", kBadMethod},
                      RequestCase{"both_bad_reports_the_path", "PUT", "me", kBadPath}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KavoApiTest, HeadersBodyAndQueryAsSent) {
    service.on(std::string(kBase) + "/devices", Reply::text("{}"));
    // Blanks around the token are trimmed, the part after the question mark arrives as the query,
    // and a POST without a body is sent with {}.
    ASSERT_TRUE(forward("POST", "/devices?claim=1", std::string("  tok-1 \t")).ok());
    // A token of blanks counts as no token, so no Authorization header goes out, and a body given
    // with GET is dropped.
    ASSERT_TRUE(forward("GET", "/devices", std::string("   "), json::Value::object().add("a", 1)).ok());
    ASSERT_TRUE(forward("POST", "/devices", std::nullopt, json::Value::object().add("serial", "ZHB")).ok());
    // forward() returns only once its answer is there, so the records are in the order of the
    // three calls above.
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].query, "claim=1");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("User-Agent"), "Velko Helmdeck/1.2.25");
    EXPECT_EQ(requests[0].body, "{}");
    EXPECT_FALSE(requests[1].header("Authorization"));
    EXPECT_EQ(requests[1].body, "");
    EXPECT_EQ(requests[2].body, R"({"serial":"ZHB"})");
}

// A line break would end the Authorization header and start another one. Trimming does not help,
// as the break is in the middle of the token. The error has the connection prefix although no
// request left.
TEST_F(KavoApiTest, TokenWithALineBreakIsNeverSent) {
    service.on(std::string(kBase) + "/me", Reply::text("{}"));
    auto answer = forward("GET", "/me", std::string("abc\r\nX-Injected: 1"));
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.message().rfind("Velko Kavo API baglantisi basarisiz: ", 0), 0u) << answer.message();
    EXPECT_TRUE(service.requests().empty());
}

struct RedirectCase {
    const char* name;
    const char* method;
    int status;
    std::string location;
    // False means the redirect must end in an error, with no request to the new location.
    bool followed;
};

class KavoRedirects : public KavoApiTest, public ::testing::WithParamInterface<RedirectCase> {};

TEST_P(KavoRedirects, OnlyToTheMakersHostsAndNeverABodyElsewhere) {
    const RedirectCase& c = GetParam();
    // Both routes exist in every row, so a refused redirect fails because of the rule and not for
    // want of a target.
    service.on(std::string(kBase) + "/old", Reply::redirect(c.location, c.status));
    service.on(std::string(kBase) + "/new", Reply::text(R"({"moved":true})"));
    auto answer = forward(c.method, "/old", std::string("secret"));
    if (c.followed) {
        ASSERT_TRUE(answer.ok()) << answer.message();
        EXPECT_EQ(json::to_compact(answer->body), R"({"moved":true})");
        // The bearer goes along only on the same host.
        const auto requests = service.requests();
        ASSERT_EQ(requests.size(), 2u);
        // The slash after the host is part of the comparison, so only velko.test itself matches.
        // For api.velko.test the redirect is followed, but the header must be absent.
        EXPECT_EQ(requests[1].header("Authorization").has_value(), c.location.rfind("https://velko.test/", 0) == 0);
        return;
    }
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.message().rfind("Velko Kavo API baglantisi basarisiz: yönlendirme reddedildi: ", 0), 0u)
        << answer.message();
    // Just the request for /old: the target must not be contacted before the redirect is refused.
    EXPECT_EQ(service.requests().size(), 1u);
}

// Spelled out because kBase is a protected member of KavoApiTest and cannot be used in the table
// below.
const std::string kNew = std::string("/wp-json/velko-kavo/v1/new");

// "velko.test.evil.test" starts with the maker's domain but is another host, so comparing
// beginnings would not be enough. Plain http is refused even on the same host. A 307 repeats the
// method and body, so a POST may follow it on the same host but not to the subdomain, where a GET
// is allowed to go.
INSTANTIATE_TEST_SUITE_P(
    Kavo, KavoRedirects,
    ::testing::Values(RedirectCase{"same_host", "GET", 302, "https://velko.test" + kNew, true},
                      RedirectCase{"subdomain", "GET", 301, "https://api.velko.test" + kNew, true},
                      RedirectCase{"other_host", "GET", 302, "https://velko.test.evil.test" + kNew, false},
                      RedirectCase{"plain_http", "GET", 302, "http://velko.test" + kNew, false},
                      RedirectCase{"post_307_same_host", "POST", 307, "https://velko.test" + kNew, true},
                      RedirectCase{"post_307_to_subdomain_keeps_the_body_home", "POST", 307,
                                   "https://api.velko.test" + kNew, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KavoApiTest, RedirectLoopEndsAfterTen) {
    service.on(std::string(kBase) + "/loop", Reply::redirect("https://velko.test/wp-json/velko-kavo/v1/loop"));
    auto answer = forward("GET", "/loop");
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.message().rfind("Velko Kavo API baglantisi basarisiz: ", 0), 0u);
    // The first request plus ten followed redirects make 11; the redirect in the eleventh reply is
    // not followed.
    EXPECT_EQ(service.requests().size(), 11u);
}

TEST_F(KavoApiTest, DeadlineInsideTheBodyIsAReadFailure) {
    Reply slow = Reply::text(std::string(4096, 'x'));
    slow.framing = Reply::Framing::chunked;
    slow.chunk_size = 512;
    // Two chunks of 512 bytes arrive before the pause. The 1500 ms stall then outlasts the 600 ms
    // limit set below, so time runs out with the headers and part of the body received, and the
    // error is the reading one rather than the connecting one.
    slow.stall_after = 1024;
    slow.stall = std::chrono::milliseconds(1500);
    service.on(std::string(kBase) + "/slow", slow);
    env.kavo_timeout = std::chrono::milliseconds(600);
    auto answer = forward("GET", "/slow");
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.message().rfind("Velko Kavo API cevabi okunamadi: ", 0), 0u) << answer.message();
}

// A reply over the cap is refused whether its length is declared or only streamed; one of exactly
// the cap is passed on.
TEST_F(KavoApiTest, AReplyBodyOverTheCapIsRefused) {
    // The first row is one byte too long and announces its length. The second is four times the
    // cap and chunked, so its size shows only while reading. The third proves that the limit
    // itself is still allowed.
    struct Case {
        const char* name;
        std::size_t size;
        Reply::Framing framing;
        bool passed;
    } cases[] = {
        {"declared_over", commands::kKavoReplyBodyCap + 1, Reply::Framing::length, false},
        {"streamed_over", 4 * commands::kKavoReplyBodyCap, Reply::Framing::chunked, false},
        {"exactly_the_cap", commands::kKavoReplyBodyCap, Reply::Framing::chunked, true},
    };
    for (const Case& c : cases) {
        Reply big = Reply::text(std::string(c.size, 'x'), 500);
        big.framing = c.framing;
        big.chunk_size = 65536;
        // Each round registers the same path again and relies on the newest reply being served.
        service.on(std::string(kBase) + "/big", big);
        auto answer = forward("GET", "/big");
        if (c.passed) {
            ASSERT_TRUE(answer.ok()) << c.name << ": " << answer.message();
            EXPECT_EQ(answer->status, 500) << c.name;
            // The body is all x and not JSON, so it comes back under "raw", where its size shows
            // that nothing was cut off.
            EXPECT_EQ(answer->body.find("raw")->as_string().size(), c.size) << c.name;
        } else {
            ASSERT_FALSE(answer.ok()) << c.name;
            EXPECT_EQ(answer.message(), "Velko Kavo API cevabi okunamadi: cevap 1 MiB boyut sinirini asti") << c.name;
        }
    }
}

TEST_F(KavoApiTest, UnreachableServiceIsAConnectionFailure) {
    // Points the domain at port 1 on the local machine, where no server is expected. The service
    // is still needed for its certificate file, so the failure comes from connecting and not from
    // the setup.
    env.network = NetworkConfig::for_tests(service.ca_file().string(), {"velko.test", "127.0.0.1", 1});
    auto answer = forward("GET", "/me");
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.message().rfind("Velko Kavo API baglantisi basarisiz: ", 0), 0u) << answer.message();
}

// Two calls of one task command run side by side: each request is held until both have arrived.
TEST_F(DispatchTest, TwoCallsOfATaskCommandRunSideBySide) {
    MakerService service;
    // Has to be set before the first dispatch; the fixture's own environment does not point at
    // this service.
    context.environment.network = service.network();
    std::mutex mutex;
    std::condition_variable both;
    int arrived = 0;
    service.on("/wp-json/velko-kavo/v1/hold", [&](const RecordedRequest&) {
        // The handler can run for both requests at once, so the counter is changed and read under
        // the mutex. Waiting releases the lock, which lets the second request in.
        std::unique_lock lock(mutex);
        ++arrived;
        both.notify_all();
        // The first request waits with arrived at 1; the second raises it to 2 and wakes it, so
        // both answer true. If the calls ran one after the other, the first would give up after 10
        // seconds and answer false. That is shorter than the 20 seconds run_one() waits, so the
        // test would fail on the body and not on a missing answer.
        const bool met = both.wait_for(lock, std::chrono::seconds(10), [&] { return arrived >= 2; });
        return Reply::text(met ? R"({"together":true})" : R"({"together":false})");
    });
    auto first = dispatch("kavo_api_request", R"({"request":{"method":"GET","path":"/hold"}})");
    auto second = dispatch("kavo_api_request", R"({"request":{"method":"GET","path":"/hold"}})");
    // Settling the first may run the second's answer if that was posted earlier; settle() goes on
    // until its own call has a reply. Both must be in before the test ends, since the handler
    // holds references to locals.
    settle(first);
    settle(second);
    for (const auto& outcome : {first, second}) {
        ASSERT_TRUE(outcome->reply->ok) << text_of(*outcome->reply);
        // The members are in the order status, ok, body; they are not sorted by name.
        EXPECT_EQ(json::to_compact(outcome->reply->value), R"({"status":200,"ok":true,"body":{"together":true}})");
    }
}

}  // namespace
}  // namespace velko::testing
