// End-to-end tests: the built program, run on a pseudo-terminal, pipes and
// files as people run it. A run lasts over 25 s by design, so each case is a
// test of its own and CTest runs them side by side.
#include "checks.hpp"
#include "harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ostream>
#include <string>
#include <vector>

namespace {

using harness::Input;
using harness::Keys;
using harness::milliseconds;
using harness::Output;
using namespace checks;

// Runs the built program; `run.command` holds only its arguments.
harness::Outcome run_greeting(harness::Run run)
{
    run.command.insert(run.command.begin(), paths::greeting);
    return harness::run(run);
}

// ---- Typing: the rhythm as it is seen --------------------------------------

struct RhythmCase {
    const char* name;
    Output output;
    Input input;
    std::vector<std::string> arguments = {};
};

// A failing case is named by its name, not its bytes.
void PrintTo(const RhythmCase& tested, std::ostream* out)
{
    *out << tested.name;
}

class Rhythm : public testing::TestWithParam<RhythmCase> {};

TEST_P(Rhythm, TypesTheMessageOneCharacterPerPause)
{
    harness::Run run;
    run.command = GetParam().arguments;
    run.output = GetParam().output;
    run.input = GetParam().input;
    const auto outcome = run_greeting(run);
    expect_clean_exit(outcome);
    EXPECT_EQ(outcome.text(), message) << "the message exactly, nothing after \"thanks\"";
    expect_on_schedule(outcome, native);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Greeting, Rhythm,
    testing::Values(
        RhythmCase{"Terminal", Output::terminal, Input::dev_null},
        RhythmCase{"Pipe", Output::pipe, Input::dev_null},
        RhythmCase{"TerminalWithInputClosed", Output::terminal, Input::closed},
        RhythmCase{"ArgumentsIgnored", Output::terminal, Input::dev_null, {"--help", "-n", "5"}}),
    case_name<RhythmCase>);
// clang-format on

// ---- Output no one watches: every pause still taken, status still 0 --------

struct UnseenCase {
    const char* name;
    Output output;
    std::size_t reader_leaves_after;
};

// A failing case is named by its name, not its bytes.
void PrintTo(const UnseenCase& tested, std::ostream* out)
{
    *out << tested.name;
}

class UnseenOutput : public testing::TestWithParam<UnseenCase> {};

TEST_P(UnseenOutput, RunsItsWholeCourse)
{
    harness::Run run;
    run.output = GetParam().output;
    run.reader_leaves_after = GetParam().reader_leaves_after;
    const auto outcome = run_greeting(run);
    expect_clean_exit(outcome);
    expect_whole_course(outcome, native);
    if (GetParam().output == Output::file) {
        EXPECT_EQ(outcome.file, message) << "the file holds the message exactly";
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Greeting, UnseenOutput,
    testing::Values(
        UnseenCase{"File", Output::file, 0},
        UnseenCase{"DevFull", Output::dev_full, 0},
        UnseenCase{"Closed", Output::closed, 0},
        UnseenCase{"PipeReaderLeaves", Output::pipe, 3}),
    case_name<UnseenCase>);
// clang-format on

// ---- The wait: which key ends the run --------------------------------------

struct WaitCase {
    const char* name;
    Input input;
    std::vector<Keys> keys;
    int ended_by;   // index of the key that ends the run, or after_typing
    int signal = 0; // the signal that ends it, 0 for a normal exit
    bool end_input_after_keys = false;
};

// A failing case is named by its name, not its bytes.
void PrintTo(const WaitCase& tested, std::ostream* out)
{
    *out << tested.name;
}

const std::string thanks = "thanks";

class Wait : public testing::TestWithParam<WaitCase> {};

TEST_P(Wait, EndsOnTheRightKey)
{
    const WaitCase& c = GetParam();
    harness::Run run;
    run.input = c.input;
    run.keys = c.keys;
    run.end_input_after_keys = c.end_input_after_keys;
    const auto outcome = run_greeting(run);

    EXPECT_FALSE(outcome.timed_out) << "still running at the deadline";
    EXPECT_EQ(outcome.errors, "");
    if (c.signal != 0) {
        EXPECT_EQ(outcome.signal, c.signal);
    } else {
        EXPECT_EQ(outcome.signal, 0);
        EXPECT_EQ(outcome.exit_status, 0);
    }

    if (c.ended_by == after_typing) {
        EXPECT_EQ(outcome.text(), message);
        expect_on_schedule(outcome, native);
        return;
    }
    expect_ended_by_key(outcome, c.ended_by, native);
    if (HasFatalFailure())
        return;

    if (c.keys.front().after == thanks) {
        // Silent wait: up to the first key the screen shows the message alone.
        std::string before_keys;
        for (std::size_t i = 0; i < outcome.output.size(); ++i)
            if (outcome.output[i].at < outcome.keys_sent.front() && outcome.output[i].value != '\r')
                before_keys += outcome.output[i].value;
        EXPECT_EQ(before_keys, message);
    }
}

const Keys enter_after_message{"\n", thanks, milliseconds(1000)};
const Keys enter_a_second_later{"\n", "", milliseconds(1000)};

// clang-format off
INSTANTIATE_TEST_SUITE_P(Greeting, Wait,
    testing::Values(
        WaitCase{"EnterOnEmptyLineThenEnter", Input::terminal,
                 {enter_after_message, enter_a_second_later}, 1},
        WaitCase{"TextAndEnterThenEnter", Input::terminal,
                 {{"hello there\n", thanks, milliseconds(500)}, enter_a_second_later}, 1},
        WaitCase{"EnterWhileTypingThenEnter", Input::terminal,
                 {{"\n", "I Love J", milliseconds(0)}, enter_after_message}, 1},
        WaitCase{"LineOf300", Input::terminal,
                 {{std::string(300, 'x') + "\n", thanks, milliseconds(500)}}, 0},
        WaitCase{"LineOf255", Input::terminal,
                 {{std::string(255, 'y') + "\n", thanks, milliseconds(500)}}, 0},
        WaitCase{"LineOf254ThenEnter", Input::terminal,
                 {{std::string(254, 'z') + "\n", thanks, milliseconds(500)}, enter_a_second_later}, 1},
        WaitCase{"EndOfInputKey", Input::terminal, {{"\x04", thanks, milliseconds(500)}}, 0},
        WaitCase{"PipeTypedAhead", Input::pipe, {{"ok\nx", "", milliseconds(0)}}, after_typing},
        WaitCase{"PipeLineThenEnd", Input::pipe,
                 {{"hello\n", thanks, milliseconds(500)}}, 0, 0, true},
        WaitCase{"InterruptWhileTyping", Input::terminal,
                 {{"\x03", "I Love J", milliseconds(0)}}, 0, SIGINT},
        WaitCase{"InterruptWhileWaiting", Input::terminal,
                 {{"\x03", thanks, milliseconds(500)}}, 0, SIGINT}),
    case_name<WaitCase>);
// clang-format on

} // namespace
