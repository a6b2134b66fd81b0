#pragma once
// The folders where WebKit keeps the page's website data (local storage, with the account's
// tokens) and its cache. `data_dir` is <data home>/<identifier>/webview: its parent is the
// program's first folder of its own. Both folders go through the check of the user's data
// (platform::open_data_folder) before WebKit is given them, so whatever modes WebKit gives the
// files it writes there, another user cannot reach them through the 0700 folders above.
#include "core/result.h"

#include <filesystem>

namespace velko::webview {

struct WebViewFolders {
    std::filesystem::path data;
    std::filesystem::path cache;
};

// Made when missing; "web görünümü veri klasörü kullanılamadı: {cause}" when one is not the user's own.
Result<WebViewFolders> open_web_view_folders(const std::filesystem::path& data_dir);

}  // namespace velko::webview
