#pragma once
// The framework operations this layer implements, as one table of name and body. A framework call
// runs only when its name is in the table and the page's grants name it too; any other is refused.
#include "core/json.h"
#include "core/result.h"

#include <span>
#include <string>
#include <string_view>

namespace velko::webview {

class Window;

// The answer as JSON text. `args` is the page's argument value as the bridge read it.
using OperationBody = Result<std::string> (*)(Window& window, const json::Value& args);

struct FrameworkOperation {
    std::string_view name;
    OperationBody run;
};

std::span<const FrameworkOperation> implemented_operations();
// The operation of that name when it is implemented and granted; none otherwise.
const FrameworkOperation* allowed_operation(std::string_view name);

}  // namespace velko::webview
