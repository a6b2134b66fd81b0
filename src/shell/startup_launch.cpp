/*
 * Keeps two records of start at log-on in step: the marker file, which holds the user's choice,
 * and the Run value, which carries it out. Setting a choice writes the value first and the marker
 * second, and tries to put the value back if the marker step fails; applying goes from the marker
 * to the value. Both rely on run_value_write, which ends by comparing the stored text with the one
 * startup_command_line builds for the running executable.
 */
#include "shell/startup_launch.h"

#include "core/ascii.h"
#include "core/command_line.h"
#include "core/fs.h"
#include "core/os_error.h"
#include "core/unicode.h"
#include "maintenance/maintenance_state.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace velko::shell {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRunKeyError = "Windows başlangıç kaydı ";
constexpr std::string_view kOnlyInstalled = "Windows başlangıcına yalnız kurulu Velko Control eklenebilir";

// `word` names the failed step and lands between the fixed parts: "açma" gives "Windows başlangıç
// kaydı açma başarısız: " and then the system's text for the code.
Error registry_error(const StartupSystem& system, std::string_view word, RunKeyStatus code) {
    std::string text(kRunKeyError);
    text += word;
    text += " başarısız: ";
    text += os_error_text(system.run_key.system_message(code), code);
    return Error(std::move(text));
}

// Closes the key on every path once it was opened.
struct KeyCloser {
    RunKey& key;
    ~KeyCloser() { key.close(); }
};

}  // namespace

// On failure `out` keeps what was converted before the bad sequence, so callers must not use it
// after false.
bool utf8_to_utf16(std::string_view in, std::u16string& out) {
    out.clear();
    size_t i = 0;
    while (i < in.size()) {
        const auto scalar = decode_utf8(in, i);
        if (!scalar) return false;
        char32_t cp = *scalar;
        // Beyond 16 bits a surrogate pair is needed. U+1F600 minus 0x10000 is 0xF600; its upper
        // bits 0x3D give 0xD83D and its lower ten bits 0x200 give 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return true;
}

std::string utf16_to_utf8(std::u16string_view in) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        char32_t cp = in[i];
        // The bounds test comes before the look at the next unit, so a high surrogate at the very
        // end isn't paired. 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // A surrogate without its partner has no UTF-8 form and becomes the replacement
            // character, so such text doesn't survive a round trip.
            cp = 0xFFFD;
        }
        append_utf8(out, cp);
    }
    return out;
}

