// The desktop program of a test build: app updates are checked with the test keys and the installer
// launcher only records what it was asked to start, one line per launch (program, then each argument,
// tab-separated) in the file named by VELKO_TEST_LAUNCH_LOG.
#include "core/semver.h"
#include "maintenance/apply_staged_update.h"
#include "shell/desktop_main.h"
#include "test_build_settings.h"
#include "velko/build_settings.h"

#include <cstdlib>
#include <fstream>

namespace {

using namespace velko;

class RecordingLauncher : public platform::ProcessRunner {
public:
    Result<platform::ProcessOutput> run(const platform::ProcessRequest&) override {
        return Error("bu test derlemesi program çalıştırmaz");
    }
    Result<void> start_detached(const platform::ProcessRequest& request) override {
        const char* log = std::getenv("VELKO_TEST_LAUNCH_LOG");
        if (log == nullptr) return Error("VELKO_TEST_LAUNCH_LOG tanımlı değil");
        std::ofstream out(log, std::ios::app);
        out << request.program.string();
        for (const auto& argument : request.arguments) out << '\t' << argument;
        out << '\n';
        if (!out.flush()) return Error("başlatma kaydı yazılamadı");
        return {};
    }
};

}  // namespace

int main(int argc, char** argv) {
    return shell::desktop_main(argc, argv, webview::packed_page(), [](const std::filesystem::path& folder) -> Result<bool> {
        VELKO_TRY(SemVer running, parse_semver(build::kAppVersion));
        RecordingLauncher launcher;
        return maintenance::apply_staged_update_before_gui(folder, running, testing::test_build_app_update_context(),
                                                           launcher);
    });
}
