#pragma once
// Windows command lines (a Run value, a scheduled task's /TR text) by the C runtime's rules, which
// both the programs that write them and the stand-in tools that read them on Linux keep: arguments
// part at blanks outside double quotes; 2n backslashes before a quote stand for n and the quote
// opens or closes, 2n+1 stand for n and a quote of the text; other backslashes are themselves.
#include <string>
#include <string_view>
#include <vector>

namespace velko {

// The argument in double quotes, a quote of it written \" and the backslashes just before a quote
// (or before the closing one) doubled, so split_windows_command_line gives it back whatever it holds.
std::string quote_windows_argument(std::string_view argument);

// The arguments of a line; an unclosed quote runs to the end of the line.
std::vector<std::string> split_windows_command_line(std::string_view line);

// A line of the form "<program>" <arguments>: the program unquoted, and what follows its closing
// quote as written. False when the line does not start with a quote or the quote is not closed.
bool split_quoted_program(std::string_view line, std::string& program, std::string_view& rest);

}  // namespace velko
