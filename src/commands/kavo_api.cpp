/*
 * Checks one account request, sends it to the maker's host and turns the reply into a status, an
 * ok flag and a JSON body. The path is checked before the URL is joined, the method once the
 * client exists, and the token just before it becomes a header; a failure at any of these ends the
 * call before anything is sent. The redirect policy reports a refused hop through a shared string
 * that is read after the send.
 */
#include "commands/kavo_api.h"

#include "core/ascii.h"
#include "core/unicode.h"
#include "core/url.h"
#include "velko/build_settings.h"

#include <algorithm>
#include <memory>

namespace velko::commands {

namespace {

// The length 3 is given because a view made from the plain literal would end at the NUL and not
// search for it.
bool has_line_break_or_nul(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

// "." or "..", also with either dot written as %2e, as the URL parser reads a segment.
bool is_dot_segment(std::string_view segment) {
    // Tabs are dropped, so a dot, a tab and a dot count as ".."; CR and LF cannot occur here,
    // since path_ok tests for them first.
    std::string lowered;
    for (char c : segment)
        if (c != '\t') lowered += ascii_lower(c);
    return lowered == "." || lowered == "%2e" || lowered == ".." || lowered == ".%2e" || lowered == "%2e." ||
           lowered == "%2e%2e";
}

// The URL parser removes dot segments (and takes a backslash for a slash), so one of them would
// carry the user's token out of the account namespace.
bool has_dot_segment(std::string_view path) {
    // Only the path proper counts: "/a?x=/../b" is cut to "/a" and passes, while "/a/%2E./b" is
    // refused.
    path = path.substr(0, path.find_first_of("?#"));
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find_first_of("/\\", start);
        if (is_dot_segment(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)))
            return true;
        if (end == std::string_view::npos) return false;
        start = end + 1;
    }
}

bool path_ok(std::string_view path) {
    return !path.empty() && path[0] == '/' && path.substr(0, 2) != "//" && path.find("://") == std::string_view::npos &&
           !has_line_break_or_nul(path) && !has_dot_segment(path);
}

std::string normalise_method(std::string_view method) {
    std::string out(trim_white_space(method));
    return ascii_upper(out);
}

void sort_keys(json::Value& value) {
    if (value.is_array()) {
        for (json::Value& item : value.as_array()) sort_keys(item);
    } else if (value.is_object()) {
        json::Object& members = value.as_object();
        for (json::Member& m : members) sort_keys(m.value);
        // The sort is stable, so members with the same key would keep their order.
        std::stable_sort(members.begin(), members.end(),
                         [](const json::Member& a, const json::Member& b) { return a.key < b.key; });
    }
}

Error connection_failed(std::string_view cause) { return Error::with_cause("Velko Kavo API baglantisi basarisiz", cause); }

}  // namespace

json::Value kavo_reply_body(std::string_view bytes) {
    std::string text = utf8_lossy(bytes);
    if (trim_white_space(text).empty()) return json::Value::object();
    auto parsed = json::parse_value(text);
    if (!parsed) return json::Value::object().add("raw", json::Value(std::move(text)));
    json::Value body = std::move(parsed).value();
    sort_keys(body);
    return body;
}

Result<KavoApiResponse> kavo_api_forward(const CommandEnvironment& env, const KavoApiRequest& request) {
    if (!path_ok(request.path)) return Error("Gecersiz Velko Kavo API yolu.");
    const std::string method = normalise_method(request.method);
    const std::string url_text = "https://" + env.maker_host + std::string(kKavoApiBasePath) + request.path;

    // Set by the redirect policy when it refuses a hop; the 3xx it stops at is then a failure.
    auto refused = std::make_shared<std::string>();
    const std::string host = env.maker_host;
    const bool carries_body = method == "POST";
    HttpClientOptions options;
    options.user_agent = "Velko Helmdeck/" + std::string(build::kAppVersion);
    options.timeout = env.kavo_timeout;
    options.max_redirects = 10;
    options.network = env.network;
    options.redirect_policy = [refused, host, carries_body](const Url& target, const std::vector<std::string>& requested) {
        bool allowed = is_https_on_host(target, host) && !target.has_credentials();
        if (allowed && carries_body) {
            auto first = parse_url(requested.front());
            // Compared with the first URL of the chain, not the previous hop, so a POST body
            // cannot move away in stages; a GET skips this test.
            allowed = first && first->host == target.host && first->effective_port() == target.effective_port();
        }
        if (!allowed) *refused = "yönlendirme reddedildi: " + target.serialize(true);
        return allowed ? RedirectDecision::follow : RedirectDecision::stop;
    };
    auto client = HttpClient::create(std::move(options));
    if (!client) return Error::with_cause("Velko Kavo istemcisi baslatilamadi", client.message());

    if (method != "GET" && method != "POST") return Error("Bu Velko Kavo API metodu desteklenmiyor.");

    auto url = parse_url(url_text);
    if (!url) return connection_failed(url.message());
    HttpRequest http;
    http.method = method;
    http.url = std::move(url).value();
    if (request.token) {
        const std::string_view token = trim_white_space(*request.token);
        if (!token.empty()) {
            // Tested after trimming, so a newline at the end of the token is dropped while one
            // inside it is refused. A blank token sends no header at all.
            if (has_line_break_or_nul(token)) return connection_failed("Authorization değeri satır sonu veya NUL içeremez");
            http.headers.push_back(HttpHeader{"Authorization", "Bearer " + std::string(token), true});
        }
    }
    if (method == "POST") {
        // A POST without a body sends {}, and a body given with a GET is not sent.
        http.body = json::to_compact(request.body ? *request.body : json::Value::object());
        http.headers.push_back(HttpHeader{"Content-Type", "application/json", false});
    }

    http.body_cap = kKavoReplyBodyCap;
    auto response = client->send(http);
    if (!response) {
        const HttpError& error = response.error();
        // The 1 MiB in the text is kKavoReplyBodyCap (1048576 = 1024 * 1024), so the two must
        // change together.
        if (error.kind == HttpErrorKind::declared_too_large || error.kind == HttpErrorKind::body_too_large)
            return Error::with_cause("Velko Kavo API cevabi okunamadi", "cevap 1 MiB boyut sinirini asti");
        // A failure after the reply's head counts as an unreadable answer, an earlier one as a
        // failed connection.
        if (error.after_head()) return Error::with_cause("Velko Kavo API cevabi okunamadi", error.cause);
        return connection_failed(error.cause);
    }
    // Without this test a refused 302 would reach the page as an ordinary reply with ok false.
    if (!refused->empty()) return connection_failed(*refused);
    const int status = response->head.status;
    // A 404 is a value, not an error: status 404, ok false and its body. A 204 with no body gives
    // ok true and {}.
    return KavoApiResponse{static_cast<std::uint16_t>(status), status >= 200 && status <= 299,
                           kavo_reply_body(response->body)};
}

}  // namespace velko::commands
