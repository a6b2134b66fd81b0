#include "platform/named_mutex.h"

namespace velko::platform {

std::string lock_file_name(std::string_view name) {
    std::string file;
    file.reserve(name.size() + 5);
    for (char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '_' || c == '-';
        file.push_back(plain ? c : '-');
    }
    // A name of dots only must not become "." or ".."; the suffix keeps every result a plain file name.
    return file + ".lock";
}

}  // namespace velko::platform
