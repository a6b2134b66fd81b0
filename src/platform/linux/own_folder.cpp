#include "platform/own_folder.h"

#include "core/form.h"
#include "core/os_error.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velko::platform {
namespace {

constexpr std::string_view kPrivateFolder = "velko-helmdeck";

}  // namespace

Result<OwnFolder> open_own_folder(const std::filesystem::path& path, MakeFolder make, unsigned owner) {
    if (make == MakeFolder::yes) {
        if (auto made = fs::make_private_folders(path); !made) return Error::with_cause(path.string(), made.error());
    }
    // O_NOFOLLOW: a link in the folder's place is refused, not followed to somebody else's folder.
    fs::Descriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) return os_error(path.string(), errno);
    struct stat info {};
    if (::fstat(folder.get(), &info) != 0) return os_error(path.string(), errno);
    if (!S_ISDIR(info.st_mode) || info.st_uid != owner || (info.st_mode & 0777) != 0700)
        return Error("klasör kullanıcının kendi klasörü değil: " + path.string());
    return OwnFolder{path, std::move(folder)};
}

Result<OwnFolder> open_own_folder(const std::filesystem::path& path, MakeFolder make) {
    return open_own_folder(path, make, ::geteuid());
}

Result<OwnFolder> open_data_folder(const std::filesystem::path& root, const std::filesystem::path& inside,
                                   MakeFolder make, unsigned owner) {
    const std::filesystem::path above = root.has_parent_path() ? root.parent_path() : std::filesystem::path(".");
    if (make == MakeFolder::yes) {
        if (auto made = fs::make_private_folders(above); !made) return Error::with_cause(above.string(), made.error());
    }
    fs::Descriptor folder(::open(above.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return os_error(above.string(), errno);
    std::filesystem::path path = root.parent_path();
    std::filesystem::path chain = root.filename();
    chain /= inside;
    bool checked = false;  // whether `folder` passed the check (the one above the root has not)
    for (const auto& part : chain) {
        const std::string name = part.string();
        if (name.empty() || name == ".") continue;
        path /= part;
        for (int attempt = 0;; ++attempt) {
            if (make == MakeFolder::yes) {
                if (auto made = fs::make_private_folder_at(folder, name); !made)
                    return Error::with_cause(path.string(), made.error());
            }
            // O_NOFOLLOW: a link in a folder's place is not followed to somebody else's folder.
            fs::Descriptor next(::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            struct stat info {};
            if (next.valid() && ::fstat(next.get(), &info) != 0) return os_error(path.string(), errno);
            if (next.valid() && S_ISDIR(info.st_mode) && info.st_uid == owner) {
                if ((info.st_mode & 077) != 0 && ::fchmod(next.get(), 0700) != 0) return os_error(path.string(), errno);
                folder = std::move(next);
                break;
            }
            if (!next.valid() && errno != ELOOP && errno != ENOTDIR && errno != EACCES)
                return os_error(path.string(), errno);
            if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return os_error(path.string(), errno);
            // Below the first folder the names are the programs' own: a wrong entry there goes aside.
            // The first folder sits among the user's other data (a link there may be the user's
            // own choice of disk), so it is only refused.
            const bool healed = attempt == 0 && checked && fs::set_aside(folder, name, info);
            if (!healed) {
                if (info.st_uid != owner || S_ISLNK(info.st_mode) || S_ISDIR(info.st_mode))
                    return Error("klasör kullanıcının kendi klasörü değil: " + path.string());
                return Error(path.string() + " yerinde " + fs::entry_kind_text(info, owner) + " var", ENOTDIR);
            }
            if (make == MakeFolder::no) return os_error(path.string(), ENOENT);  // as if it had not been there
        }
        checked = true;
    }
    return OwnFolder{path, std::move(folder)};
}

Result<OwnFolder> open_data_folder(const std::filesystem::path& root, const std::filesystem::path& inside,
                                   MakeFolder make) {
    return open_data_folder(root, inside, make, ::geteuid());
}

Result<OwnFolder> user_private_folder(const std::filesystem::path& home) {
    return open_own_folder(home / ".cache" / kPrivateFolder, MakeFolder::yes);
}

Result<OwnFolder> user_own_folder(const Environment& environment, const std::filesystem::path& home) {
    if (auto runtime = environment.non_empty("XDG_RUNTIME_DIR"); runtime && std::filesystem::path(*runtime).is_absolute()) {
        if (auto folder = open_own_folder(*runtime, MakeFolder::no)) return folder;
    }
    return user_private_folder(home);
}

Result<std::string> host_file_name(std::string_view base, std::string_view suffix) {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) return os_error("gethostname", errno);
    // The form encoding keeps no '/' and no '%' as they are: distinct names stay distinct.
    return form_urlencode_component(base) + "-" + form_urlencode_component(host) + std::string(suffix);
}

}  // namespace velko::platform
