// A line longer than a screen's 80 columns, as each screen the cases read
// lays it out, held to laid_out: a terminal, as libvterm draws what printf
// writes on the run's terminal here; Wine's console drawn onto a terminal,
// the bytes Wine wrote in the WineConsole case EnterThenEnter
// (wine-console-long-line.txt), drawn the same way; and the console
// window, as console-reader read it in the ConsoleWindow case
// EnterThenEnter (console-reader-long-line.txt, cut down to the frames of
// the blank at the wrap, of the character after it and of the message
// out). Both recordings were made with a fifth line of 90 characters, its
// 80th a blank, kept beside them. Every screen is read without its rows' trailing blanks: a
// blank in the last column shows only by where the cursor goes, at once on
// a console, with the next character on a terminal.
#include "console_frames.hpp"
#include "costs.hpp"
#include "recorded_with.hpp"
#include "screen_expectations.hpp"
#include "test_environment.hpp"

#include <harness/run.hpp>
#include <harness/terminal.hpp>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

using harness::Frame;
using harness::Output;
using support::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it here
using support::Wrapping;

// The screen of a terminal once `bytes` have been written on it.
Frame drawn_on_terminal(const std::string& bytes)
{
    harness::Run run;
    run.command = {"/bin/sh", "-c", "printf '%s' \"$1\"", "sh", bytes};
    run.output = Output::terminal;
    run.screen = true;
    run.deadline = harness::milliseconds(5000);
    const harness::Outcome outcome = harness::run(run);
    EXPECT_EQ(outcome.exit_status, 0) << outcome.errors;
    return outcome.frames.empty() ? Frame{} : outcome.frames.back();
}

// A row's worth of text, its last character `last`.
std::string full_row(char last)
{
    std::string row =
        "Designed jsut for fun to make you smile; designed just for fun to make you grin";
    row.resize(static_cast<std::size_t>(harness::terminal_columns) - 1, '.');
    return row + last;
}

std::string window_message()
{
    return support::recorded_with("console-reader-long-line.txt").message;
}

std::string wine_message()
{
    return support::recorded_with("wine-console-long-line.txt").message;
}

// Where the message's fifth line starts.
std::size_t fifth_line(const std::string& message)
{
    std::size_t at = 0;
    for (int k = 0; k < 4; ++k)
        at = message.find('\n', at) + 1;
    return at;
}

// The recorded message up to `count` characters of its fifth line.
std::string wine_shown(std::size_t count)
{
    const std::string message = wine_message();
    return message.substr(0, fifth_line(message) + count);
}

std::string window_shown(std::size_t count)
{
    const std::string message = window_message();
    return message.substr(0, fifth_line(message) + count);
}

// The frame console-reader wrote `index`th.
Frame window_frame(std::size_t index)
{
    const std::string output = support::canned("console-reader-long-line.txt");
    std::vector<harness::Byte> bytes;
    for (const char c : output)
        bytes.push_back({c, {}});
    const std::vector<Frame> frames = support::console_frames::read_frames(bytes);
    EXPECT_LT(index, frames.size());
    return index < frames.size() ? frames[index] : Frame{};
}

// Wine's bytes up to and with its `count`th line break ("\r\r\n": the CR
// that it writes as the program's, then its own way to the next row).
std::string wine_bytes_through(int count)
{
    const std::string bytes = support::canned("wine-console-long-line.txt");
    std::size_t end = 0;
    for (int k = 0; k < count && end != std::string::npos; ++k)
        end = bytes.find("\r\r\n", end == 0 ? 0 : end + 3);
    return end == std::string::npos ? bytes : bytes.substr(0, end + 3);
}

struct WrapCase {
    const char* name;
    Wrapping wrapping;
    bool on_terminal; // drawn by libvterm
    Frame (*drawn)();
    std::string (*shown)(); // the text the screen lays out
};

class LongLine : public testing::TestWithParam<WrapCase> {};

TEST_P(LongLine, IsLaidOutAsTheScreenDrawsIt)
{
    const WrapCase& c = GetParam();
    if (c.on_terminal && !harness::screen_available())
        GTEST_SKIP() << "not run here: the harness was built without libvterm (libvterm-dev)";
    const Frame drawn = c.drawn();
    const Frame expected = support::laid_out(c.shown(), c.wrapping);
    EXPECT_THAT(drawn, support::same_screen_as(expected)) << "it should have been\n"
                                                          << expected.picture();
}

GREETING_COST("Screens/LongLine.*", quick);
// clang-format off
INSTANTIATE_TEST_SUITE_P(Screens, LongLine,
    testing::Values(
        // A terminal keeps its cursor on the last column after the row's
        // last character, a blank too; then the next character goes to the
        // next row, and a line break goes to the next row only once.
        WrapCase{.name = "TerminalBlankInTheLastColumn", .wrapping = Wrapping::deferred,
                 .on_terminal = true,
                 .drawn = [] { return drawn_on_terminal("I Love C++\n" + full_row(' ')); },
                 .shown = [] { return "I Love C++\n" + full_row(' '); }},
        WrapCase{.name = "TerminalWrappedAtABlank", .wrapping = Wrapping::deferred,
                 .on_terminal = true,
                 .drawn = [] { return drawn_on_terminal(full_row(' ') + "and laugh;\nthanks"); },
                 .shown = [] { return full_row(' ') + "and laugh;\nthanks"; }},
        WrapCase{.name = "TerminalFullRowThenLineBreak", .wrapping = Wrapping::deferred,
                 .on_terminal = true,
                 .drawn = [] { return drawn_on_terminal(full_row('!') + "\nthanks"); },
                 .shown = [] { return full_row('!') + "\nthanks"; }},
        // Wine's console goes to the next row as soon as its row is full;
        // at the end, the two Enters are echoed as line breaks.
        WrapCase{.name = "WineConsoleBlankInTheLastColumn", .wrapping = Wrapping::at_once,
                 .on_terminal = true,
                 .drawn = [] { return drawn_on_terminal(wine_bytes_through(5)); },
                 .shown = [] { return wine_shown(80); }},
        WrapCase{.name = "WineConsoleMessageOut", .wrapping = Wrapping::at_once,
                 .on_terminal = true,
                 .drawn = [] { return drawn_on_terminal(wine_bytes_through(9)); },
                 .shown = [] { return wine_message() + "\n\n"; }},
        // So does the console window.
        WrapCase{.name = "WindowBlankInTheLastColumn", .wrapping = Wrapping::at_once,
                 .on_terminal = false,
                 .drawn = [] { return window_frame(0); },
                 .shown = [] { return window_shown(80); }},
        WrapCase{.name = "WindowWrapped", .wrapping = Wrapping::at_once,
                 .on_terminal = false,
                 .drawn = [] { return window_frame(1); },
                 .shown = [] { return window_shown(81); }},
        WrapCase{.name = "WindowMessageOut", .wrapping = Wrapping::at_once,
                 .on_terminal = false,
                 .drawn = [] { return window_frame(2); },
                 .shown = [] { return window_message(); }}),
    support::case_name<WrapCase>);
// clang-format on

} // namespace
