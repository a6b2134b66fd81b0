#pragma once
// Names of parameterised test cases made from what the case holds, for the tables whose cases carry
// no name of their own: a number says nothing in a failure and moves when a case is added.
#include <string>
#include <string_view>

namespace velko::testing {

// `text` as a gtest name: letters and digits kept, every other run of bytes one '_'.
inline std::string case_name(std::string_view text) {
    std::string name;
    for (const char c : text) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (kept) {
            name += c;
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name.empty() ? "empty" : name;
}

}  // namespace velko::testing
