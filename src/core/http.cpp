/*
 * Sends an HTTPS GET or POST through libcurl and follows redirects itself, one curl transfer per
 * hop. HttpClient::send enters run_chain, which loops over hops with a fresh curl handle and a
 * fresh Hop each time; one deadline and one list of requested addresses span the chain. During a
 * transfer curl calls on_header, which collects the head and lets finish_head decide between
 * following, failing and accepting, and then on_body, which enforces the cap and passes bytes to
 * the sink or the string. The callbacks stop a transfer by returning 0 and leave the reason in the
 * Hop, which run_chain reads before it looks at curl's own code.
 */
#include "core/http.h"

#include "core/ascii.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

namespace velko {
namespace {

// The end also loses CR and LF because curl hands over header lines with their line ending; a line
// holding nothing else becomes empty, which is how on_header sees the end of a head.
std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

std::optional<std::uint64_t> parse_length(std::string_view s) {
    s = trim_ows(s);
    // Nineteen digits are at most 9999999999999999999, which is below 2^64, so the sum below
    // cannot overflow. A sign, an inner space or a list such as "5, 5" gives none.
    if (s.empty() || s.size() > 19 || s.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) v = v * 10 + std::uint64_t(c - '0');
    return v;
}

// Other 3xx codes, such as 300 or 304, are handed to the caller as ordinary responses even when
// they carry a Location.
bool is_redirect_status(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Matches the domain itself or a name below it. For "example.org", "a.example.org" matches, while
// "badexample.org" does not, since the character before the suffix must be a dot. A host that is
// an IP address never matches.
bool host_in_domain(const Url& url, std::string_view domain) {
    if (url.host_kind != HostKind::domain) return false;
    const std::string& h = url.host;
    if (h == domain) return true;
    return h.size() > domain.size() + 1 && h.compare(h.size() - domain.size(), domain.size(), domain) == 0 &&
           h[h.size() - domain.size() - 1] == '.';
}

HttpError make_error(HttpErrorKind kind, std::string cause, std::optional<HttpResponseHead> head = {}) {
    HttpError e;
    e.kind = kind;
    e.cause = std::move(cause);
    e.head = std::move(head);
    return e;
}

// One deleter serves both curl types, so handles and lists are released on each return path of
// run_chain.
struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlDeleter>;

CurlList make_list(const std::vector<std::string>& lines) {
    curl_slist* list = nullptr;
    // curl copies the string, so the lines may go away once the list is built. No lines give a
    // null list.
    for (const auto& line : lines) list = curl_slist_append(list, line.c_str());
    return CurlList(list);
}

// One hop of a chain: a single curl transfer and what its callbacks learned.
struct Hop {
    // The pointers are borrowed from run_chain and must stay valid until curl_easy_perform
    // returns. Either sink or body is set, and on_body falls back to body when there is no sink.
    const HttpClientOptions* options = nullptr;
    BodySink* sink = nullptr;
    std::string* body = nullptr;
    std::optional<std::uint64_t> cap;
    const Url* url = nullptr;
    std::vector<std::string>* requested = nullptr;
    std::size_t redirects_followed = 0;

    HttpResponseHead head;
    bool in_head = false;
    // Set once the response is accepted as the final one, not when a followed redirect's head
    // ends. on_body refuses bytes before that, and run_chain uses it to tell a cut body from a
    // missing answer.
    bool head_done = false;
    std::uint64_t received = 0;
    std::optional<HttpError> failure;
    std::optional<Url> follow;  // set when this hop ends in a redirect we follow

    // Runs when the final header line of a non-informational response arrived.
    bool finish_head() {
        head.content_length.reset();
        // A Content-Length that does not parse counts as undeclared; the body is then limited by
        // the running count in on_body alone.
        if (auto length = head.header("Content-Length")) head.content_length = parse_length(*length);
        head.url = url->serialize(true);
        head.requested = *requested;
        if (is_redirect_status(head.status)) {
            if (auto location = head.header("Location")) {
                // The current address is the base, so a relative Location resolves against the hop
                // that sent it. An unusable address fails the request before the policy is asked.
                auto target = parse_url(trim_ows(*location), url);
                if (!target.ok()) {
                    failure = make_error(HttpErrorKind::redirect, "yönlendirme adresi çözülemedi: " + *location);
                    return false;
                }
                // Without a policy, redirects are followed. One the policy declines is no error:
                // the code falls through and the 3xx response goes to the caller with its body.
                bool go = !options->redirect_policy ||
                          options->redirect_policy(target.value(), *requested) == RedirectDecision::follow;
                if (go) {
                    // Counts redirects already followed: with max_redirects 2, the third one the
                    // policy accepts fails here, and with 0 the first does.
                    if (redirects_followed >= options->max_redirects) {
                        failure = make_error(HttpErrorKind::too_many_redirects, "çok fazla yönlendirme");
                        return false;
                    }
                    // Checked here because each hop is a new transfer with curl's own following
                    // switched off, so the rule must hold for each target before it is requested.
                    if (target->scheme != "https") {
                        failure = make_error(HttpErrorKind::redirect,
                                             "https olmayan adrese yönlendirme: " + target->serialize(true));
                        return false;
                    }
                    follow = std::move(target).value();
                    return false;  // ends this transfer; the body of a followed redirect is not read
                }
            }
        }
        head_done = true;
        // Refuses by the declared length before the sink is told of the response or a body byte is
        // taken. A length equal to the cap passes.
        if (cap && head.content_length && *head.content_length > *cap) {
            failure = make_error(HttpErrorKind::declared_too_large,
                                 "bildirilen gövde uzunluğu " + std::to_string(*head.content_length) +
                                     " bayt, sınır " + std::to_string(*cap),
                                 head);
            return false;
        }
        if (sink) {
            auto accepted = sink->on_head(head);
            if (!accepted.ok()) {
                failure = make_error(HttpErrorKind::sink, accepted.message(), head);
                return false;
            }
        }
        return true;
    }

    // Called by curl once per header line. Returning anything but the line's full size makes curl
    // abort the transfer.
    static size_t on_header(char* data, size_t size, size_t count, void* self_ptr) {
        auto* self = static_cast<Hop*>(self_ptr);
        std::string_view line(data, size * count);
        if (line.substr(0, 5) == "HTTP/") {
            // A new status line starts the head over, because an informational response such as
            // 100 can come before the final one; its headers must not mix with the final ones.
            self->head.headers.clear();
            self->head.status = 0;
            std::size_t space = line.find(' ');
            if (space != std::string_view::npos) {
                // In "HTTP/1.1 200 OK" the space is at index 8, so the three characters from index
                // 9 give 200. An unreadable code leaves the status 0.
                auto code = parse_length(line.substr(space + 1, 3));
                if (code) self->head.status = int(*code);
            }
            self->in_head = true;
            return size * count;
        }
        // Lines after the head has ended, such as the trailers of a chunked body, are ignored, so
        // they cannot change a head the sink has already seen.
        if (!self->in_head) return size * count;
        if (trim_ows(line).empty()) {
            self->in_head = false;
            // An informational head is skipped and the next status line is awaited; finish_head
            // runs for the final response only.
            if (self->head.status >= 100 && self->head.status < 200) return size * count;
            return self->finish_head() ? size * count : 0;
        }
        std::size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            self->head.headers.push_back(
                {std::string(trim_ows(line.substr(0, colon))), std::string(trim_ows(line.substr(colon + 1)))});
        }
        return size * count;
    }

    static size_t on_body(char* data, size_t size, size_t count, void* self_ptr) {
        auto* self = static_cast<Hop*>(self_ptr);
        std::size_t n = size * count;
        if (!self->head_done) return 0;
        // Written as a subtraction so that the sum cannot overflow; testing n first keeps cap - n
        // from going below zero. With cap 10 and 6 bytes received, a chunk of 5 fails (6 > 5) and
        // one of 4 passes (6 > 6 is false), making exactly 10. A chunk that would cross the cap is
        // refused whole.
        if (self->cap && (n > *self->cap || self->received > *self->cap - n)) {
            self->failure = make_error(HttpErrorKind::body_too_large,
                                       "gövde " + std::to_string(*self->cap) + " bayt sınırını aştı", self->head);
            return 0;
        }
        self->received += n;
        std::string_view bytes(data, n);
        if (self->sink) {
            auto accepted = self->sink->on_chunk(bytes);
            if (!accepted.ok()) {
                self->failure = make_error(HttpErrorKind::sink, accepted.message(), self->head);
                return 0;
            }
        } else {
            self->body->append(bytes);
        }
        return n;
    }
};

// Sorts curl's codes into the kinds callers act on. Aborts made by the callbacks do not get here,
// as run_chain handles failure and follow first.
HttpErrorKind kind_of(CURLcode rc, bool after_head) {
    switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
        return HttpErrorKind::timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
        return HttpErrorKind::connect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
        return HttpErrorKind::tls;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_FUNCTION_ARGUMENT:
        return HttpErrorKind::invalid_request;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        // The same connection loss means a truncated body once the head was accepted, and no
        // usable answer before that.
        return after_head ? HttpErrorKind::body_cut : HttpErrorKind::receive;
    default:
        return HttpErrorKind::receive;
    }
}

// A CR or LF in a value would start a further header line, and a NUL would cut the line short
// where make_list passes it as a C string.
bool header_value_ok(std::string_view s) {
    return std::none_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// Accepts the token characters HTTP allows in a field name; a space, a colon or an empty name is
// refused.
bool header_name_ok(std::string_view s) {
    if (s.empty()) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
}

// Runs the chain to its final response. The request is checked before any network use, then
// method, headers and body are copied because a redirect may change them while the caller's
// request stays as it was.
Result<HttpResponseHead, HttpError> run_chain(const HttpClientOptions& options, const HttpRequest& request,
                                              BodySink* sink, std::string* body) {
    if (request.url.scheme != "https" || !request.url.has_host())
        return make_error(HttpErrorKind::invalid_request, "yalnızca https adresleri istenebilir");
    std::string method = request.method;
    if (method != "GET" && method != "POST")
        return make_error(HttpErrorKind::invalid_request, "desteklenmeyen HTTP metodu: " + method);
    std::vector<HttpHeader> headers = request.headers;
    for (const auto& h : headers)
        if (!header_name_ok(h.name) || !header_value_ok(h.value))
            return make_error(HttpErrorKind::invalid_request, "geçersiz HTTP başlığı: " + h.name);
    std::string post_body = request.body;

    // One deadline for the whole chain: with a timeout of 30 s and a first hop of 12 s, the second
    // hop gets about 18 s.
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    std::vector<std::string> requested;
    Url url = request.url;
    std::size_t redirects = 0;

    for (;;) {
        auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                               std::chrono::steady_clock::now());
        // Must come before the value reaches curl, which takes a timeout of 0 as no limit at all.
        if (remaining.count() <= 0) return make_error(HttpErrorKind::timeout, "zaman aşımı");

        // A new handle per hop means that no option, such as the POST settings, carries over from
        // the hop before.
        CurlHandle curl(curl_easy_init());
        if (!curl) return make_error(HttpErrorKind::invalid_request, "curl tanıtıcısı oluşturulamadı");
        char errbuf[CURL_ERROR_SIZE] = {0};
        std::string wire = url.serialize(true);
        // Recorded before the transfer, so the policy and the response head see the current
        // address as the last entry.
        requested.push_back(wire);
        if (body) body->clear();

        Hop hop;
        hop.options = &options;
        hop.sink = sink;
        hop.body = body;
        hop.cap = request.body_cap;
        hop.url = &url;
        hop.requested = &requested;
        hop.redirects_followed = redirects;

        std::vector<std::string> lines;
        // "Name;" is curl's form for a header sent with an empty value; "Name:" would instead tell
        // curl to leave the header out, which the Expect and Accept lines below use on purpose.
        for (const auto& h : headers) lines.push_back(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
        // Only the headers the request names: libcurl's own defaults are switched off.
        lines.push_back("Expect:");
        const bool names_accept = std::any_of(headers.begin(), headers.end(), [](const HttpHeader& h) {
            return ascii_iequal(h.name, "accept");
        });
        if (!names_accept) lines.push_back("Accept:");
        CurlList header_list = make_list(lines);
        CurlList connect_to;
        const auto& network = options.network;
        if (network.connect_to() && host_in_domain(url, network.connect_to()->domain)) {
            std::string port = std::to_string(url.effective_port());
            connect_to = make_list({url.host + ":" + port + ":" + network.connect_to()->address + ":" +
                                    std::to_string(network.connect_to()->port)});
        }

        CURL* c = curl.get();
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
        curl_easy_setopt(c, CURLOPT_URL, wire.c_str());
        // Keeps curl from collapsing "/../" and "/./", so the path sent is the one recorded in
        // requested.
        curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        // Redirects are left to finish_head, which applies the policy, the limit and the https
        // rule, and to the loop, which drops sensitive headers.
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        // 2 requires the certificate to match the host name; with VERIFYPEER the chain is checked
        // as well.
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
        // Keeps curl from using signals for timeouts, which is needed when transfers run on
        // several threads.
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        // Without this, a proxy's answer to CONNECT would reach on_header too, and its 200 would
        // be taken for the final head.
        curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(remaining.count()));
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(remaining.count()));
        if (!options.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());
        if (network.ca_file()) curl_easy_setopt(c, CURLOPT_CAINFO, network.ca_file()->c_str());
        if (connect_to) curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_to.get());
        // A test network must not be bent by proxy variables of the machine running the tests.
        if (network.has_override()) curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
        if (method == "POST") {
            curl_easy_setopt(c, CURLOPT_POST, 1L);
            // The size must be set before COPYPOSTFIELDS: curl copies that many bytes then, and
            // without it would stop at the first NUL in the body.
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(post_body.size()));
            curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, post_body.c_str());
        } else {
            curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
        }
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Hop::on_header);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, &hop);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Hop::on_body);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &hop);

        CURLcode rc = curl_easy_perform(c);
        // The Hop is read before rc because a callback that stops the transfer makes curl report a
        // write error, even for a redirect that is simply being followed.
        if (hop.failure) return *hop.failure;
        if (hop.follow) {
            ++redirects;
            Url next = std::move(*hop.follow);
            // Credentials stay with the host and port they were meant for. The headers are erased
            // for the rest of the chain, so they are not sent again even if a later redirect leads
            // back to the first host.
            if (next.host != url.host || next.effective_port() != url.effective_port())
                headers.erase(std::remove_if(headers.begin(), headers.end(),
                                             [](const HttpHeader& h) { return h.sensitive; }),
                              headers.end());
            // 307 and 308 repeat the POST with its body; after 301, 302 or 303 it becomes a GET,
            // and Content-Type goes along with the body it described.
            bool keep_method = hop.head.status == 307 || hop.head.status == 308;
            if (method == "POST" && !keep_method) {
                method = "GET";
                post_body.clear();
                headers.erase(std::remove_if(headers.begin(), headers.end(),
                                             [](const HttpHeader& h) {
                                                 return ascii_iequal(h.name, "Content-Type");
                                             }),
                              headers.end());
            }
            url = std::move(next);
            continue;
        }
        if (rc != CURLE_OK) {
            // The error buffer holds the more specific text, but curl may leave it empty; the
            // general text for the code stands in then.
            std::string cause = errbuf[0] ? std::string(errbuf) : curl_easy_strerror(rc);
            std::optional<HttpResponseHead> head;
            // The head is attached only when it was accepted, so callers can still see the status
            // of a response whose body was cut.
            if (hop.head_done) head = hop.head;
            return make_error(kind_of(rc, hop.head_done), cause, head);
        }
        // curl can report success without an accepted head, for example when no final response
        // came; an empty head must not pass for a response.
        if (!hop.head_done) return make_error(HttpErrorKind::receive, "cevap başlığı alınamadı");
        return hop.head;
    }
}

