// End-to-end tests: the built program, run on a pseudo-terminal, pipes and
// files as people run it; the cases that matter most run the arm64 build
// too, under the emulator. A run lasts over 25 s by design, so each case is
// a test of its own and CTest runs them side by side.
#include "rhythm_judge.hpp"
#include "screen_expectations.hpp"
#include "syscall_trace.hpp"
#include "test_environment.hpp"

#include <harness/run.hpp>

#include <gtest/gtest.h>

#include <csignal>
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
    return {under_qemu_command(tools::arm64_greeting.path), under_qemu,
            reason_not_run({tools::arm64_greeting, tools::qemu_aarch64})};
}

// The same case, run by the arm64 build.
template <typename Case> Case on_arm64(Case tested)
{
    tested.build = Build::arm64;
    return tested;
}

// Runs the program; `run.command` holds only its arguments. Its terminal, if
// its output goes to one, is drawn on a screen where libvterm is here.
harness::Outcome run_greeting(const Program& greeting, harness::Run run)
{
    run.command.insert(run.command.begin(), greeting.command.begin(), greeting.command.end());
    run.screen = run.output == Output::terminal && harness::screen_available();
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
    if (run.output == Output::terminal)
        expect_terminal_shows(outcome, {});
    if (!outcome.frames.empty())
        expect_typed_on_screen(outcome.frames, outcome.started, greeting.allowance);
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
    // Typed on the terminal and left unread, for the shell: what lies past
    // the program's input buffer, 1024 bytes on a terminal.
    long left = 0;
    Build build = Build::native;
};

const std::string& thanks = expected::last_line;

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

    // The terminal shows the message and the keys typed on it, and nothing
    // more: the wait is silent.
    std::vector<std::string> echoes;
    for (const Keys& key : c.keys)
        echoes.push_back(c.input == Input::terminal ? terminal_echo(key.text) : "");
    expect_terminal_shows(outcome, echoes);
    if (c.ended_by == after_typing) {
        expect_on_schedule(outcome, greeting.allowance);
        return;
    }
    expect_ended_by_key(outcome, c.ended_by, greeting.allowance);
    if (c.input == Input::terminal) {
        EXPECT_EQ(outcome.input_left, c.left) << "bytes left unread on the terminal";
    }
}

const Keys enter_after_message{"\n", thanks, milliseconds(1000)};
// Later than a run may take to end on a key: which key ended it is plain.
const Keys enter_a_moment_later{"\n", "", milliseconds(1500)};
const WaitCase enter_then_enter{
    "EnterOnEmptyLineThenEnter", Input::terminal, {enter_after_message, enter_a_moment_later}, 1};
const WaitCase line_of_255{
    "LineOf255", Input::terminal, {{std::string(255, 'y') + "\n", thanks, milliseconds(500)}}, 0};

// clang-format off
INSTANTIATE_TEST_SUITE_P(Greeting, Wait,
    testing::Values(
        enter_then_enter,
        WaitCase{"TextAndEnterThenEnter", Input::terminal,
                 {{"hello there\n", thanks, milliseconds(500)}, enter_a_moment_later}, 1},
        WaitCase{"EnterWhileTypingThenEnter", Input::terminal,
                 {{"\n", "I Love J", milliseconds(0)}, enter_after_message}, 1},
        WaitCase{"LineOf300", Input::terminal,
                 {{std::string(300, 'x') + "\n", thanks, milliseconds(500)}}, 0},
        WaitCase{"LineOf1100LeavesItsRest", Input::terminal,
                 {{std::string(1100, 'w') + "\n", thanks, milliseconds(500)}}, 0, 0, false,
                 1100 + 1 - 1024},
        line_of_255,
        WaitCase{"LineOf254ThenEnter", Input::terminal,
                 {{std::string(254, 'z') + "\n", thanks, milliseconds(500)}, enter_a_moment_later}, 1},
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

// ---- The pauses as the system sees them ------------------------------------
//
// The program's own calls to the system, traced by strace, or for the arm64
// build by the emulator itself: each character is one write of one byte to
// standard output followed by exactly one sleep of 200 ms, none before the
// first, and then nothing but reading standard input. Unlike the times
// above, this holds however slowly the program or the emulator starts, and
// whatever else the machine is doing.

using syscall_trace::Call;
using syscall_trace::typing_calls;

struct TraceCase {
    const char* name;
    Output output = Output::file;
    std::size_t reader_leaves_after = 0;
    Build build = Build::native;
};

class Pauses : public ProgramTest<TraceCase> {};

TEST_P(Pauses, OneOf200MsAfterEachCharacterAndNoneBefore)
{
    harness::Run run;
    if (GetParam().build == Build::native) {
        SKIP_WITHOUT(tools::strace);
        run.command = {tools::strace.path,
                       "-qq",
                       "-e",
                       "trace=write,read,nanosleep,clock_nanosleep",
                       "-e",
                       "signal=none",
                       "--",
                       paths::greeting};
        // A sanitizer build's leak check cannot run under a tracer.
        run.environment = {"ASAN_OPTIONS=detect_leaks=0"};
    } else {
        run.command = greeting.command;
        run.command.insert(run.command.begin() + 1, "-strace");
    }
    run.output = GetParam().output;
    run.reader_leaves_after = GetParam().reader_leaves_after;
    run.output_limit = 1 << 20; // the trace: under 40 KB
    const auto outcome = harness::run(run);
    EXPECT_EQ(outcome.exit_status, 0) << outcome.errors;
    if (run.output == Output::file) {
        EXPECT_EQ(outcome.file, message);
    }

    const std::vector<Call> calls = typing_calls(outcome.errors);
    ASSERT_GE(calls.size(), 2 * message.size()) << "the calls traced:\n" << outcome.errors;
    for (std::size_t k = 0; k < message.size(); ++k) {
        const Call& write = calls[2 * k];
        const Call& sleep = calls[2 * k + 1];
        ASSERT_TRUE(write.name == "write" && write.fd == 1 && write.count == 1)
            << "call " << 2 * k << " should write character " << k
            << " alone, whatever became of the one before, not: " << write.line;
        ASSERT_TRUE(sleep.name.find("sleep") != std::string::npos
                    && sleep.sleep_ns == std::chrono::nanoseconds(expected::pause).count())
            << "call " << 2 * k + 1 << " should be one pause of 200 ms after character " << k
            << ", not: " << sleep.line;
    }
    for (std::size_t i = 2 * message.size(); i < calls.size(); ++i)
        EXPECT_TRUE(calls[i].name == "read" && calls[i].fd == 0)
            << "after the last pause, only the wait on standard input: " << calls[i].line;
}

// Every write is made, and followed by its pause, whatever it returns: to
// a file, and where it fails for want of space (ENOSPC), of a descriptor
// (EBADF) or of a reader (EPIPE).
const TraceCase to_file{"Traced"};
const TraceCase to_full_disk{"TracedOnFullDisk", Output::dev_full};
const TraceCase to_nothing{"TracedWithOutputClosed", Output::closed};
const TraceCase to_reader_who_leaves{"TracedReaderLeaves", Output::pipe, 3};

// clang-format off
INSTANTIATE_TEST_SUITE_P(Greeting, Pauses,
    testing::Values(to_file, to_full_disk, to_nothing, to_reader_who_leaves),
    case_name<TraceCase>);
INSTANTIATE_TEST_SUITE_P(Arm64, Pauses,
    testing::Values(on_arm64(to_file), on_arm64(to_full_disk), on_arm64(to_nothing),
                    on_arm64(to_reader_who_leaves)),
    case_name<TraceCase>);
// clang-format on

} // namespace
