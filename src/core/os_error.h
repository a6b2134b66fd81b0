#pragma once
// The text of an operating-system error as the programs append it to their
// messages: the system's message, " (os error ", the code, ")".
#include "core/result.h"

#include <string>
#include <string_view>

namespace velko {

std::string os_error_text(int code);
// The same form with the message given, for layers that report their own system's wording.
std::string os_error_text(std::string_view message, long code);

// The error of a failed system call: os_error_text(code) with the code kept as its os_code.
Error os_error(int code);
// "context: " before it.
Error os_error(std::string_view context, int code);

}  // namespace velko
