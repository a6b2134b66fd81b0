/*
 * Writes arguments into a Windows command line and takes such lines apart again. Both readers pass
 * their index to read_backslashes, which consumes a run of backslashes with a quote after it and
 * reports through Next what follows; ordinary characters are left for the caller to take.
 */
#include "core/command_line.h"

namespace velko {
namespace {

// After `character` the index still points at that character, so the caller must consume it or
// stop, or its loop would not advance.
enum class Next { character, quote, literal_quote, end };

// Reads the run of backslashes at `i` and appends what it stands for; `i` is left at the
// character after it, or after the quote that ends it.
Next read_backslashes(std::string_view line, std::size_t& i, std::string& out) {
    std::size_t backslashes = 0;
    while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
    if (i == line.size() || line[i] != '"') {
        out.append(backslashes, '\\');
        return i == line.size() ? Next::end : Next::character;
    }
    ++i;
    // Three backslashes and a quote give one backslash and a literal quote; two give one backslash
    // and a delimiter.
    out.append(backslashes / 2, '\\');
    return backslashes % 2 ? Next::literal_quote : Next::quote;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string quote_windows_argument(std::string_view argument) {
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        // The run is already in `out`, so adding its length plus one makes n into 2n+1: one
        // backslash before a quote becomes three.
        if (c == '"') out.append(backslashes + 1, '\\');
        backslashes = c == '\\' ? backslashes + 1 : 0;
        out += c;
    }
    out.append(backslashes, '\\');
    return out + "\"";
}

std::vector<std::string> split_windows_command_line(std::string_view line) {
    std::vector<std::string> arguments;
    std::size_t i = 0;
    for (;;) {
        while (i < line.size() && blank(line[i])) ++i;
        if (i == line.size()) return arguments;
        std::string argument;
        bool quoted = false;
        for (bool more = true; more;) {
            switch (read_backslashes(line, i, argument)) {
                case Next::quote: quoted = !quoted; break;
                case Next::literal_quote: argument += '"'; break;
                case Next::character:
                    if (quoted || !blank(line[i])) argument += line[i++];
                    else more = false;
                    break;
                case Next::end: more = false; break;
            }
        }
        // Pushed even when empty, so a bare "" still counts as an argument.
        arguments.push_back(std::move(argument));
    }
}

bool split_quoted_program(std::string_view line, std::string& program, std::string_view& rest) {
    if (line.empty() || line.front() != '"') return false;
    program.clear();
    for (std::size_t i = 1;;) {
        switch (read_backslashes(line, i, program)) {
            case Next::quote: rest = line.substr(i); return true;
            case Next::literal_quote: program += '"'; break;
            case Next::character: program += line[i++]; break;
            case Next::end: return false;
        }
    }
}

}  // namespace velko
