#include "shell/linux/xdg_autostart_run_key.h"
#include "shell/startup_launch.h"

#include "core/ascii.h"
#include "core/command_line.h"
#include "core/fs.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace velko::shell {
namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kEntryCap = 64 * 1024;

RunKeyStatus errno_status(int code) { return code == ENOENT ? kErrorFileNotFound : code; }

struct Entry {
    bool has_exec = false;
    bool hidden = false;
    std::string exec;
};

RunKeyStatus load_entry(const fs::path& path, Entry& entry) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno_status(errno);
    if (!S_ISREG(st.st_mode)) return EISDIR;
    if (static_cast<std::uintmax_t>(st.st_size) > kEntryCap) return EFBIG;
    std::ifstream in(path, std::ios::binary);
    if (!in) return errno_status(errno ? errno : EIO);
    std::string line;
    bool in_main_group = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.front() == '[') {
            in_main_group = line == "[Desktop Entry]";
            continue;
        }
        if (!in_main_group) continue;
        if (line.rfind("Exec=", 0) == 0 && !entry.has_exec) {
            entry.has_exec = true;
            entry.exec = line.substr(5);
        } else if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") {
            entry.hidden = true;
        }
    }
    return kErrorSuccess;
}

// What both of the session's starters take as the program of an Exec line unchanged: GIO reads a
// '%' there as a field code, and the systemd autostart generator unescapes '\' and refuses ' $ `.
bool starters_take_program(std::string_view path) {
    return std::none_of(path.begin(), path.end(), [](unsigned char c) {
        return c < 0x20 || c == 0x7f || std::string_view("%\\'$`\"").find(static_cast<char>(c)) != std::string_view::npos;
    });
}

}  // namespace

std::string exec_line_from_value(std::string_view value) {
    std::string exec;
    bool quoted = false;
    for (char c : value) {
        if (c == '"') {
            quoted = !quoted;
            exec += c;
        } else if (c == '%') {
            exec += "%%";
        } else if (quoted && (c == '`' || c == '$' || c == '\\')) {
            exec += '\\';
            exec += c;
        } else {
            exec += c;
        }
    }
    std::string line;
    for (char c : exec) {
        switch (c) {
            case '\\': line += "\\\\"; break;
            case '\n': line += "\\n"; break;
            case '\t': line += "\\t"; break;
            case '\r': line += "\\r"; break;
            default: line += c;
        }
    }
    return line;
}

std::string value_from_exec_line(std::string_view line) {
    std::string exec;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            char n = line[++i];
            exec += n == 's' ? ' ' : n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n;
        } else {
            exec += line[i];
        }
    }
    std::string value;
    bool quoted = false;
    for (size_t i = 0; i < exec.size(); ++i) {
        char c = exec[i];
        if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
            value += '%';
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
            value += c;
        } else if (quoted && c == '\\' && i + 1 < exec.size()) {
            value += exec[++i];
        } else {
            value += c;
        }
    }
    return value;
}

XdgAutostartRunKey::XdgAutostartRunKey(fs::path folder) : fixed_folder_(std::move(folder)) {}
XdgAutostartRunKey::XdgAutostartRunKey(std::function<user_places::UserEnvironment()> user) : user_(std::move(user)) {}

std::vector<fs::path> XdgAutostartRunKey::folders() const {
    if (!fixed_folder_.empty()) return {fixed_folder_};
    if (!found_folders_) {
        const auto user = user_();
        found_folders_ = user_places::config_places(user_places::user_manager(user).config_home, user, "autostart");
    }
    return *found_folders_;
}

fs::path XdgAutostartRunKey::folder() const {
    auto all = folders();
    return all.empty() ? fs::path() : all.front();
}

fs::path XdgAutostartRunKey::entry_in(const fs::path& folder, std::u16string_view name) {
    std::string file;
    for (char16_t c : name) {
        c = ascii_lower(c);
        file += (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ? static_cast<char>(c) : '-';
    }
    return folder / (file + ".desktop");
}

fs::path XdgAutostartRunKey::entry_path(std::u16string_view name) const { return entry_in(folder(), name); }

// The key exists while any of its folders does: a value may still be in one the session of another
// environment reads.
RunKeyStatus XdgAutostartRunKey::open(std::uint32_t) {
    const auto all = folders();
    for (std::size_t i = 0; i < all.size(); ++i) {
        struct stat st {};
        if (::stat(all[i].c_str(), &st) != 0) {
            if (errno != ENOENT) return errno;
            continue;
        }
        if (S_ISDIR(st.st_mode)) return kErrorSuccess;
        if (i == 0) return ENOTDIR;
    }
    return kErrorFileNotFound;
}

RunKeyStatus XdgAutostartRunKey::create(std::uint32_t) {
    fs::path dir = folder();
    if (dir.empty()) return ENOENT;
    auto made = velko::fs::make_private_folders(dir);
    return made ? kErrorSuccess : made.error().os_code;
}

// In a folder of its own: the systemd generator reads every file of the autostart folder as an
// entry and lets the first of a name stem hide the others; the link keeps the program's file name.
fs::path XdgAutostartRunKey::link_in(const fs::path& folder, std::u16string_view name) {
    const fs::path entry = entry_in(folder, name);
    const std::string stem = entry.stem().string();
    return entry.parent_path() / (stem + ".program") / stem;
}

fs::path XdgAutostartRunKey::program_link(std::u16string_view name) const { return link_in(folder(), name); }

void XdgAutostartRunKey::remove_program_link(const fs::path& folder, std::u16string_view name) {
    const fs::path link = link_in(folder, name);
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(link, ec))) return;
    if (fs::remove(link, ec)) fs::remove(link.parent_path(), ec);  // only when empty
}

