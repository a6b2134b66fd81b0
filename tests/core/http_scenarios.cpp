/*
 * Runs the HTTPS client against a local TLS service and checks what goes over the wire, what comes
 * back and how failures are classed. The fixture's clients take their network settings from the
 * service, so URLs can name velko.test and still reach it. A test registers replies, sends a
 * request and compares the result, often with the service's request log too. Failures after the
 * response head carry that head, while a redirect the policy stops comes back as an ordinary
 * response. The last tests run the service as a separate process and check defaults and status
 * texts.
 */
#include "core/http.h"
#include "support/maker_service.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include <fstream>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velko {
namespace {

using testing::MakerService;
using testing::Reply;

constexpr std::uint64_t kCap = 1000;

// The callers' redirect rule: at most two redirects, https on the maker's domain, no user
// name, password or port.
RedirectDecision maker_policy(const Url& target, const std::vector<std::string>& requested) {
    // requested already holds the first URL: it has one entry at the first redirect, two at the
    // second and three at the third, which is where the chain stops.
    if (requested.size() > 2) return RedirectDecision::stop;
    bool allowed = is_https_on_host(target, MakerService::kDomain) && !target.has_credentials() && !target.port;
    return allowed ? RedirectDecision::follow : RedirectDecision::stop;
}

class Https : public ::testing::Test {
protected:
    // Passing via swaps the network settings of the fixture's service for another's, which changes
    // both the address reached and the CA trusted.
    HttpClient client(RedirectPolicy policy = maker_policy, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                      const MakerService* via = nullptr) {
        HttpClientOptions options;
        options.user_agent = "Velko Test/1";
        options.timeout = timeout;
        options.redirect_policy = std::move(policy);
        options.network = (via ? via : &service)->network();
        auto made = HttpClient::create(std::move(options));
        EXPECT_TRUE(made.ok());
        return std::move(made).value();
    }

    // An absent cap means the body may be of any length; tests of cut bodies and ranges pass
    // std::nullopt so that kCap cannot be what ended the transfer. The path must give a valid URL,
    // as value() is taken at once.
    HttpRequest get(std::string_view path, std::optional<std::uint64_t> cap = kCap) {
        HttpRequest request;
        request.url = parse_url(service.url(path)).value();
        request.body_cap = cap;
        return request;
    }

    std::vector<std::string> logged_paths() {
        std::vector<std::string> paths;
        for (const auto& r : service.requests()) paths.push_back(r.path);
        return paths;
    }

    MakerService service;
};

// Builds a body of n equal bytes; chunk matters for chunked framing. With the default of 300, a
// body of 1001 splits into 300, 300, 300 and 101, so the cap of 1000 is crossed inside the last
// chunk.
Reply sized(std::size_t n, Reply::Framing framing, std::size_t chunk = 300) {
    Reply r = Reply::text(std::string(n, 'x'));
    r.framing = framing;
    r.chunk_size = chunk;
    return r;
}

TEST_F(Https, BodyCapHoldsForDeclaredAndChunkedBodies) {
    struct Case {
        const char* name;
        Reply reply;
        std::optional<HttpErrorKind> failure;
    };
    // A declared length lets the client refuse before reading the body; a chunked body announces
    // no total, so the excess shows only while bytes are counted. Hence the two error kinds for
    // the same size.
    const Case cases[] = {
        {"declared, exactly the cap", sized(kCap, Reply::Framing::length), std::nullopt},
        {"declared, cap + 1", sized(kCap + 1, Reply::Framing::length), HttpErrorKind::declared_too_large},
        {"chunked, exactly the cap", sized(kCap, Reply::Framing::chunked), std::nullopt},
        {"chunked, cap + 1", sized(kCap + 1, Reply::Framing::chunked), HttpErrorKind::body_too_large},
        {"chunked, one chunk of cap + 1", sized(kCap + 1, Reply::Framing::chunked, 5000),
         HttpErrorKind::body_too_large},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.on("/body", c.reply);
        auto result = client().send(get("/body"));
        if (!c.failure) {
            ASSERT_TRUE(result.ok()) << result.error().cause;
            EXPECT_EQ(result->body, std::string(kCap, 'x'));
            EXPECT_EQ(result->head.status, 200);
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().kind, *c.failure) << result.error().cause;
            ASSERT_TRUE(result.error().after_head());
            EXPECT_EQ(result.error().head->status, 200);
        }
    }
}

