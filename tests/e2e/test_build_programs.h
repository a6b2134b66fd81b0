#pragma once
// The test build's programs against the local maker service, in the fixture's folder: a release
// current on the real clock, and a run of a program as a user would start it, with the fixture's
// folder as LOCALAPPDATA and a maintenance mutex of the test's own.
#include "maintenance/app_update_fixture.h"
#include "platform/process.h"
#include "program_run.h"

#include <filesystem>
#include <string>
#include <vector>

namespace velko::testing {

class TestBuildPrograms : public maintenance::AppUpdateFixture {
protected:
    void publish_current();
    // Release `n` of a series (publish_in_series), current on the real clock; gives its id.
    std::string publish_current_in_series(int n);
    platform::ProcessOutput run(const std::string& program, const std::vector<std::string>& arguments,
                                const std::string& input, const std::vector<std::string>& environment = {});
    // `environment` with the fixture's folder and mutex namespace added.
    std::vector<std::string> program_environment(std::vector<std::string> environment) const;
    // The harness's command line for this service.
    std::vector<std::string> dispatch_arguments() const;
    std::filesystem::path real_folder() const;
};

}  // namespace velko::testing
