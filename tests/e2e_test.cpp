// End-to-end tests: the built program, run on a pseudo-terminal, pipes and
// files as people run it; the cases that matter most run the arm64 build
// too, under the emulator. A run lasts over 25 s by design, so each case is
// a test of its own and CTest runs them side by side.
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

// Which build of the program a case runs.
enum class Build {
    native,
    arm64, // under qemu's user-mode emulator
};

// How a build is started, what it is allowed, and why it cannot run here
// (empty when it can).
struct Program {
    std::vector<std::string> command;
    Allowance allowance;
    std::string missing;
};

Program program(Build build)
{
    if (build == Build::native)
        return {{paths::greeting}, native, ""};
    if (arm64_greeting.empty())
        return {{}, under_qemu, no_arm64};
    if (qemu.empty())
        return {{}, under_qemu, no_qemu};
    return {under_qemu_command(arm64_greeting), under_qemu, ""};
}

// The same case, run by the arm64 build.
template <typename Case> Case on_arm64(Case tested)
{
    tested.build = Build::arm64;
    return tested;
}

// Runs the program; `run.command` holds only its arguments.
harness::Outcome run_greeting(const Program& greeting, harness::Run run)
{
    run.command.insert(run.command.begin(), greeting.command.begin(), greeting.command.end());
    return harness::run(run);
}

// A test of a case table: the program its case runs is `greeting`, or the
// test is skipped, saying what is missing.
template <typename Case> class ProgramTest : public testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        greeting = program(this->GetParam().build);
        if (!greeting.missing.empty())
            GTEST_SKIP() << greeting.missing;
    }
    Program greeting;
};

// ---- Typing: the rhythm as it is seen --------------------------------------

struct RhythmCase {
    const char* name;
    Output output;
    Input input;
    std::vector<std::string> arguments = {};
    Build build = Build::native;
};

// A failing case is named by its name, not its bytes.
void PrintTo(const RhythmCase& tested, std::ostream* out)
{
    *out << tested.name;
}

class Rhythm : public ProgramTest<RhythmCase> {};

TEST_P(Rhythm, TypesTheMessageOneCharacterPerPause)
{
    harness::Run run;
    run.command = GetParam().arguments;
    run.output = GetParam().output;
    run.input = GetParam().input;
    const auto outcome = run_greeting(greeting, run);
    expect_clean_exit(outcome);
    EXPECT_EQ(outcome.text(), message) << "the message exactly, nothing after \"thanks\"";
    expect_on_schedule(outcome, greeting.allowance);
}

const RhythmCase on_terminal{"Terminal", Output::terminal, Input::dev_null};
const RhythmCase through_pipe{"Pipe", Output::pipe, Input::dev_null};

// clang-format off
INSTANTIATE_TEST_SUITE_P(Greeting, Rhythm,
    testing::Values(
        on_terminal,
        through_pipe,
        RhythmCase{"TerminalWithInputClosed", Output::terminal, Input::closed},
        RhythmCase{"ArgumentsIgnored", Output::terminal, Input::dev_null, {"--help", "-n", "5"}}),
    case_name<RhythmCase>);
INSTANTIATE_TEST_SUITE_P(Arm64, Rhythm,
    testing::Values(on_arm64(on_terminal), on_arm64(through_pipe)),
    case_name<RhythmCase>);
// clang-format on

// ---- Output no one watches: every pause still taken, status still 0 --------

struct UnseenCase {
    const char* name;
    Output output;
    std::size_t reader_leaves_after;
    Build build = Build::native;
};

// A failing case is named by its name, not its bytes.
void PrintTo(const UnseenCase& tested, std::ostream* out)
{
    *out << tested.name;
}

class UnseenOutput : public ProgramTest<UnseenCase> {};

TEST_P(UnseenOutput, RunsItsWholeCourse)
{
    harness::Run run;
    run.output = GetParam().output;
    run.reader_leaves_after = GetParam().reader_leaves_after;
    const auto outcome = run_greeting(greeting, run);
    expect_clean_exit(outcome);
    expect_whole_course(outcome, greeting.allowance);
    if (GetParam().output == Output::file) {
        EXPECT_EQ(outcome.file, message) << "the file holds the message exactly";
    }
}

const UnseenCase reader_leaves{"PipeReaderLeaves", Output::pipe, 3};

// clang-format off
INSTANTIATE_TEST_SUITE_P(Greeting, UnseenOutput,
    testing::Values(
        UnseenCase{"File", Output::file, 0},
        UnseenCase{"DevFull", Output::dev_full, 0},
        UnseenCase{"Closed", Output::closed, 0},
        reader_leaves),
    case_name<UnseenCase>);
INSTANTIATE_TEST_SUITE_P(Arm64, UnseenOutput, testing::Values(on_arm64(reader_leaves)),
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
    Build build = Build::native;
};

// A failing case is named by its name, not its bytes.
void PrintTo(const WaitCase& tested, std::ostream* out)
{
    *out << tested.name;
}

const std::string thanks = "thanks";

class Wait : public ProgramTest<WaitCase> {};

TEST_P(Wait, EndsOnTheRightKey)
{
    const WaitCase& c = GetParam();
    harness::Run run;
    run.input = c.input;
    run.keys = c.keys;
    run.end_input_after_keys = c.end_input_after_keys;
    const auto outcome = run_greeting(greeting, run);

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
        expect_on_schedule(outcome, greeting.allowance);
        return;
    }
    expect_ended_by_key(outcome, c.ended_by, greeting.allowance);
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
const WaitCase enter_then_enter{
    "EnterOnEmptyLineThenEnter", Input::terminal, {enter_after_message, enter_a_second_later}, 1};
const WaitCase line_of_255{
    "LineOf255", Input::terminal, {{std::string(255, 'y') + "\n", thanks, milliseconds(500)}}, 0};

// clang-format off
INSTANTIATE_TEST_SUITE_P(Greeting, Wait,
    testing::Values(
        enter_then_enter,
        WaitCase{"TextAndEnterThenEnter", Input::terminal,
                 {{"hello there\n", thanks, milliseconds(500)}, enter_a_second_later}, 1},
        WaitCase{"EnterWhileTypingThenEnter", Input::terminal,
                 {{"\n", "I Love J", milliseconds(0)}, enter_after_message}, 1},
        WaitCase{"LineOf300", Input::terminal,
                 {{std::string(300, 'x') + "\n", thanks, milliseconds(500)}}, 0},
        line_of_255,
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
INSTANTIATE_TEST_SUITE_P(Arm64, Wait,
    testing::Values(on_arm64(enter_then_enter), on_arm64(line_of_255)),
    case_name<WaitCase>);
// clang-format on

} // namespace
