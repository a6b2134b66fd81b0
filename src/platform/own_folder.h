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
