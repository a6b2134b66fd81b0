/*
 * Checks that quoting and splitting Windows command lines undo each other, and pins how
 * hand-written lines split. One list of awkward strings feeds the round trip: two of them are
 * quoted, joined with a fixed option and must come back unchanged. Tables then cover the full
 * splitter and the narrower split_quoted_program, which takes a quoted program off the front and
 * leaves the rest of the line unparsed.
 */
#include "core/command_line.h"

#include <gtest/gtest.h>

namespace velko {
namespace {

// The programs a Run value and a scheduled task name, and the arguments after them: blanks, quotes,
// backslashes before a quote and at the end, what sh, systemd and GIO treat specially, letters
// beyond ASCII, nothing at all.
const std::vector<std::string> kOddArguments = {
    "/opt/Velko Helmdeck/velko-helmdeck",
    "/home/a$b/100%/`x`\\y/velko-helmdeck",
    "/home/ğüş/çatı/velko-maintenance-agent",
    "/opt/a\"b\\\"c\\/velko-helmdeck",
    "/opt/it's;semi ${X} \\%/velko-maintenance-agent",
    "C:\\Program Files\\Velko\\velko-helmdeck.exe",
    "\\\\server\\share\\",
    "trailing\\\\",
    "tab\there",
    "\"",
    "",
    "--startup",
};

TEST(WindowsCommandLine, ArgumentsComeBackFromTheirLine) {
    for (const auto& program : kOddArguments) {
        for (const auto& argument : kOddArguments) {
            const std::vector<std::string> arguments = {program, argument, "--check-once"};
            const std::string line = quote_windows_argument(program) + " " + quote_windows_argument(argument) + "\t" +
                                     quote_windows_argument("--check-once");
            EXPECT_EQ(split_windows_command_line(line), arguments) << line;

            std::string read_program;
            std::string_view rest;
            // The list of programs includes --startup, which holds no blank, yet the split must
            // accept it. Quoting therefore has to add quotes even where none are needed, since the
            // table below refuses an unquoted program.
            const std::string value = quote_windows_argument(program) + " --startup";
            ASSERT_TRUE(split_quoted_program(value, read_program, rest)) << value;
            EXPECT_EQ(read_program, program) << value;
            EXPECT_EQ(rest, " --startup") << value;
        }
    }
}

// Lines written by hand, as a user or another program may leave them.
TEST(WindowsCommandLine, SplitsLinesLikeTheSystem) {
    // Backslashes are special before a quote alone: a\"b keeps the quote as text, while in a\\"b
    // c" the pair gives one backslash and the quote opens a stretch that holds the blank.
    struct Case {
        const char* line;
        std::vector<std::string> arguments;
    } cases[] = {
        {R"("/opt/Velko Helmdeck/velko-maintenance-agent" --check-once)", {"/opt/Velko Helmdeck/velko-maintenance-agent", "--check-once"}},
        {"  a\tb  ", {"a", "b"}},
        {R"(a"b c"d)", {"ab cd"}},
        {R"(\\server\share x)", {R"(\\server\share)", "x"}},
        {R"(a\"b)", {R"(a"b)"}},
        {R"(a\\"b c")", {R"(a\b c)"}},
        {R"("")", {""}},
        {R"("open to the end)", {"open to the end"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_windows_command_line(c.line), c.arguments) << c.line;

    // The rest starts right behind the closing quote, blanks included. In "/a/p\" the backslash
    // escapes the last quote, so the program never ends and the split is refused.
    struct Program {
        const char* line;
        bool split;
        const char* program;
        const char* rest;
    } programs[] = {
        {R"("/a b/p"x --y)", true, "/a b/p", "x --y"},
        {R"("/a\\"  --startup)", true, R"(/a\)", "  --startup"},
        {R"(/a/p --startup)", false, "", ""},
        {R"("/a/p --startup)", false, "", ""},
        {R"("/a/p\")", false, "", ""},
        {R"("/a/p\\)", false, "", ""},
    };
    for (const auto& p : programs) {
        std::string program;
        std::string_view rest;
        ASSERT_EQ(split_quoted_program(p.line, program, rest), p.split) << p.line;
        if (!p.split) continue;
        EXPECT_EQ(program, p.program) << p.line;
        EXPECT_EQ(rest, p.rest) << p.line;
    }
}

}  // namespace
}  // namespace velko
