#pragma once
// HTTPS client on libcurl. Only https, certificate and host-name verification always on.
// Redirects are followed by this code, never by curl: every hop's target is resolved with our URL
// parser, shown to the caller's policy together with the URLs already requested, and requested in
// its normalised form. One deadline covers the whole chain, connection, headers and body.
// Body caps are enforced before bytes are stored: a declared length over the cap fails before the
// body is read, a streamed body fails at the chunk that would pass the cap.
#include "core/result.h"
#include "core/url.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velko {

struct HttpHeader {
    std::string name;
    std::string value;
    // Dropped on a redirect to another host (an Authorization bearer, for example).
    bool sensitive = false;
};

// Where connections go and which roots are trusted. Production carries no override: the system
// roots and the real name resolution. The overrides exist only as values a test builds in code;
// nothing reads them from the environment, a flag or a file.
class NetworkConfig {
public:
    struct ConnectTo {
        std::string domain;  // this host and every subdomain of it ...
        std::string address; // ... connect here instead (the TLS name stays the requested host)
        std::uint16_t port = 0;
    };

    static NetworkConfig production() { return NetworkConfig(); }
    static NetworkConfig for_tests(std::string ca_file, ConnectTo connect_to);

    bool has_override() const { return ca_file_.has_value() || connect_to_.has_value(); }
    const std::optional<std::string>& ca_file() const { return ca_file_; }
    const std::optional<ConnectTo>& connect_to() const { return connect_to_; }

private:
    NetworkConfig() = default;
    std::optional<std::string> ca_file_;
    std::optional<ConnectTo> connect_to_;
};

enum class RedirectDecision { follow, stop };
// `target`: the Location resolved against the current URL. `requested`: every URL requested so far
// in this chain, the first request's URL first. A stop hands the 3xx response back as the answer.
using RedirectPolicy =
    std::function<RedirectDecision(const Url& target, const std::vector<std::string>& requested)>;

struct HttpClientOptions {
    std::string user_agent;
    std::chrono::milliseconds timeout{30000};  // total, across the whole redirect chain
    RedirectPolicy redirect_policy;            // empty: follow any https target
    std::size_t max_redirects = 10;            // one more redirect fails with too_many_redirects
    NetworkConfig network = NetworkConfig::production();
};

// "Range: bytes=<offset>-": the rest of a resource from offset on. The answer's status (206 or a
// whole-body 200) and its Content-Range header tell the caller what came back.
inline HttpHeader range_from(std::uint64_t offset) { return {"Range", "bytes=" + std::to_string(offset) + "-"}; }

struct HttpRequest {
    std::string method = "GET";  // GET or POST
    Url url;
    std::vector<HttpHeader> headers;
    std::string body;                      // sent for POST only
    std::optional<std::uint64_t> body_cap; // none: no limit
};

struct HttpResponseHead {
    int status = 0;
    std::vector<HttpHeader> headers;            // of the final response, in arrival order
    std::optional<std::uint64_t> content_length;  // the declared length, when there is one
    std::string url;                            // the URL that gave this response
    std::vector<std::string> requested;         // every URL requested in the chain, in order

    bool success() const { return status >= 200 && status <= 299; }
    // First header of that name, compared without case.
    std::optional<std::string> header(std::string_view name) const;
    // The code and the standard reason phrase, never the server's: "404 Not Found".
    std::string status_text() const;
};

struct HttpResponse {
    HttpResponseHead head;
    std::string body;
};

enum class HttpErrorKind {
    invalid_request,     // not https, bad method, a header value curl refuses
    connect,             // name resolution, connection
    tls,                 // handshake, certificate
    timeout,             // the total deadline ran out (before or during the body)
    redirect,            // a Location that does not parse or is not https
    too_many_redirects,  // more than max_redirects followed
    declared_too_large,  // Content-Length above the cap; nothing of the body was read
    body_too_large,      // the streamed body passed the cap; the chunk that crossed it was not stored
    body_cut,            // the connection ended before the body was complete
    receive,             // another failure while receiving
    sink,                // the caller's sink refused; `cause` is its text, unchanged
};

struct HttpError {
    HttpErrorKind kind = HttpErrorKind::receive;
    std::string cause;                     // the client's description, free in form
    std::optional<HttpResponseHead> head;  // set when the failure came after the response head

    bool after_head() const { return head.has_value(); }
    // "<context>: <cause>"
    Error with_context(std::string_view context) const { return Error::with_cause(context, cause); }
};

// Receives the body of the final response instead of a memory buffer (a download to a file).
class BodySink {
public:
    virtual ~BodySink() = default;
    // Called once with the final response's head, before any body byte; an error aborts.
    virtual Result<void> on_head(const HttpResponseHead& head) { return {}; }
    // Each chunk as it arrives; an error aborts the transfer with HttpErrorKind::sink.
    virtual Result<void> on_chunk(std::string_view bytes) = 0;
};

class HttpClient {
public:
    // Fails with the library's description when curl cannot be set up.
    static Result<HttpClient> create(HttpClientOptions options);

    Result<HttpResponse, HttpError> send(const HttpRequest& request) const;
    Result<HttpResponseHead, HttpError> send(const HttpRequest& request, BodySink& sink) const;

    const HttpClientOptions& options() const { return *options_; }

private:
    explicit HttpClient(HttpClientOptions options);
    std::shared_ptr<const HttpClientOptions> options_;
};

// The standard reason phrase, or an empty view for a code without one.
std::string_view http_reason_phrase(int status);
// "404 Not Found", "599 <unknown status code>".
std::string http_status_text(int status);

}  // namespace velko