// The value an entry starts: its Exec line, with the program link beside it read back as the
// program it leads to, so a link that leads elsewhere does not count as this value.
RunKeyStatus XdgAutostartRunKey::load_value(std::u16string_view name, std::optional<std::u16string>& value) const {
    Entry entry;
    if (RunKeyStatus status = load_entry(entry_path(name), entry); status != kErrorSuccess) return status;
    value.reset();
    if (!entry.has_exec || entry.hidden) return kErrorSuccess;
    std::string text = value_from_exec_line(entry.exec);
    std::string program;
    std::string_view rest;
    const fs::path link = program_link(name);
    if (split_quoted_program(text, program, rest) && program == link.string()) {
        std::error_code ec;
        const fs::path target = fs::read_symlink(link, ec);
        if (!ec) text = quote_windows_argument(target.string()) + std::string(rest);
    }
    std::u16string wide;
    if (utf8_to_utf16(text, wide)) value = std::move(wide);
    return kErrorSuccess;
}

RunKeyStatus XdgAutostartRunKey::query(std::u16string_view name, RunValueType& type, std::uint32_t& size) {
    std::optional<std::u16string> value;
    if (RunKeyStatus status = load_value(name, value); status != kErrorSuccess) return status;
    type = value ? RunValueType::sz : RunValueType::none;
    size = value ? static_cast<std::uint32_t>((value->size() + 1) * 2) : 0;
    return kErrorSuccess;
}

RunKeyStatus XdgAutostartRunKey::read(std::u16string_view name, char16_t* buffer, std::uint32_t& size) {
    std::optional<std::u16string> value;
    if (RunKeyStatus status = load_value(name, value); status != kErrorSuccess) return status;
    std::u16string wide = value.value_or(u"");
    wide.push_back(u'\0');
    std::uint32_t bytes = static_cast<std::uint32_t>(wide.size() * 2);
    if (bytes > size) return 234;  // more data is available
    std::memcpy(buffer, wide.data(), bytes);
    size = bytes;
    return kErrorSuccess;
}

// Points the program link at `target`, replacing a link that leads elsewhere in one rename.
RunKeyStatus XdgAutostartRunKey::place_program_link(std::u16string_view name, const fs::path& target) const {
    const fs::path link = program_link(name);
    std::error_code ec;
    if (fs::read_symlink(link, ec) == target && !ec) return kErrorSuccess;
    if (auto made = velko::fs::make_private_folders(link.parent_path()); !made) return made.error().os_code;
    const fs::path part = link.string() + "." + std::to_string(::getpid()) + ".part";
    fs::remove(part, ec);
    fs::create_symlink(target, part, ec);
    // Renamed as the atomic writer renames, its folder flushed after.
    RunKeyStatus status = ec ? ec.value() : kErrorSuccess;
    if (!ec) {
        if (auto moved = velko::fs::rename_durably(part, link); !moved)
            status = moved.error().os_code ? moved.error().os_code : EIO;
    }
    if (status != kErrorSuccess) {
        std::error_code ignored;
        fs::remove(part, ignored);
        return status;
    }
    return kErrorSuccess;
}

RunKeyStatus XdgAutostartRunKey::set(std::u16string_view name, RunValueType type, std::u16string_view data) {
    if (type != RunValueType::sz) return EINVAL;
    while (!data.empty() && data.back() == u'\0') data.remove_suffix(1);
    std::string value = utf16_to_utf8(data);
    const fs::path link = program_link(name);
    std::string program;
    std::string_view rest;
    if (split_quoted_program(value, program, rest) && !starters_take_program(program)) {
        // Started through a link of a plain name beside the entry; where even that name is not
        // plain, nothing could start the program, so the value is refused rather than shown on.
        if (!starters_take_program(link.string())) return kErrorStartersCannotRun;
        if (RunKeyStatus status = place_program_link(name, fs::path(program)); status != kErrorSuccess) return status;
        value = quote_windows_argument(link.string()) + std::string(rest);
    } else {
        remove_program_link(folder(), name);
    }
    std::ostringstream text;
    text << "[Desktop Entry]\nType=Application\nName=" << utf16_to_utf8(name)
         << "\nExec=" << exec_line_from_value(value)
         << "\nX-GNOME-Autostart-enabled=true\nTerminal=false\n";
    const std::string body = text.str();
    // Every start sets the value again; an entry that already holds it is left as it is.
    const fs::path path = entry_path(name);
    if (velko::fs::holds_exactly(path, body)) return kErrorSuccess;
    // The one atomic writer: a unique part file, flushed, renamed, and the folder flushed.
    auto written = velko::fs::write_shared_atomically(path, body);
    if (!written) return written.error().os_code ? written.error().os_code : EIO;
    return kErrorSuccess;
}

// From every folder; absent only when no folder held it.
RunKeyStatus XdgAutostartRunKey::remove(std::u16string_view name) {
    bool removed = false;
    RunKeyStatus failure = kErrorSuccess;
    for (const fs::path& folder : folders()) {
        if (::unlink(entry_in(folder, name).c_str()) == 0) {
            removed = true;
            remove_program_link(folder, name);
        } else if (errno != ENOENT && failure == kErrorSuccess) {
            failure = errno;
        }
    }
    if (failure != kErrorSuccess) return failure;
    return removed ? kErrorSuccess : kErrorFileNotFound;
}

void XdgAutostartRunKey::close() {}

std::string XdgAutostartRunKey::system_message(RunKeyStatus code) const {
    if (code == kErrorStartersCannotRun) return "oturum başlatıcıları bu klasördeki programı çalıştıramaz";
    return std::strerror(static_cast<int>(code));
}

}  // namespace velko::shell
