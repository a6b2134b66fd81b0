// Verifying a 64 MiB update file (size, SHA-256 and the minisign prehash in one
// pass) against `sha256sum` plus `b2sum` of the same file, and downloading it on
// loopback against `curl -o`, both from the same local HTTPS server.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

#include "core/http.h"
#include "core/sha256.h"
#include "maintenance/staged_files.h"
#include "support/maker_service.h"
#include "support/minisign_signer.h"
#include "support/temp_dir.h"

namespace {

using namespace velko;
// A multiple of 8, which the eight-byte fill below relies on: 67,108,864 / 8 = 8,388,608 whole
// steps, so the last copy ends exactly at the end of the buffer.
constexpr std::size_t kSize = 64u << 20;

// The same bytes are held in memory, for the server to send, and on disk, for the verifiers to
// read. `dir` must stay declared before `file`, whose initializer calls dir.path().
struct Artifact {
    testing::TempDir dir;
    std::filesystem::path file = dir.path() / "update.ready";
    std::string bytes;
    maintenance::AppReleaseArtifact record;
    std::string key;

    Artifact() {
        bytes.resize(kSize);
        // The fixed seed gives the same bytes on every run.
        std::mt19937_64 random(7);
        for (std::size_t i = 0; i < kSize; i += 8) {
            std::uint64_t v = random();
            std::memcpy(bytes.data() + i, &v, 8);
        }
        // These two bytes, the mark of a Windows executable, have to be set before the file is
        // written, hashed and signed, or the record would not match the file.
        bytes[0] = 'M';
        bytes[1] = 'Z';
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a benchmark opens the file.
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        testing::MinisignSigner signer(9, {1, 2, 3, 4, 5, 6, 7, 8});
        record.size = kSize;
        record.sha256 = sha256_hex(bytes);
        record.sarvoSignature = testing::base64_of(
            signer.sign({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, "bench"));
        key = testing::base64_of(signer.public_key_file());
    }
};

// Built on the first call and shared by all the benchmarks. Each one calls it before its timed
// loop, so filling, hashing and signing are not measured.
Artifact& artifact() {
    static Artifact a;
    return a;
}

void VerifyArtifact(benchmark::State& state) {
    auto& a = artifact();
    for (auto _ : state) {
        auto file = maintenance::open_staged_file(a.file, "artifact okunamadı");
        // A failed open is turned into the same result type as a failed check, so one test below
        // reports both.
        auto ok = file.ok() ? maintenance::verify_app_artifact(*file, a.record, a.key) : Result<void>(file.error());
        if (!ok.ok()) state.SkipWithError(ok.message().c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(VerifyArtifact)->Unit(benchmark::kMillisecond)->UseRealTime();

void Sha256sumPlusB2sum(benchmark::State& state) {
    auto& a = artifact();
    // `&&` runs the tools one after the other, so the file is read twice, and a failure of either
    // gives a nonzero status.
    const std::string command = "sha256sum '" + a.file.string() + "' >/dev/null && b2sum '" + a.file.string() +
                                "' >/dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("sha256sum or b2sum failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
// Real time is needed because the work happens in child processes, whose processor time is not the
// benchmark's own.
BENCHMARK(Sha256sumPlusB2sum)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Server {
    testing::MakerService service;
    // Calling artifact() here completes it before the server, so at exit the server is destroyed
    // first.
    Server() { service.on("/big", testing::Reply::text(artifact().bytes)); }
};

Server& server() {
    static Server s;
    return s;
}

// Writes to a file and hashes on the way, as the update download does.
class FileSink : public BodySink {
public:
    explicit FileSink(const std::filesystem::path& path) : out_(path, std::ios::binary | std::ios::trunc) {}
    Result<void> on_chunk(std::string_view bytes) override {
        out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        sha_.update(bytes);
        return {};
    }

private:
    std::ofstream out_;
    Sha256 sha_;
};

void DownloadOurClient(benchmark::State& state) {
    auto& s = server();
    HttpClientOptions options;
    options.network = s.service.network();
    // One client serves all iterations, and creating it is not timed; the curl benchmark starts a
    // new process each time.
    auto client = HttpClient::create(options);
    HttpRequest request;
    request.url = parse_url(s.service.url("/big", "downloads.velko.test")).value();
    const auto target = artifact().dir.path() / "ours.part";
    for (auto _ : state) {
        // A new sink per iteration truncates the target, and its closing at the end of the loop
        // body is timed too.
        FileSink sink(target);
        auto response = client->send(request, sink);
        if (!response.ok()) state.SkipWithError(response.error().cause.c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(DownloadOurClient)->Unit(benchmark::kMillisecond)->UseRealTime();

void DownloadCurlCommand(benchmark::State& state) {
    auto& s = server();
    // `--connect-to` leads the connection to the local port while the URL and the certificate
    // check keep the host name. `--fail` turns an HTTP error into a nonzero exit, so an error page
    // is not timed as a download.
    const std::string command = "curl -sS --fail --cacert '" + s.service.ca_file().string() +
                                "' --connect-to downloads.velko.test:443:127.0.0.1:" +
                                std::to_string(s.service.port()) + " https://downloads.velko.test/big -o '" +
                                (artifact().dir.path() / "curl.part").string() + "'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}
BENCHMARK(DownloadCurlCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
