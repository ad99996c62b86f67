// The .exe on a Windows console, as a person at a terminal meets it. Under
// Wine, with its standard streams on a pseudo-terminal, it gets a real
// Windows console (its own line editing and echo on the way in, its own
// drawing on the way out), which Wine draws onto the terminal with escape
// sequences. What is judged is what the screen shows, as a real terminal
// emulator (libvterm) draws it, not the bytes.
#include "rhythm_judge.hpp"
#include "screen_expectations.hpp"
#include "test_environment.hpp"

#include <harness/run.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using harness::Input;
using harness::Keys;
using harness::milliseconds;
using harness::Output;
using namespace support;
using support::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it here

struct ConsoleCase {
    const char* name;
    std::vector<Keys> keys; // as a terminal sends them: Enter is CR
    int ended_by;           // index of the key that ends the run
    std::string echoed;     // what the console shows of them after "thanks"
    // A key is typed before the program first reads. Until then Wine leaves
    // the terminal as it found it, echoing what is typed where it falls,
    // among the message's characters, and turning Enter into a line feed,
    // which the console then takes as Ctrl+J; unlike a Windows console (see
    // ConsoleWindow), which holds the key unseen until the program reads it.
    // Only the way the run ends is judged then, and the terminal's echo.
    bool typed_ahead = false;
};

class WineConsole : public testing::TestWithParam<ConsoleCase> {
protected:
    void SetUp() override { SKIP_WITHOUT(tools::windows_exe, tools::wine, tools::libvterm); }
};

TEST_P(WineConsole, ShowsTheMessageOnScheduleAndWaitsForItsKeys)
{
    const ConsoleCase& c = GetParam();
    harness::Run run = under_wine_run(tools::windows_exe.path);
    run.output = Output::terminal;
    run.input = Input::terminal;
    run.keys = c.keys;
    run.screen = true;
    const auto outcome = made_again_if_wine_did_not_start([&] { return harness::run(run); });
    const std::vector<harness::Frame>& frames = outcome.frames;
    const WineErrors errors = split_wine_errors(outcome.errors);
    SCOPED_TRACE(wine_said(errors));
    SCOPED_TRACE("the screen at the end:\n" + frames.back().picture());
    expect_clean_exit(outcome, errors.program);
    expect_ended_by_key(outcome, c.ended_by, on_wine_console);
    if (c.typed_ahead) {
        const auto& rows = frames.back().rows;
        EXPECT_TRUE(rows.size() > 2 && rows[1] == "I Love J" && rows[2].rfind("avaScript", 0) == 0)
            << "the terminal did not echo the Enter typed after \"I Love J\" there";
        return;
    }

    expect_typed_on_screen(frames, outcome.started, on_wine_console);
    if (HasFatalFailure())
        return;
    expect_screen(frames.back(), laid_out(message + c.echoed), "at the end");
}

const std::string& thanks = expected::last_line;
const Keys enter_after_message{"\r", thanks, milliseconds(1000)};
// Later than Wine may take to end the program on a key, so that which key
// ended it is plain.
const Keys enter_a_moment_later{"\r", "", milliseconds(5000)};

// clang-format off
INSTANTIATE_TEST_SUITE_P(Greeting, WineConsole,
    testing::Values(
        // A single Enter does not end it: the second one, 5 s on, does.
        ConsoleCase{"EnterThenEnter", {enter_after_message, enter_a_moment_later}, 1, "\n\n"},
        // Nor do keys other than Enter, a moment before their line's Enter.
        ConsoleCase{"TextThenEnterThenEnter",
                    {{"hello there", thanks, milliseconds(500)}, enter_a_moment_later,
                     enter_a_moment_later}, 2, "hello there\n\n"},
        ConsoleCase{"EnterWhileTypingThenEnter",
                    {{"\r", "I Love J", milliseconds(0)}, enter_after_message}, 1, "", true},
        ConsoleCase{"LineOf255",
                    {{std::string(255, 'y') + "\r", thanks, milliseconds(500)}}, 0,
                    std::string(255, 'y') + "\n"}),
    case_name<ConsoleCase>);
// clang-format on

} // namespace