TEST_F(Https, StreamingSinkNeverReceivesMoreThanTheCap) {
    struct Collect : BodySink {
        bool head_seen = false;
        std::string bytes;
        Result<void> on_head(const HttpResponseHead&) override {
            head_seen = true;
            return {};
        }
        Result<void> on_chunk(std::string_view chunk) override {
            bytes.append(chunk);
            return {};
        }
    };
    service.on("/big", sized(5 * kCap, Reply::Framing::chunked, 300));
    Collect streamed;
    auto result = client().send(get("/big"), streamed);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, HttpErrorKind::body_too_large);
    EXPECT_LE(streamed.bytes.size(), kCap);

    // A declared length over the cap stops before the sink sees anything.
    service.on("/declared", sized(kCap + 1, Reply::Framing::length));
    Collect declared;
    auto refused = client().send(get("/declared"), declared);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, HttpErrorKind::declared_too_large);
    EXPECT_EQ(refused.error().head->content_length, kCap + 1);
    EXPECT_FALSE(declared.head_seen);
    EXPECT_TRUE(declared.bytes.empty());
}

TEST_F(Https, RedirectsAreFollowedOnlyWhereThePolicyAllows) {
    service.on("/final", Reply::text("done"));
    service.on("/two", Reply::redirect("https://cdn.velko.test/final"));
    service.on("/three", Reply::redirect("/two"));
    struct Case {
        const char* location;  // the first answer's Location
        bool followed;
    };
    // evilvelko.test ends in the domain's letters but lacks the dot before them, and
    // velko.test.evil.test merely begins with them, so a host check by plain suffix or prefix
    // would let one of them through.
    const Case cases[] = {
        {"/two", true},  // two redirects, the second onto a subdomain
        {"/three", false},  // the third redirect is handed back
        {"http://velko.test/final", false},
        {"https://evil.test/final", false},
        {"https://evilvelko.test/final", false},
        {"https://velko.test.evil.test/final", false},
        {"https://user@velko.test/final", false},
        {"https://:secret@velko.test/final", false},
        {"https://velko.test:8443/final", false},
        {"https://velko.test\\@evil.test/final", false},  // '\' ends the host: still velko.test
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        service.on("/start", Reply::redirect(c.location, 302));
        service.clear_requests();
        auto result = client().send(get("/start"));
        ASSERT_TRUE(result.ok()) << result.error().cause;
        // The parser turns the backslash into a slash, so @evil.test/final becomes a path on
        // velko.test and the policy lets it through. No route is registered for that path, so the
        // check stops at the URL requested.
        if (std::string_view(c.location) == "https://velko.test\\@evil.test/final") {
            EXPECT_EQ(result->head.requested.back(), "https://velko.test/@evil.test/final");
            continue;
        }
        if (c.followed) {
            EXPECT_EQ(result->head.status, 200);
            EXPECT_EQ(result->body, "done");
            EXPECT_EQ(result->head.requested,
                      (std::vector<std::string>{"https://velko.test/start", "https://velko.test/two",
                                                "https://cdn.velko.test/final"}));
        } else {
            EXPECT_EQ(result->head.status, 302);
            EXPECT_EQ(result->head.status_text(), "302 Found");
            // The response handed back belongs to the last request that went out, so nothing was
            // asked of the refused target. In the /three case that request is /two, for the
            // refused hosts it is /start.
            EXPECT_EQ(logged_paths().back(), result->head.url.substr(result->head.url.rfind('/')));
        }
    }
    // The third redirect's target was never requested.
    service.on("/start", Reply::redirect("/three"));
    service.clear_requests();
    auto third = client().send(get("/start"));
    ASSERT_TRUE(third.ok());
    EXPECT_EQ(logged_paths(), (std::vector<std::string>{"/start", "/three", "/two"}));
    EXPECT_EQ(third->head.header("Location"), "https://cdn.velko.test/final");
}

TEST_F(Https, PolicySeesTheResolvedTargetAndTheChainSoFar) {
    // Resolved against /a/start, the path goes from /a/ up to the root by the two dots and then
    // down to /b/next, the single dot changing nothing.
    service.on("/a/start", Reply::redirect("../b/./next?x=1#frag"));
    service.on("/b/next", Reply::text("ok"));
    std::vector<std::pair<std::string, std::vector<std::string>>> seen;
    auto recording = [&](const Url& target, const std::vector<std::string>& requested) {
        seen.emplace_back(target.href(), requested);
        return RedirectDecision::follow;
    };
    auto result = client(recording).send(get("/a/start"));
    ASSERT_TRUE(result.ok()) << result.error().cause;
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, "https://velko.test/b/next?x=1#frag");
    EXPECT_EQ(seen[0].second, std::vector<std::string>{"https://velko.test/a/start"});
    EXPECT_EQ(service.requests().back().query, "x=1");  // the fragment never goes on the wire
}

