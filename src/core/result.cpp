/*
 * Builds chained error texts; the overload taking an Error formats through the text overload, then
 * copies the code that step leaves at 0.
 */
#include "core/result.h"

namespace velko {

Error Error::with_cause(std::string_view context, std::string_view cause) {
    std::string text(context);
    if (!cause.empty()) {
        text += ": ";
        text += cause;
    }
    return Error(std::move(text));
}

Error Error::with_cause(std::string_view context, const Error& cause) {
    Error error = with_cause(context, std::string_view(cause.message));
    error.os_code = cause.os_code;
    return error;
}

}  // namespace velko
