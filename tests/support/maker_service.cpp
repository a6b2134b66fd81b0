#include "support/maker_service.h"

#include "support/temp_dir.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace velko::testing {
namespace {

// One deleter serves both OpenSSL types: the overload is picked by the pointer that the unique_ptr
// holds.
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    void operator()(X509* x) const { X509_free(x); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, KeyFree>;

void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

Key make_key() {
    Key key(EVP_EC_gen("P-256"));
    require(key != nullptr, "key generation");
    return key;
}

// `cert` and `issuer` go into the context because values such as "hash" and "keyid" are worked out
// from the certificates themselves. X509_add_ext stores a copy at the end of the list (-1), so
// `ext` is freed here.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    require(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A CA when `issuer` is null, else a server certificate for `names` signed by the issuer.
Cert make_cert(EVP_PKEY* key, const std::string& common_name, X509* issuer, EVP_PKEY* issuer_key,
               const std::vector<std::string>& names, long serial) {
    Cert cert(X509_new());
    // The version field counts from zero, so 2 means X.509 v3, which extensions need.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from an hour ago until seven days ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
    // The key must be in place before the extensions, as the CA's "hash" identifier is computed
    // from it.
    X509_set_pubkey(cert.get(), key);
    // Points into the certificate, so the entry added below edits the subject in place and nothing
    // is freed.
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
    X509* signer = issuer ? issuer : cert.get();
    // For the CA this copies its own subject, which must therefore be filled in by now.
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (!issuer) {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        std::string alt;
        // Names a.test and b.test give "DNS:a.test,DNS:b.test".
        for (const auto& n : names) alt += (alt.empty() ? "DNS:" : ",DNS:") + n;
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        add_extension(cert.get(), signer, NID_subject_alt_name, alt);
        // Taken from the issuer's subject key identifier, which the CA branch adds.
        add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid");
    }
    // Signing comes last because the signature covers every field set above. X509_sign returns the
    // signature's size, or 0 on failure.
    require(X509_sign(cert.get(), issuer ? issuer_key : key, EVP_sha256()) > 0, "signing");
    return cert;
}

void write_pem(const std::filesystem::path& path, X509* cert) {
    FILE* f = std::fopen(path.c_str(), "w");
    require(f != nullptr, "CA file");
    PEM_write_X509(f, cert);
    std::fclose(f);
}

// The size check comes first since std::equal would otherwise read past a shorter `b`. The casts
// keep bytes above 127 from reaching tolower as negative values.
bool equals_ignore_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower((unsigned char)x) == std::tolower((unsigned char)y);
           });
}

// "bytes=N-" only: the one form the programs send.
std::optional<std::uint64_t> open_range_start(const std::optional<std::string>& header) {
    if (!header || header->rfind("bytes=", 0) != 0 || header->back() != '-') return std::nullopt;
    // Drops the six characters of "bytes=" and the final '-': "bytes=100-" has 10 characters, so 3
    // are kept, "100".
    std::string digits = header->substr(6, header->size() - 7);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::stoull(digits);
}

}  // namespace

// The first match wins; nullopt tells an absent header from an empty one.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (equals_ignore_case(k, name)) return v;
    return std::nullopt;
}

// Sets no Content-Type, so handle() sends application/octet-stream unless the test adds a header.
Reply Reply::text(std::string body, int status) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

Reply Reply::redirect(std::string location, int status) {
    Reply r;
    r.status = status;
    r.headers.emplace_back("Location", std::move(location));
    return r;
}

struct MakerService::Impl {
    TempDir dir;
    std::filesystem::path ca_path;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;

    // Guards `routes` and `log`.
    mutable std::mutex mutex;
    std::map<std::string, Handler> routes;
    std::vector<RecordedRequest> log;