TEST_F(Https, RedirectFailuresWithoutARestrictivePolicy) {
    service.on("/loop", Reply::redirect("/loop"));
    service.on("/plain", Reply::redirect("http://velko.test/x"));
    service.on("/broken", Reply::redirect("https://[::1/"));
    struct Case {
        const char* path;
        HttpErrorKind kind;
    };
    // With an empty policy the client's own limits are left: a loop ends in too_many_redirects, a
    // step down to http is refused, and a Location with an unclosed IPv6 bracket cannot be parsed.
    const Case cases[] = {
        {"/loop", HttpErrorKind::too_many_redirects},
        {"/plain", HttpErrorKind::redirect},
        {"/broken", HttpErrorKind::redirect},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        service.clear_requests();
        auto result = client(RedirectPolicy()).send(get(c.path));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().kind, c.kind) << result.error().cause;
    }
    EXPECT_EQ(service.requests().size(), 1u);  // the broken Location was not requested
}

TEST_F(Https, BodyCutMidwayIsReportedAfterTheHead) {
    struct Case {
        const char* name;
        Reply reply;
    };
    // Three ways to end early: 800 bytes where 1000 were declared, 400 of 800 chunked bytes with
    // no closing zero-length chunk, and 300 bytes of a body of 800. Each must fail instead of
    // passing a short body as complete.
    Reply declared = Reply::text(std::string(800, 'y'));
    declared.declared_length = 1000;
    Reply chunked = sized(800, Reply::Framing::chunked, 100);
    chunked.cut_after = 400;
    Reply length_cut = Reply::text(std::string(800, 'y'));
    length_cut.cut_after = 300;
    const Case cases[] = {{"declared longer than sent", declared},
                          {"chunked without its last chunk", chunked},
                          {"declared, cut at 300", length_cut}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.on("/cut", c.reply);
        auto result = client().send(get("/cut", std::nullopt));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().kind, HttpErrorKind::body_cut) << result.error().cause;
        ASSERT_TRUE(result.error().after_head());
        EXPECT_EQ(result.error().head->status, 200);
    }
}

TEST_F(Https, RangeRequestSeesPartialContentOrTheWholeBody) {
    std::string artifact;
    for (int i = 0; i < 1000; ++i) artifact += char('a' + i % 26);
    Reply honoured = Reply::text(artifact);
    honoured.honour_range = true;
    service.on("/honoured", honoured);
    service.on("/ignored", Reply::text(artifact));

    auto request = get("/honoured", std::nullopt);
    // Offset 400 of 1000 bytes asks for bytes 400 to 999, so 600 remain; content_length counts
    // this part and not the whole artifact.
    request.headers.push_back(range_from(400));
    auto partial = client().send(request);
    ASSERT_TRUE(partial.ok()) << partial.error().cause;
    EXPECT_EQ(partial->head.status, 206);
    EXPECT_EQ(partial->head.header("content-range"), "bytes 400-999/1000");
    EXPECT_EQ(partial->head.content_length, 600u);
    EXPECT_EQ(partial->body, artifact.substr(400));
    EXPECT_EQ(service.requests().back().header("Range"), "bytes=400-");

    request.url = parse_url(service.url("/ignored")).value();
    // The same Range header goes to a route that ignores it. A 200 carries the whole body from
    // byte 0, so a caller resuming a download must look at the status before it appends.
    auto whole = client().send(request);
    ASSERT_TRUE(whole.ok());
    EXPECT_EQ(whole->head.status, 200);
    EXPECT_FALSE(whole->head.header("Content-Range"));
    EXPECT_EQ(whole->body, artifact);
}

