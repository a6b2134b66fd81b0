/*
 * Lists and empties the folder where recorded events wait. analytics_queue_open does the shared
 * work: it opens the folder, keeps the names that count as events of the folder's owner, and hands
 * them back sorted together with the open folder. The listing and the clearing build on that
 * result, while the removal of part files reads the folder itself, since the name filter would
 * hide them. Deletions go through the open descriptor, so they act on the folder that was opened
 * even if its path changes meanwhile.
 */
#include "services/product_events.h"

#include "core/fs.h"
#include "core/os_error.h"
#include "maintenance/maintenance_state.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <system_error>

namespace velko::services {

namespace fs = std::filesystem;

// "a.json" is kept; "a.json.part", "a.JSON" and a bare ".json" are not.
bool analytics_queue_name_kept(std::string_view name) {
    std::size_t dot = name.rfind('.');
    return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "json";
}

Result<QueuedEvents> analytics_queue_open(const std::string& maintenance_folder) {
    auto opened = maintenance::open_maintenance_folder(maintenance_folder, kAnalyticsQueueFolder, platform::MakeFolder::no);
    // A folder that does not exist yet is an empty queue. Its `folder` is not filled in, which the
    // callers here never notice because they use it only while going through names.
    if (!opened && opened.error().os_code == ENOENT) return QueuedEvents{};
    if (!opened) return Error::with_cause("ürün analitiği kuyruğu okunamadı", opened.error());
    auto names = velko::fs::folder_names(opened->descriptor);
    if (!names) return Error::with_cause("ürün analitiği kuyruğu okunamadı", names.error());
    struct stat folder_info {};
    // The folder's owner is the measure that each file's owner is compared with below.
    if (::fstat(opened->descriptor.get(), &folder_info) != 0) return os_error("ürün analitiği kuyruğu okunamadı", errno);
    QueuedEvents queued;
    for (const auto& name : *names) {
        struct stat info {};
        // An event somebody else left while an earlier version kept the folder open to others is
        // not this user's: it is neither sent nor counted.
        if (!analytics_queue_name_kept(name) ||
            (::fstatat(opened->descriptor.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
             info.st_uid != folder_info.st_uid))
            continue;
        queued.names.push_back(name);
    }
    // Gives a repeatable order by bytes. Event files are named by a hash, so this is not the order
    // of recording.
    std::sort(queued.names.begin(), queued.names.end());
    queued.folder = std::move(opened).value();
    return queued;
}

Result<std::vector<std::string>> analytics_queue_list(const std::string& maintenance_folder) {
    VELKO_TRY(QueuedEvents queued, analytics_queue_open(maintenance_folder));
    std::vector<std::string> paths;
    for (const auto& name : queued.names) paths.push_back((queued.folder->path / name).string());
    return paths;
}

Result<void> analytics_queue_remove_parts(const std::string& maintenance_folder) {
    auto opened = maintenance::open_maintenance_folder(maintenance_folder, kAnalyticsQueueFolder, platform::MakeFolder::no);
    if (!opened) return {};  // no folder (or none of the user's own), no parts of ours
    const velko::fs::Descriptor* folder = &opened->descriptor;
    auto names = velko::fs::folder_names(*folder);
    if (!names) return Error::with_cause("ürün analitiği kuyruğu temizlenemedi", names.error());
    for (const auto& name : *names) {
        // ".part" is 5 characters long, so a file with nothing before the suffix is left alone.
        if (name.size() <= 5 || !name.ends_with(".part")) continue;
        struct stat info {};
        // Our own part files only: never through a link, never a folder.
        if (::fstatat(folder->get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            continue;
        // A part file that vanished since the listing is already what this call wants, so ENOENT
        // passes.
        if (::unlinkat(folder->get(), name.c_str(), 0) != 0 && errno != ENOENT)
            return os_error("ürün analitiği kuyruğu temizlenemedi", errno);
    }
    return {};
}

// Stops at the first failure, and files removed before it stay removed; the count is returned only
// when every listed event is gone. A missing folder gives 0.
Result<std::size_t> analytics_queue_clear(const std::string& maintenance_folder) {
    VELKO_TRY(QueuedEvents queued, analytics_queue_open(maintenance_folder));
    for (const auto& name : queued.names) {
        // Another program may have removed it since the listing: that is a failure here.
        if (::unlinkat(queued.folder->descriptor.get(), name.c_str(), 0) != 0)
            return os_error("ürün analitiği kuyruğu temizlenemedi", errno);
    }
    return queued.names.size();
}

}  // namespace velko::services
