#include "services/product_events.h"

#include "core/os_error.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace velko::services {

namespace fs = std::filesystem;

bool analytics_queue_name_kept(std::string_view name) {
    std::size_t dot = name.rfind('.');
    return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "json";
}

Result<std::vector<std::string>> analytics_queue_list(const std::string& maintenance_folder) {
    const fs::path folder = fs::path(maintenance_folder) / kAnalyticsQueueFolder;
    std::error_code ec;
    if (fs::file_status ignored = fs::status(folder, ec); ec) return std::vector<std::string>{};

    fs::directory_iterator it(folder, ec);
    if (ec) return Error::with_cause("ürün analitiği kuyruğu okunamadı", os_error_text(ec.value()));
    std::vector<std::string> paths;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;  // the listing cannot step past a failed read
        std::string name = it->path().filename().string();
        if (analytics_queue_name_kept(name)) paths.push_back(it->path().string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

Result<std::size_t> analytics_queue_clear(const std::string& maintenance_folder) {
    VELKO_TRY(std::vector<std::string> paths, analytics_queue_list(maintenance_folder));
    for (const auto& path : paths) {
        std::error_code ec;
        // Another program may have removed it since the listing: that is a failure here.
        if (!fs::remove(path, ec) && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
        if (ec) return Error::with_cause("ürün analitiği kuyruğu temizlenemedi", os_error_text(ec.value()));
    }
    return paths.size();
}

}  // namespace velko::services
