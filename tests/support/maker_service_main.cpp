// velko-test-maker-service: the local maker service as its own process, for end-to-end tests.
//
//   velko-test-maker-service SCENARIO.json | FOLDER [--other-name]
//
// A folder serves each file below it at "/<relative path>" with 200 and Range honoured. A JSON
// file maps paths to replies:
//   {"routes": {"/path": {"status": 302, "headers": {"Location": "/next"}, "body": "text",
//               "bodyFile": "relative/to/json", "framing": "length" | "chunked",
//               "declaredLength": 10, "cutAfter": 5, "chunkSize": 100, "honourRange": true}}}
// Prints "port <n>" and "ca <file>" on the first two lines, then "request <METHOD> <target>" for each
// request. Runs until it gets SIGINT/SIGTERM or, when standard input is a pipe, until that closes.
#include "support/maker_service.h"

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include <sys/stat.h>

namespace {

using velko::testing::Handler;
using velko::testing::MakerService;
using velko::testing::RecordedRequest;
using velko::testing::Reply;

std::mutex print_mutex;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Reply reply_from(const nlohmann::json& j, const std::filesystem::path& base) {
    Reply r;
    r.status = j.value("status", 200);
    if (j.contains("headers"))
        for (const auto& [k, v] : j["headers"].items()) r.headers.emplace_back(k, v.get<std::string>());
    r.body = j.value("body", std::string());
    if (j.contains("bodyFile")) r.body = read_file(base / j["bodyFile"].get<std::string>());
    r.framing = j.value("framing", std::string("length")) == "chunked" ? Reply::Framing::chunked
                                                                         : Reply::Framing::length;
    if (j.contains("declaredLength")) r.declared_length = j["declaredLength"].get<std::uint64_t>();
    if (j.contains("cutAfter")) r.cut_after = j["cutAfter"].get<std::size_t>();
    r.chunk_size = j.value("chunkSize", std::size_t(4096));
    r.honour_range = j.value("honourRange", false);
    return r;
}

// Every reply is announced on standard output, one line per request.
Handler announced(Reply reply) {
    return [reply](const RecordedRequest& request) {
        std::lock_guard lock(print_mutex);
        std::cout << "request " << request.method << " " << request.path
                  << (request.query.empty() ? "" : "?" + request.query) << std::endl;
        return reply;
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: velko-test-maker-service SCENARIO.json|FOLDER [--other-name]\n";
        return 2;
    }
    std::filesystem::path source = argv[1];
    bool other_name = argc > 2 && std::string(argv[2]) == "--other-name";

    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    try {
        MakerService service(other_name ? MakerService::Certificate::other_name : MakerService::Certificate::maker);
        if (std::filesystem::is_directory(source)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(source)) {
                if (!entry.is_regular_file()) continue;
                Reply r = Reply::text(read_file(entry.path()));
                r.honour_range = true;
                service.on("/" + std::filesystem::relative(entry.path(), source).generic_string(), announced(r));
            }
        } else {
            auto scenario = nlohmann::json::parse(read_file(source));
            for (const auto& [path, reply] : scenario.at("routes").items())
                service.on(path, announced(reply_from(reply, source.parent_path())));
        }
        {
            std::lock_guard lock(print_mutex);
            std::cout << "port " << service.port() << "\nca " << service.ca_file().string() << std::endl;
        }
        struct stat in_stat {};
        if (fstat(0, &in_stat) == 0 && S_ISFIFO(in_stat.st_mode)) {
            std::thread([] {
                for (int c; (c = std::getchar()) != EOF;) {
                }
                kill(getpid(), SIGTERM);
            }).detach();
        }
        int signal = 0;
        sigwait(&stop_signals, &signal);
    } catch (const std::exception& e) {
        std::cerr << "velko-test-maker-service: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