    void handle(const httplib::Request& req, httplib::Response& res) {
        RecordedRequest recorded;
        recorded.method = req.method;
        std::string target = req.target;
        // "/a?x=1" splits into "/a" and "x=1"; without a '?' the whole target is the path.
        std::size_t q = target.find('?');
        recorded.path = target.substr(0, q);
        recorded.query = q == std::string::npos ? "" : target.substr(q + 1);
        for (const auto& [k, v] : req.headers) recorded.headers.emplace_back(k, v);
        recorded.body = req.body;
        Handler handler;
        {
            // The handler is copied out and run after the lock is released, so it may call on() or
            // requests() itself. Requests without a route are logged too.
            std::lock_guard lock(mutex);
            log.push_back(recorded);
            auto it = routes.find(recorded.path);
            if (it != routes.end()) handler = it->second;
        }
        // Ranges are this rig's decision per reply, never the library's.
        const_cast<httplib::Request&>(req).ranges.clear();
        Reply reply = handler ? handler(recorded) : Reply::text("not found", 404);

        std::string body = reply.body;
        int status = reply.status;
        auto start = reply.honour_range ? open_range_start(recorded.header("Range")) : std::nullopt;
        // With 10 bytes, "bytes=4-" gives "bytes 4-9/10", 6 bytes and status 206. A start at or
        // past the end leaves the full body and the reply's own status. The cut and the declared
        // length below count from the trimmed body.
        if (start && *start < body.size()) {
            res.set_header("Content-Range", "bytes " + std::to_string(*start) + "-" +
                                                std::to_string(body.size() - 1) + "/" + std::to_string(body.size()));
            body = body.substr(*start);
            status = 206;
        }
        res.status = status;
        std::string content_type = "application/octet-stream";
        for (const auto& [k, v] : reply.headers) {
            if (equals_ignore_case(k, "Content-Type")) content_type = v;
            else res.set_header(k, v);
        }

        // The providers run after this function has returned, so they share ownership of the body.
        auto shared = std::make_shared<std::string>(std::move(body));
        std::size_t limit = std::min(shared->size(), reply.cut_after.value_or(shared->size()));
        bool complete = limit == shared->size();
        // At least 1, so a chunk size of 0 still moves forward.
        std::size_t piece = std::max<std::size_t>(1, reply.chunk_size);
        if (reply.framing == Reply::Framing::length) {
            std::uint64_t declared = reply.declared_length.value_or(shared->size());
            if (declared == shared->size() && complete) {
                res.set_content(*shared, content_type);
                return;
            }
            // Never sends more than declared: 10 bytes declared as 6 stop at 6. With 10 declared
            // and a cut after 4, the first call writes 4 and the next, at offset 4, returns false.
            limit = std::min<std::size_t>(limit, declared);
            // Fewer bytes than declared: the connection drops where the bytes end.
            res.set_content_provider(std::size_t(declared), content_type,
                                     [shared, limit](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         if (offset >= limit) return false;
                                         sink.write(shared->data() + offset, limit - offset);
                                         return true;
                                     });
            return;
        }
        // Shared by copies of the provider, so the pause happens once. It falls between pieces:
        // with pieces of 4 and a stall after 6, the offsets are 0, 4, 8 and the sleep comes at 8.
        auto stalled = std::make_shared<bool>(false);
        auto provider = [shared, limit, complete, piece, stalled, stall_after = reply.stall_after,
                         stall = reply.stall](std::size_t offset, httplib::DataSink& sink) {
            if (stall_after && offset >= *stall_after && !*stalled) {
                *stalled = true;
                std::this_thread::sleep_for(stall);
            }
            if (offset >= limit) {
                if (!complete) return false;  // no last chunk: the body is cut
                sink.done();
                return true;
            }
            sink.write(shared->data() + offset, std::min(piece, limit - offset));
            return true;
        };
        res.set_chunked_content_provider(content_type, provider);
    }
};

// Throws std::runtime_error when a checked step fails. The TLS context takes its own references,
// so the local keys and certificates can go when the constructor ends.
MakerService::MakerService(Certificate certificate) : impl_(std::make_unique<Impl>()) {
    Key ca_key = make_key();
    Cert ca = make_cert(ca_key.get(), "Velko Test CA", nullptr, nullptr, {}, 1);
    Key server_key = make_key();
    // A wildcard does not cover the bare domain, so both names are listed.
    std::vector<std::string> names = certificate == Certificate::maker
                                         ? std::vector<std::string>{kDomain, std::string("*.") + kDomain}
                                         : std::vector<std::string>{"other.test"};
    Cert server_cert = make_cert(server_key.get(), names.front(), ca.get(), ca_key.get(), names, 2);
    impl_->ca_path = impl_->dir.path() / "ca.pem";
    write_pem(impl_->ca_path, ca.get());

    impl_->server = std::make_unique<httplib::SSLServer>(server_cert.get(), server_key.get());
    require(impl_->server->is_valid(), "server context");
    auto handler = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
        impl->handle(req, res);
    };
    // Catch-all patterns leave the path lookup to handle(), so routes added while the server runs
    // take effect.
    impl_->server->Get(".*", handler);
    impl_->server->Post(".*", handler);
    // Binding before the thread starts makes the port known to the constructor.
    impl_->port = impl_->server->bind_to_any_port("127.0.0.1");
    require(impl_->port > 0, "bind");
    // The wait below matters to the destructor as well: stop() acts only on a running server.
    impl_->thread = std::thread([server = impl_->server.get()] { server->listen_after_bind(); });
    while (!impl_->server->is_running()) std::this_thread::yield();
}

// The thread and the handlers hold raw pointers into Impl, so the thread must be joined before
// Impl is freed.
MakerService::~MakerService() {
    impl_->server->stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t MakerService::port() const { return std::uint16_t(impl_->port); }
const std::filesystem::path& MakerService::ca_file() const { return impl_->ca_path; }

NetworkConfig MakerService::network() const {
    return NetworkConfig::for_tests(impl_->ca_path.string(), {kDomain, "127.0.0.1", port()});
}

// Carries no port; that travels in network(). `path` needs its leading '/'.
std::string MakerService::url(std::string_view path, std::string_view host) const {
    return "https://" + std::string(host) + std::string(path);
}

void MakerService::on(std::string path, Reply reply) {
    on(std::move(path), Handler([reply](const RecordedRequest&) { return reply; }));
}

// Replaces an earlier handler for the same path; a request already being answered keeps its copy.
// `path` is matched without the query.
void MakerService::on(std::string path, Handler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes[std::move(path)] = std::move(handler);
}

// Returns a copy, so later requests do not change what the test holds.
std::vector<RecordedRequest> MakerService::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->log;
}

void MakerService::clear_requests() {
    std::lock_guard lock(impl_->mutex);
    impl_->log.clear();
}

}  // namespace velko::testing