TEST_F(Https, DownloadStreamsIntoAFileThroughASink) {
    // The sink accepts a 206 alone: a 200 would bring the bytes before the offset as well, and the
    // file would no longer match the expected tail. An error from on_head ends the transfer.
    struct FileSink : BodySink {
        std::ofstream out;
        int status = 0;
        Result<void> on_head(const HttpResponseHead& head) override {
            status = head.status;
            if (head.status != 206) return Error("beklenmeyen durum");
            return {};
        }
        Result<void> on_chunk(std::string_view bytes) override {
            out.write(bytes.data(), std::streamsize(bytes.size()));
            return out ? Result<void>() : Result<void>(Error("yazılamadı"));
        }
    };
    std::string artifact(70000, '\0');
    for (std::size_t i = 0; i < artifact.size(); ++i) artifact[i] = char(i * 7);
    Reply reply = Reply::text(artifact);
    reply.honour_range = true;
    service.on("/artifact", reply);
    testing::TempDir dir;
    auto path = dir.path() / "artifact.part";
    {
        // The inner scope ends the sink and closes its stream, which flushes the buffer; without
        // it the file could be read below before its last bytes are written.
        FileSink sink;
        sink.out.open(path, std::ios::binary);
        auto request = get("/artifact", std::nullopt);
        request.headers.push_back(range_from(1000));
        auto head = client().send(request, sink);
        ASSERT_TRUE(head.ok()) << head.error().cause;
        EXPECT_EQ(sink.status, 206);
    }
    std::ifstream in(path, std::ios::binary);
    std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, artifact.substr(1000));

    // A sink that refuses the head stops the transfer with its own text.
    FileSink refusing;
    // Without a Range header the reply is a 200, which on_head refuses. This sink's file was never
    // opened, so a chunk delivered anyway would be reported as a write error with another text.
    auto refused = client().send(get("/artifact", std::nullopt), refusing);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, HttpErrorKind::sink);
    EXPECT_EQ(refused.error().cause, "beklenmeyen durum");
}

TEST_F(Https, RequestGoesOutAsTheNormalisedUrlWithMethodHeadersAndBody) {
    service.on("/a/c", Reply::text("ok"));
    HttpRequest request;
    request.method = "POST";
    // Scheme and host become lower case, the default port 443 goes, /a/./b/../c shrinks to /a/c,
    // and ä and the blank are percent-encoded as UTF-8. The fragment is not sent.
    request.url = parse_url("HTTPS://VELKO.test:443/a/./b/../c?x=ä y#drop").value();
    request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer t", true}};
    request.body = "{\"k\":1}";
    auto result = client().send(request);
    ASSERT_TRUE(result.ok()) << result.error().cause;
    auto seen = service.requests().back();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, "/a/c");
    EXPECT_EQ(seen.query, "x=%C3%A4%20y");
    EXPECT_EQ(seen.body, "{\"k\":1}");
    EXPECT_EQ(seen.header("Authorization"), "Bearer t");
    EXPECT_EQ(seen.header("User-Agent"), "Velko Test/1");
    EXPECT_EQ(seen.header("Host"), "velko.test");
}

