// The .exe on a Windows console, as a person at a terminal meets it. Under
// Wine, with its standard streams on a pseudo-terminal, it gets a real
// Windows console (its own line editing and echo on the way in, its own
// drawing on the way out), which Wine draws onto the terminal with escape
// sequences. What is judged is what the screen shows, as a real terminal
// emulator (libvterm) draws it, not the bytes.
#include "costs.hpp"
#include "cues.hpp"
#include "rhythm_judge.hpp"
#include "run_deadline.hpp"
#include "screen_expectations.hpp"
#include "test_environment.hpp"

#include <harness/run.hpp>

#include <gmock/gmock.h>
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
    std::vector<Keys> keys;  // as a terminal sends them: Enter is CR
    int ended_by;            // index of the key that ends the run
    std::string echoed = {}; // what the console shows of them after "thanks"
};

class WineConsoleCase : public testing::TestWithParam<ConsoleCase> {
protected:
    void SetUp() override { SKIP_WITHOUT(tools::windows_exe, tools::wine, tools::libvterm); }
};

// The case's keys typed on the .exe's console, its screen drawn, each told
// where its cue stands on that screen.
harness::Outcome typed_on_console(const ConsoleCase& c)
{
    harness::Run run = under_wine_run(tools::windows_exe.path);
    run.output = Output::terminal;
    run.input = Input::terminal;
    run.keys = c.keys;
    run.screen = true;
    cues::place_keys(run, cues::Form::console);
    run.deadline = deadline_for(run, on_wine_console);
    return made_again_if_wine_did_not_start([&] { return harness::run(run); });
}

// The keys are typed once the program reads them.
class WineConsole : public WineConsoleCase {};

TEST_P(WineConsole, ShowsTheMessageOnScheduleAndWaitsForItsKeys)
{
    const ConsoleCase& c = GetParam();
    const auto outcome = typed_on_console(c);
    const std::vector<harness::Frame>& frames = outcome.frames;
    const WineErrors errors = split_wine_errors(outcome.errors);
    SCOPED_TRACE(wine_said(errors));
    ASSERT_FALSE(frames.empty()) << "nothing was drawn on the terminal";
    SCOPED_TRACE("the screen at the end:\n" + frames.back().picture());
    expect_clean_exit(outcome, errors.program);
    expect_ended_by_key(outcome, c.ended_by, on_wine_console);
    expect_typed_on_screen(frames, outcome.started, on_wine_console, Wrapping::at_once);
    if (HasFatalFailure())
        return;
    expect_screen(frames.back(), laid_out(message + c.echoed, Wrapping::at_once), "at the end");
}

// A key is typed before the program first reads. Until then Wine leaves
// the terminal as it found it, echoing what is typed where it falls, among
// the message's characters, and turning Enter into a line feed, which the
// console then takes as Ctrl+J; unlike a Windows console (see
// ConsoleWindow), which holds the key unseen until the program reads it.
// Only the way the run ends is judged then, and the terminal's echo.
class WineConsoleTypedAhead : public WineConsoleCase {};

TEST_P(WineConsoleTypedAhead, EchoesTheKeyWhereItFellAndWaitsForItsKeys)
{
    using testing::SizeIs;
    using testing::StartsWith;
    const ConsoleCase& c = GetParam();
    const auto outcome = typed_on_console(c);
    const std::vector<harness::Frame>& frames = outcome.frames;
    const WineErrors errors = split_wine_errors(outcome.errors);
    SCOPED_TRACE(wine_said(errors));
    ASSERT_FALSE(frames.empty()) << "nothing was drawn on the terminal";
    SCOPED_TRACE("the screen at the end:\n" + frames.back().picture());
    expect_clean_exit(outcome, errors.program);
    expect_ended_by_key(outcome, c.ended_by, on_wine_console);
    const std::vector<std::string>& rows = frames.back().rows;
    ASSERT_THAT(rows, SizeIs(testing::Gt(2)));
    EXPECT_EQ(rows[1], cues::part_way())
        << "the Enter typed after \"" << cues::part_way() << "\" was not echoed there";
    EXPECT_THAT(rows[2], StartsWith(cues::rest_of_part_way()))
        << "the message did not go on after the echo";
}

const std::string& thanks = expected::last_line;
const Keys enter_after_message{"\r", thanks, cues::well_into_the_wait};
// Later than Wine may take to end the program on a key, so that which key
// ended it is plain.
const Keys enter_a_moment_later{"\r", "", milliseconds(5000)};

GREETING_COST("Greeting/WineConsole.*", wine, shared_wine);
// clang-format off
INSTANTIATE_TEST_SUITE_P(Greeting, WineConsole,
    testing::Values(
        // A single Enter does not end it: the second one, 5 s on, does.
        ConsoleCase{.name = "EnterThenEnter",
                    .keys = {enter_after_message, enter_a_moment_later},
                    .ended_by = 1,
                    .echoed = "\n\n"},
        // Nor do keys other than Enter, a moment before their line's Enter.
        ConsoleCase{.name = "TextThenEnterThenEnter",
                    .keys = {{"hello there", thanks, cues::into_the_wait}, enter_a_moment_later,
                             enter_a_moment_later},
                    .ended_by = 2,
                    .echoed = "hello there\n\n"},
        ConsoleCase{.name = "LineOf255",
                    .keys = {{std::string(255, 'y') + "\r", thanks, cues::into_the_wait}},
                    .ended_by = 0,
                    .echoed = std::string(255, 'y') + "\n"}),
    case_name<ConsoleCase>);
GREETING_COST("Greeting/WineConsoleTypedAhead.*", wine, shared_wine);
INSTANTIATE_TEST_SUITE_P(Greeting, WineConsoleTypedAhead,
    testing::Values(
        ConsoleCase{.name = "EnterWhileTypingThenEnter",
                    .keys = {{"\r", cues::part_way(), milliseconds(0)}, enter_after_message},
                    .ended_by = 1}),
    case_name<ConsoleCase>);
// clang-format on

} // namespace
