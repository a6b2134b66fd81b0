/*
 * Lets programs that run as separate processes work on the fixture's release and folder. They
 * check dates against the real clock, so publishing passes an edit that moves the document's dates
 * around now. Each run goes through program_environment, which carries the fixture's folder and
 * mutex namespace to the child as environment assignments.
 */
#include "test_build_programs.h"

#include "program_run.h"

namespace velko::testing {

namespace {

// Published a day ago and expiring in 30 days, so neither a slow test nor a small clock difference
// takes the release out of its period.
void current_on_the_real_clock(ReleaseDocument& doc) {
    const auto now = unix_now();
    doc.set("payload.publishedAt", format_rfc3339(datetime_from_unix(now - 86400)))
        .set("payload.expiresAt", format_rfc3339(datetime_from_unix(now + 30 * 86400)));
}

}  // namespace

void TestBuildPrograms::publish_current() { publish(current_on_the_real_clock); }

std::string TestBuildPrograms::publish_current_in_series(int n) {
    return publish_in_series(n, current_on_the_real_clock);
}

platform::ProcessOutput TestBuildPrograms::run(const std::string& program, const std::vector<std::string>& arguments,
                                               const std::string& input, const std::vector<std::string>& environment) {
    return run_program(dir.path(), program, arguments, input, program_environment(environment));
}

// The fixture's assignments are appended last, so they win over a caller's assignment of the same
// name.
std::vector<std::string> TestBuildPrograms::program_environment(std::vector<std::string> environment) const {
    environment.push_back("LOCALAPPDATA=" + dir.path().string());
    // The maintenance mutex of this test alone: the user's may be held by anything else.
    environment.push_back("VELKO_TEST_MUTEX_NAMESPACE=" + dir.path().string());
    return environment;
}

std::vector<std::string> TestBuildPrograms::dispatch_arguments() const {
    return {"--port", std::to_string(service.port()), "--ca", service.ca_file().string()};
}

std::filesystem::path TestBuildPrograms::real_folder() const { return maintenance::maintenance_dir(environment).value(); }

}  // namespace velko::testing