// Runs curl's global setup once per process; threads that arrive meanwhile wait until it is done.
// create calls it before making its first handle.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// Sets both overrides at once: run_chain then takes the given CA file and sends connections for
// the chosen domain to the given address.
NetworkConfig NetworkConfig::for_tests(std::string ca_file, ConnectTo connect_to) {
    NetworkConfig config;
    config.ca_file_ = std::move(ca_file);
    config.connect_to_ = std::move(connect_to);
    return config;
}

// Names compare without regard to case and the first match wins, so of two Content-Length headers
// finish_head uses the first. None means absent, which differs from a header with an empty value.
std::optional<std::string> HttpResponseHead::header(std::string_view name) const {
    for (const auto& h : headers)
        if (ascii_iequal(h.name, name)) return h.value;
    return std::nullopt;
}

std::string HttpResponseHead::status_text() const { return http_status_text(status); }

// The options are frozen behind a pointer to const, and each send builds its own curl handle, so
// sends share no transfer state.
HttpClient::HttpClient(HttpClientOptions options)
    : options_(std::make_shared<const HttpClientOptions>(std::move(options))) {}

Result<HttpClient> HttpClient::create(HttpClientOptions options) {
    global_init();
    // The probe is dropped on return; it only shows early that curl can make handles, instead of
    // at the first send.
    CurlHandle probe(curl_easy_init());
    if (!probe) return Error("curl başlatılamadı");
    // With a timeout of zero or less, run_chain would report a timeout before its first hop.
    if (options.timeout.count() <= 0) return Error("zaman aşımı sıfırdan büyük olmalı");
    return HttpClient(std::move(options));
}

// Collects the body in memory, bounded only when the request sets body_cap. On an error the bytes
// received so far are dropped.
Result<HttpResponse, HttpError> HttpClient::send(const HttpRequest& request) const {
    std::string body;
    auto head = run_chain(*options_, request, nullptr, &body);
    if (!head.ok()) return head.error();
    return HttpResponse{std::move(head).value(), std::move(body)};
}

// The sink may already have taken the head and some chunks when an error is returned, so its owner
// must discard partial content itself.
Result<HttpResponseHead, HttpError> HttpClient::send(const HttpRequest& request, BodySink& sink) const {
    return run_chain(*options_, request, &sink, nullptr);
}

// Returns views of string literals, valid for the whole run. A code not listed, such as 299, gives
// an empty view.
std::string_view http_reason_phrase(int status) {
    switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
    }
}

// Gives "404 Not Found" for 404 and "299 <unknown status code>" for 299, so the text is never a
// bare number.
std::string http_status_text(int status) {
    auto phrase = http_reason_phrase(status);
    return std::to_string(status) + " " + (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

}  // namespace velko
