#pragma once
// application/x-www-form-urlencoded serialisation, as WHATWG's URLSearchParams writes it.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velko {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// One name or value: space becomes '+', only ASCII alphanumerics and *-._ stay unencoded.
std::string form_urlencode_component(std::string_view text);

// Pairs in the given order, "name=value" joined with '&'.
std::string form_urlencode(const FormPairs& pairs);

}  // namespace velko
