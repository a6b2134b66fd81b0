#include "services/part_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace velko::services {
namespace {

std::string errno_text() { return std::strerror(errno); }

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

Result<void> replace_written_through(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) return make_error(errno_text());
    const std::filesystem::path parent = std::filesystem::path(to).parent_path();
    const std::string folder = parent.empty() ? std::string(".") : parent.string();
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0 || ::fsync(dir.get()) != 0) return make_error(errno_text());
    return {};
}

Result<void> write_part_then_replace(const std::string& part_path, const std::string& target_path,
                                     std::string_view bytes, PartCreate mode, const PartFileMessages& messages) {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW |
                (mode == PartCreate::exclusive ? O_EXCL : O_TRUNC);
    // The part stays open across the rename, as the other program's sharing rules expect.
    Fd part(::open(part_path.c_str(), flags, 0644));
    if (part.get() < 0) return Error::with_cause(messages.create, errno_text());
    if (!write_all(part.get(), bytes) || ::fsync(part.get()) != 0)
        return Error::with_cause(messages.write, errno_text());
    auto replaced = replace_written_through(part_path, target_path);
    if (!replaced) return Error::with_cause(messages.replace, replaced.message());
    return {};
}

}  // namespace velko::services
