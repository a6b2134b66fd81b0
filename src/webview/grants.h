#pragma once
// The page's grant list for framework operations, kept as data. An operation runs only when it is
// granted and implemented (framework_operations.h); the program's own commands are outside this list.
#include <string_view>

namespace velko::webview {

// Operation identifiers are "plugin:<area>|<operation>".
bool is_framework_operation(std::string_view command);
bool operation_granted(std::string_view command);

}  // namespace velko::webview
