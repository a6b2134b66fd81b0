#pragma once
// The text of an operating-system error as the programs append it to their
// messages: the system's message, " (os error ", the code, ")".
#include <string>

namespace velko {

std::string os_error_text(int code);

}  // namespace velko
