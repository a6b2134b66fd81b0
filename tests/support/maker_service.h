#pragma once
// The local maker service: an HTTPS server on 127.0.0.1 with a CA made when it starts, answering
// the paths a test registers with exact control over status, headers and body framing (declared
// length, chunked, cut mid-body, Range honoured or ignored), and logging every
// request. Clients reach it through network() with certificate checks on.
#include "core/http.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velko::testing {

struct RecordedRequest {
    std::string method;
    std::string path;   // as sent, still percent-encoded
    std::string query;  // as sent, without '?'
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::optional<std::string> header(std::string_view name) const;  // case-insensitive
};

struct Reply {
    enum class Framing { length, chunked };

    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    Framing framing = Framing::length;
    std::optional<std::uint64_t> declared_length;  // Content-Length sent instead of the body's size
    std::optional<std::size_t> cut_after;          // drop the connection after this many body bytes
    std::size_t chunk_size = 4096;                 // piece size of a chunked body
    std::optional<std::size_t> stall_after;        // chunked: pause once after this many body bytes ...
    std::chrono::milliseconds stall{0};            // ... for this long
    bool honour_range = false;  // answer "Range: bytes=N-" with 206 and Content-Range; else ignore it

    static Reply text(std::string body, int status = 200);
    static Reply redirect(std::string location, int status = 302);
};

using Handler = std::function<Reply(const RecordedRequest&)>;

class MakerService {
public:
    // `maker` serves velko.test and *.velko.test; `other_name` serves a certificate for other.test
    // from the same CA, so a client asking for velko.test must refuse it.
    enum class Certificate { maker, other_name };

    static constexpr const char* kDomain = "velko.test";

    explicit MakerService(Certificate certificate = Certificate::maker);
    ~MakerService();
    MakerService(const MakerService&) = delete;
    MakerService& operator=(const MakerService&) = delete;

    std::uint16_t port() const;
    const std::filesystem::path& ca_file() const;
    // velko.test and every subdomain, on any port, go to this server; the CA is the test CA.
    NetworkConfig network() const;
    // "https://velko.test/path" (or the given host): the port stays implicit, the mapping supplies it.
    std::string url(std::string_view path, std::string_view host = kDomain) const;

    void on(std::string path, Reply reply);      // exact path match, any method
    void on(std::string path, Handler handler);  // unregistered paths answer 404
    std::vector<RecordedRequest> requests() const;
    void clear_requests();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velko::testing
