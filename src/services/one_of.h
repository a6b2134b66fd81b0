#pragma once
#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace velko::services {

// Exact, byte-wise membership in a fixed list of texts.
inline bool one_of(std::string_view value, std::initializer_list<std::string_view> allowed) {
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

}  // namespace velko::services
