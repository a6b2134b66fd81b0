// Start at log-on on this process's own binding: the XDG autostart entry as the Run key and
// /proc/self/exe as the running executable.
#include "shell/linux/xdg_autostart_run_key.h"
#include "shell/startup_launch.h"

#include "core/os_error.h"

#include <cerrno>
#include <unistd.h>
#include <vector>

namespace velko::shell {
namespace fs = std::filesystem;

namespace {

// readlink neither ends the text with a null nor reports a cut, so a result that fills the buffer
// may be incomplete. Only a shorter one is accepted: 4096 bytes read into the first buffer lead to
// another try with 8192.
Result<fs::path> proc_self_exe() {
    std::vector<char> buffer(4096);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            int code = errno;
            return Error("Velko Control executable yolu bulunamadı: " + os_error_text(code));
        }
        if (static_cast<size_t>(n) < buffer.size()) return fs::path(std::string(buffer.data(), n));
        buffer.resize(buffer.size() * 2);
    }
}

class SystemStartupOps final : public commands::StartupOps {
public:
    // The shell:: qualifier matters here: the bare name would find this member first and call
    // itself without end.
    Result<bool> startup_launch_get() override { return shell::startup_launch_get(); }
    Result<bool> startup_launch_set(const Result<fs::path>& maintenance_folder, bool enabled) override {
        return shell::startup_launch_set(maintenance_folder, enabled);
    }
};

}  // namespace

// Both objects are built at the first call and shared by every later one, so the autostart folders
// the key finds once serve all operations. The key is declared first because the system is built
// on it.
StartupSystem& default_startup_system() {
    static XdgAutostartRunKey key;
    static StartupSystem system{key, proc_self_exe};
    return system;
}

Result<bool> start_at_login_apply(const fs::path& maintenance_folder) {
    return start_at_login_apply(default_startup_system(), maintenance_folder);
}

Result<bool> startup_launch_get() { return startup_launch_get(default_startup_system()); }

Result<bool> startup_launch_set(const Result<fs::path>& maintenance_folder, bool enabled) {
    return startup_launch_set(default_startup_system(), maintenance_folder, enabled);
}

commands::StartupOps& startup_ops() {
    static SystemStartupOps ops;
    return ops;
}

}  // namespace velko::shell
