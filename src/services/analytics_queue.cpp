#include "services/product_events.h"

#include "core/os_error.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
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

    DIR* listing = ::opendir(folder.c_str());
    if (!listing) return os_error("ürün analitiği kuyruğu okunamadı", errno);
    std::vector<std::string> paths;
    // Entry by entry: a read that fails is skipped and the listing goes on past it; only a listing
    // that keeps failing is given up (what it found so far is kept).
    constexpr int kFailedReadsInARow = 8;
    for (int failed = 0; failed < kFailedReadsInARow;) {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (!entry) {
            if (errno == 0) break;  // the end
            ++failed;
            continue;
        }
        failed = 0;
        std::string_view name = entry->d_name;
        if (analytics_queue_name_kept(name)) paths.push_back((folder / name).string());
    }
    ::closedir(listing);
    std::sort(paths.begin(), paths.end());
    return paths;
}

Result<void> analytics_queue_remove_parts(const std::string& maintenance_folder) {
    const fs::path folder = fs::path(maintenance_folder) / kAnalyticsQueueFolder;
    DIR* listing = ::opendir(folder.c_str());
    if (!listing) return {};  // no folder, no parts
    std::vector<std::string> parts;
    while (const dirent* entry = ::readdir(listing)) {
        std::string_view name = entry->d_name;
        if (name.size() > 5 && name.ends_with(".part")) parts.emplace_back(name);
    }
    ::closedir(listing);
    for (const auto& name : parts) {
        struct stat info {};
        // Our own part files only: never through a link, never a folder.
        if (::lstat((folder / name).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (::unlink((folder / name).c_str()) != 0 && errno != ENOENT)
            return os_error("ürün analitiği kuyruğu temizlenemedi", errno);
    }
    return {};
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
