#include "core/os_error.h"

#include <cstring>

namespace velko {

std::string os_error_text(int code) {
    char buffer[256];
    // The GNU strerror_r returns the text, which may or may not live in buffer.
    const char* message = strerror_r(code, buffer, sizeof buffer);
    return os_error_text(std::string_view(message), code);
}

std::string os_error_text(std::string_view message, long code) {
    return std::string(message) + " (os error " + std::to_string(code) + ")";
}

Error os_error(int code) { return Error(os_error_text(code), code); }

Error os_error(std::string_view context, int code) { return Error::with_cause(context, os_error(code)); }

}  // namespace velko
