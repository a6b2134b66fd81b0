/*
 * Opens the data and cache folders in turn and stops at the first failure, passing its cause on.
 */
#include "webview/data_folders.h"

#include "platform/own_folder.h"

namespace velko::webview {

Result<WebViewFolders> open_web_view_folders(const std::filesystem::path& data_dir) {
    WebViewFolders folders;
    for (auto [name, place] : {std::pair{"data", &folders.data}, std::pair{"cache", &folders.cache}}) {
        // For /h/app/webview the base is /h/app and the rest webview/data, so the webview folder
        // itself is covered by the call.
        auto folder = platform::open_data_folder(data_dir.parent_path(), data_dir.filename() / name,
                                                 platform::MakeFolder::yes);
        if (!folder) return Error::with_cause("web görünümü veri klasörü kullanılamadı", folder.error());
        *place = folder->path;
    }
    return folders;
}

}  // namespace velko::webview
