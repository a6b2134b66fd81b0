#pragma once
// Folders of the user's own: the places where the programs keep names that only this user's
// processes may create, take or remove (the maintenance mutex, the single instance's lock and
// socket, the session bus the agent speaks to). One check decides what counts as one: the folder
// itself, not a link to it, owned by the user, with mode 0700, so nobody else can create, replace
// or remove a name in it. The folder is checked through the descriptor it was opened with, and the
// names in it are reached relative to that descriptor, so a folder swapped after the check is not
// the one used. Any thread may call these, several at once: each call opens its own descriptors.
#include "core/fs.h"
#include "core/result.h"
#include "platform/environment.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace velko::platform {

struct OwnFolder {
    std::filesystem::path path;
    fs::Descriptor descriptor;  // the folder that passed the check
};

enum class MakeFolder { no, yes };

// `path` when it is a folder of `owner`'s own (see above). With MakeFolder::yes a missing folder is
// made, mode 0700, with any missing parents (also 0700). The failure's text is the system's
// ("<path>: <text> (os error N)") or "klasör kullanıcının kendi klasörü değil: <path>".
Result<OwnFolder> open_own_folder(const std::filesystem::path& path, MakeFolder make, unsigned owner);
// For the effective user.
Result<OwnFolder> open_own_folder(const std::filesystem::path& path, MakeFolder make);

// The folders of the user's data (the maintenance folder and those in it, the web view's data and
// cache). `root` is the programs' first folder of their own, in a folder that need not be the user's
// (the local app-data folder, or a shared one named by hand); `inside` the folders below it (empty:
// `root` itself). Each of them, from `root` down, is opened relative to the one above without
// following a link and must be a folder of `owner`'s own; one that is (an earlier version made them
// 0755) is tightened to 0700, never refused. With MakeFolder::yes a missing one is made 0700 (so are
// missing folders above `root`, which are not checked). Another user's folder, a link or a file in a
// folder's place fails with "klasör kullanıcının kendi klasörü değil: <path>", and nothing in it is
// used; a missing folder fails with the system's text and ENOENT as its os_code. The files in the
// folder are reached through the descriptor (fs::open_for_reading_at, fs::write_atomically).
Result<OwnFolder> open_data_folder(const std::filesystem::path& root, const std::filesystem::path& inside,
                                   MakeFolder make, unsigned owner);
// For the effective user.
Result<OwnFolder> open_data_folder(const std::filesystem::path& root, const std::filesystem::path& inside,
                                   MakeFolder make);

// The user's private folder, <home>/.cache/velko-helmdeck, made when missing. `home` is the one the
// password database names (password_database_home), so that the desktop program, cron and any shell
// meet in it; tests give a folder of their own.
Result<OwnFolder> user_private_folder(const std::filesystem::path& home);

// A folder of the user's own for the places of one login: $XDG_RUNTIME_DIR when it is one, else the
// private folder under `home`. A runtime folder another user can write (set to /tmp by hand, say) is
// passed over.
Result<OwnFolder> user_own_folder(const Environment& environment, const std::filesystem::path& home);

// `base`, "-", this machine's host name and `suffix`, as one file name: a home folder may be shared by
// several machines, whose holders must not meet. `base` and the host are form-encoded
// (form_urlencode_component: a space is '+', bytes other than letters, digits and *-._ are %XX), so
// no two bases or hosts give the same name.
Result<std::string> host_file_name(std::string_view base, std::string_view suffix);

}  // namespace velko::platform