namespace {

// What stands at the marker's name. A file somebody else left there while an earlier version kept
// the folder open to others is not the user's choice: it counts as none.
enum class Marker { none, ours, not_a_file, someone_elses };

// Ownership is judged against the folder's own user id, and before the file type, so a foreign
// directory is someone_elses and not not_a_file. Links aren't followed: the user's own symlink is
// not_a_file, whatever it points to.
Marker marker_in(const velko::fs::Descriptor& folder) {
    struct stat info {};
    struct stat folder_info {};
    if (::fstatat(folder.get(), std::string(kStartAtLoginMarker).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return Marker::none;
    if (::fstat(folder.get(), &folder_info) != 0 || info.st_uid != folder_info.st_uid) return Marker::someone_elses;
    return S_ISREG(info.st_mode) ? Marker::ours : Marker::not_a_file;
}

}  // namespace

// The marker says "disabled", hence the inverted answer: only a regular file of the folder's owner
// turns the choice off.
Result<bool> start_at_login_enabled(const fs::path& maintenance_folder) {
    auto folder = maintenance::open_maintenance_folder(maintenance_folder, {}, platform::MakeFolder::no);
    // A folder that cannot be looked at reads as on, as a missing one; one that is not the user's
    // own is not read at all.
    if (!folder && folder.error().os_code != 0) return true;
    if (!folder) return Error::with_cause("başlangıç tercihi işaretçisi geçersiz", folder.error());
    const Marker marker = marker_in(folder->descriptor);
    if (marker == Marker::not_a_file) return Error("başlangıç tercihi işaretçisi geçersiz");
    return marker != Marker::ours;
}

Result<std::u16string> startup_command_line(StartupSystem& system) {
    VELKO_TRY(fs::path path, system.executable_path());
    std::string name = path.filename().string();
    // Checked before any text is built, so a copy under another name can't produce a command line.
    // The name is compared without regard to ASCII case.
    if (!path.is_absolute() || name.empty() || !ascii_iequal(name, system.installed_name)) {
        return Error(std::string(kOnlyInstalled));
    }
    std::u16string wide;
    // A path that is not valid UTF-8 cannot be written as the value faithfully.
    if (!utf8_to_utf16(quote_windows_argument(path.string()) + " --startup", wide)) {
        return Error("Velko Control executable yolu geçersiz");
    }
    return wide;
}

Result<bool> run_value_matches(StartupSystem& system) {
    // Built before the key is opened, so an executable that may not register gets an error here
    // even when no value exists.
    VELKO_TRY(std::u16string expected, startup_command_line(system));
    RunKey& key = system.run_key;
    RunKeyStatus status = key.open(kKeyQueryValue);
    if (status == kErrorFileNotFound) return false;
    if (status != kErrorSuccess) return registry_error(system, "açma", status);
    // Stands after the status checks, because a key that failed to open must not be closed.
    KeyCloser closer{key};
    RunValueType type = RunValueType::none;
    std::uint32_t size = 0;
    status = key.query(kRunValueName, type, size);
    if (status == kErrorFileNotFound) return false;
    if (status != kErrorSuccess) return registry_error(system, "okuma", status);
    // Another type, an empty value or an odd byte count can't be UTF-16 text written by
    // run_value_write, so it is a mismatch and not an error.
    if (type != RunValueType::sz || size == 0 || size % 2 != 0) return false;
    std::u16string buffer(size / 2, u'\0');
    std::uint32_t returned = size;
    status = key.read(kRunValueName, buffer.data(), returned);
    if (status != kErrorSuccess) return registry_error(system, "okuma", status);
    // `returned` counts bytes: 40 bytes are 20 units. The cap keeps the buffer from growing beyond
    // what was allocated, and the trailing NULs go because `expected` has none.
    buffer.resize(std::min<size_t>(returned / 2, buffer.size()));
    while (!buffer.empty() && buffer.back() == u'\0') buffer.pop_back();
    return buffer == expected;
}

Result<void> run_value_write(StartupSystem& system, bool enabled) {
    RunKey& key = system.run_key;
    if (enabled) {
        VELKO_TRY(std::u16string data, startup_command_line(system));
        // The stored form includes the terminator, and the size check below counts it too, at two
        // bytes a unit.
        data.push_back(u'\0');
        if (data.size() * 2 > 0xFFFFFFFFull) return Error("Windows başlangıç komutu fazla uzun");
        RunKeyStatus status = key.create(kKeyQueryValue | kKeySetValue);
        if (status != kErrorSuccess) return registry_error(system, "oluşturma", status);
        KeyCloser closer{key};
        status = key.set(kRunValueName, RunValueType::sz, data);
        if (status != kErrorSuccess) return registry_error(system, "yazma", status);
    } else {
        RunKeyStatus status = key.open(kKeySetValue);
        // A missing key, like a missing value below, already is the wanted state when switching
        // off.
        if (status != kErrorFileNotFound) {
            if (status != kErrorSuccess) return registry_error(system, "açma", status);
            KeyCloser closer{key};
            status = key.remove(kRunValueName);
            if (status != kErrorSuccess && status != kErrorFileNotFound) {
                return registry_error(system, "silme", status);
            }
        }
    }
    // The closers above have run by now, so the read-back opens the key afresh. When switching
    // off, a value with different text also counts as absent.
    VELKO_TRY(bool present, run_value_matches(system));
    if (present != enabled) return Error("Windows başlangıç kaydı doğrulanamadı");
    return {};
}

Result<bool> start_at_login_set(StartupSystem& system, const fs::path& maintenance_folder, bool enabled) {
    // Read first, since it is what `restore` goes back to; an invalid marker stops the change
    // before anything is written.
    VELKO_TRY(bool previous, start_at_login_enabled(maintenance_folder));
    VELKO_TRY_VOID(run_value_write(system, enabled));
    // The result of the way back is dropped so that the caller sees the error that caused it.
    auto restore = [&](Error error) -> Error {
        (void)run_value_write(system, previous);
        return error;
    };
    auto folder = maintenance::open_maintenance_folder(maintenance_folder, {}, platform::MakeFolder::yes);
    if (!folder) return restore(Error::with_cause("başlangıç tercihi dizini oluşturulamadı", folder.error()));
    const std::string marker(kStartAtLoginMarker);
    const Marker present = marker_in(folder->descriptor);
    if (enabled) {
        // Switching on clears the name whoever owns the file there.
        if (present != Marker::none && ::unlinkat(folder->descriptor.get(), marker.c_str(), 0) != 0) {
            return restore(os_error("başlangıç tercihi etkinleştirilemedi", errno));
        }
    } else if (present != Marker::ours) {
        // The one atomic writer, so the choice outlives a power cut like every other file.
        auto written = velko::fs::write_atomically(folder->descriptor, marker, "",
                                                   {.create = "başlangıç tercihi kapatılamadı",
                                                    .write = "başlangıç tercihi kaydedilemedi",
                                                    .replace = "başlangıç tercihi kaydedilemedi"});
        if (!written) return restore(std::move(written).error());
    }
    return run_value_matches(system);
}

Result<bool> start_at_login_apply(StartupSystem& system, const fs::path& maintenance_folder) {
    VELKO_TRY(bool enabled, start_at_login_enabled(maintenance_folder));
    // The value is rewritten even if it already matches, which also corrects a path left by an
    // executable that has since moved.
    VELKO_TRY_VOID(run_value_write(system, enabled));
    return enabled;
}

Result<bool> startup_launch_get(StartupSystem& system) { return run_value_matches(system); }

Result<bool> startup_launch_set(StartupSystem& system, const Result<fs::path>& maintenance_folder, bool enabled) {
    // Passes on the failed lookup before the Run key or the marker is touched.
    if (!maintenance_folder) return maintenance_folder.error();
    return start_at_login_set(system, maintenance_folder.value(), enabled);
}

}  // namespace velko::shell