TEST_F(Https, SendsOnlyTheHeadersTheRequestNames) {
    service.on("/plain", Reply::text("ok"));
    service.on("/json", Reply::text("ok"));
    auto names_of = [](const testing::RecordedRequest& seen) {
        std::vector<std::string> names;
        for (const auto& [name, value] : seen.headers) {
            if (name.find('_') != std::string::npos) continue;  // the server's own REMOTE_ADDR and the like
            std::string lower = name;
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            names.push_back(lower);
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    ASSERT_TRUE(client().send(get("/plain")).ok());
    // No library default such as "Accept: */*": the host, the agent and nothing else.
    EXPECT_EQ(names_of(service.requests().back()), (std::vector<std::string>{"host", "user-agent"}));

    HttpRequest named = get("/json");
    named.headers = {{"Accept", "application/json"}};
    ASSERT_TRUE(client().send(named).ok());
    EXPECT_EQ(service.requests().back().header("Accept"), "application/json");
}

TEST_F(Https, SensitiveHeadersStayOnTheirHostAcrossRedirects) {
    service.on("/same", Reply::redirect("/end", 307));
    service.on("/away", Reply::redirect("https://api.velko.test/end", 303));
    service.on("/end", Reply::text("ok"));
    struct Case {
        const char* path;
        bool keeps_token;
        const char* method_after;
    };
    // 307 repeats the request with its method, while 303 turns the POST into a GET. The token is
    // dropped for api.velko.test although it lies under the same domain: a subdomain counts as
    // another host.
    const Case cases[] = {{"/same", true, "POST"}, {"/away", false, "GET"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        HttpRequest request = get(c.path);
        request.method = "POST";
        request.body = "payload";
        request.headers = {{"Authorization", "Bearer t", true}};
        service.clear_requests();
        auto result = client(RedirectPolicy()).send(request);
        ASSERT_TRUE(result.ok()) << result.error().cause;
        auto last = service.requests().back();
        EXPECT_EQ(last.path, "/end");
        EXPECT_EQ(last.header("Authorization").has_value(), c.keeps_token);
        EXPECT_EQ(last.method, c.method_after);
    }
}

TEST_F(Https, OnlyHttpsIsRequested) {
    for (const char* text : {"http://velko.test/x", "wss://velko.test/x", "file:///etc/passwd"}) {
        HttpRequest request;
        // parse_url accepts all three texts, so the refusal comes from the client, and the empty
        // log shows that it comes before any request.
        request.url = parse_url(text).value();
        auto result = client().send(request);
        ASSERT_FALSE(result.ok()) << text;
        EXPECT_EQ(result.error().kind, HttpErrorKind::invalid_request);
    }
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(Https, CertificatesForAnotherNameOrFromAnotherAuthorityAreRefused) {
    MakerService wrong_name(MakerService::Certificate::other_name);
    wrong_name.on("/x", Reply::text("should not arrive"));
    HttpRequest request;
    request.url = parse_url(wrong_name.url("/x")).value();
    // Address and CA both come from wrong_name here, so the name in the certificate is the one
    // thing left to refuse.
    auto refused = client(maker_policy, std::chrono::seconds(10), &wrong_name).send(request);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, HttpErrorKind::tls) << refused.error().cause;
    EXPECT_TRUE(wrong_name.requests().empty());

    // Right name, but this client trusts only the other service's CA.
    MakerService stranger;
    HttpClientOptions options;
    // The CA belongs to wrong_name but the port to stranger. The URL from get names just the
    // domain, and this override decides where the connection lands, so the fixture's own service
    // is not involved.
    options.network = NetworkConfig::for_tests(wrong_name.ca_file().string(), {MakerService::kDomain, "127.0.0.1",
                                                                              stranger.port()});
    auto untrusted = HttpClient::create(options).value().send(get("/x"));
    ASSERT_FALSE(untrusted.ok());
    EXPECT_EQ(untrusted.error().kind, HttpErrorKind::tls);
}

TEST_F(Https, OneDeadlineCoversTheWholeChain) {
    // Each hop alone fits the limit; together they do not.
    auto slow = [](std::string next) {
        return testing::Handler([next](const testing::RecordedRequest&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            return next.empty() ? Reply::text("late") : Reply::redirect(next);
        });
    };
    service.on("/s1", slow("/s2"));
    service.on("/s2", slow("/s3"));
    service.on("/s3", slow(""));
    // Three waits of 400 ms make 1200 ms against a limit of 1000. The first two hops take about
    // 800, so a limit counted anew for each hop would let the chain finish.
    auto result = client(RedirectPolicy(), std::chrono::milliseconds(1000)).send(get("/s1"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, HttpErrorKind::timeout) << result.error().cause;
}

TEST_F(Https, DeadlineRunningOutInTheBodyIsReportedAfterTheHead) {
    Reply stalling = sized(600, Reply::Framing::chunked, 100);
    // The service sends 200 of 600 bytes and then pauses for 900 ms, well past the limit of 300
    // ms. The failure must be timeout and not body_cut, since time ran out before the body ended.
    stalling.stall_after = 200;
    stalling.stall = std::chrono::milliseconds(900);
    service.on("/stall", stalling);
    auto result = client(maker_policy, std::chrono::milliseconds(300)).send(get("/stall"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, HttpErrorKind::timeout) << result.error().cause;
    ASSERT_TRUE(result.error().after_head());
    EXPECT_EQ(result.error().head->status, 200);
}

TEST_F(Https, ErrorStatusesArriveAsResponsesWithTheirBody) {
    const std::pair<int, const char*> cases[] = {{404, "404 Not Found"}, {500, "500 Internal Server Error"},
                                                 {599, "599 <unknown status code>"}, {204, "204 No Content"}};
    // An error status is no failed transfer: the caller gets ok() and must look at head.status
    // itself. A 204 has no body by definition, so its reply is registered empty.
    for (const auto& [status, text] : cases) {
        SCOPED_TRACE(status);
        service.on("/status", Reply::text(status == 204 ? "" : "{\"error\":true}", status));
        auto result = client().send(get("/status"));
        ASSERT_TRUE(result.ok()) << result.error().cause;
        EXPECT_EQ(result->head.status, status);
        EXPECT_EQ(result->head.status_text(), text);
        EXPECT_EQ(result->body, status == 204 ? "" : "{\"error\":true}");
    }
}

// The standalone service, as end-to-end tests start it: a scenario file in, port and CA out.
TEST(StandaloneMakerService, ServesAScenarioFileAndLogsRequests) {
    testing::TempDir dir;
    auto scenario = dir.path() / "scenario.json";
    // Both streams are temporaries that close at the end of their statement, so the files are
    // complete before the service starts. bodyFile names payload.bin without a folder; the file
    // lies next to the scenario.
    std::ofstream(dir.path() / "payload.bin") << "0123456789";
    std::ofstream(scenario) << R"({"routes": {
        "/start": {"status": 302, "headers": {"Location": "/payload"}},
        "/payload": {"bodyFile": "payload.bin", "honourRange": true}}})";

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child the pipe's write end becomes standard output, the read end is closed, and
    // standard input is /dev/null, so the service's lines arrive in out[0].
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::string program = VELKO_TEST_MAKER_SERVICE, argument = scenario.string();
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    struct Stop {  // also when an assertion below ends the test early
        pid_t pid;
        int status = -1;
        // Sends SIGTERM once and reaps the child. Clearing pid makes a later call return the
        // stored status, so the destructor after an explicit stop cannot signal a process that got
        // the same number.
        int operator()() {
            if (pid > 0) {
                kill(pid, SIGTERM);
                waitpid(pid, &status, 0);
                pid = 0;
            }
            return status;
        }
        ~Stop() { (*this)(); }
    } stop{pid};
    // The parent's copy of the write end must go, or reading would never meet the end of the pipe
    // after the child exits.
    close(out[1]);
    FILE* lines = fdopen(out[0], "r");
    auto next_line = [&] {
        char buffer[512] = {0};
        return fgets(buffer, sizeof buffer, lines) ? std::string(buffer) : std::string();
    };
    // Declarators are initialised from left to right, so the port line is read first. Reading also
    // waits until the service has printed both lines, and the client needs both values to connect.
    std::string port_line = next_line(), ca_line = next_line();
    ASSERT_EQ(port_line.rfind("port ", 0), 0u) << port_line;
    ASSERT_EQ(ca_line.rfind("ca ", 0), 0u) << ca_line;
    auto port = std::uint16_t(std::stoi(port_line.substr(5)));
    // Skips the three characters of the prefix and leaves out the line break: a line of 20
    // characters gives 20 - 4 = 16 for the path.
    std::string ca = ca_line.substr(3, ca_line.size() - 4);

    HttpClientOptions options;
    options.network = NetworkConfig::for_tests(ca, {MakerService::kDomain, "127.0.0.1", port});
    HttpRequest request;
    request.url = parse_url("https://velko.test/start?x=1").value();
    request.headers.push_back(range_from(4));
    auto result = HttpClient::create(options).value().send(request);
    // The log lines are read and the process stopped before the first check on the result, so a
    // failed assertion there finds everything already collected and closed.
    std::string first = next_line(), second = next_line();
    int status = stop();
    fclose(lines);

    ASSERT_TRUE(result.ok()) << result.error().cause;
    EXPECT_EQ(result->head.status, 206);
    EXPECT_EQ(result->body, "456789");
    // The query belongs to the first URL and does not pass to /payload, whose Location has none.
    // The Range header does pass on, giving 10 - 4 = 6 bytes.
    EXPECT_EQ(first, "request GET /start?x=1\n");
    EXPECT_EQ(second, "request GET /payload\n");
    // SIGTERM must lead to an orderly exit with status 0; a process killed by the signal would
    // fail WIFEXITED.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(std::filesystem::exists(ca));  // the CA goes away with the process
}

TEST(HttpNetwork, ProductionCarriesNoOverride) {
    EXPECT_FALSE(NetworkConfig::production().has_override());
    EXPECT_FALSE(NetworkConfig::production().ca_file());
    EXPECT_FALSE(NetworkConfig::production().connect_to());
    // Default options carry no override either, so code that leaves network unset gets no test
    // address or CA.
    EXPECT_FALSE(HttpClientOptions().network.has_override());
}

TEST(HttpStatus, StandardReasonPhrasesReplaceTheServers) {
    // 599 and 299 have no standard phrase and get the fixed placeholder, though 299 lies in the
    // success range.
    const std::pair<int, const char*> cases[] = {
        {200, "200 OK"}, {206, "206 Partial Content"}, {302, "302 Found"}, {404, "404 Not Found"},
        {500, "500 Internal Server Error"}, {599, "599 <unknown status code>"}, {299, "299 <unknown status code>"},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(http_status_text(code), text);
}

}  // namespace
}  // namespace velko
