// End-to-end tests: the built program, run on a pseudo-terminal, pipes and
// files as people run it; the cases that matter most run the arm64 build
// too, under the emulator. A run lasts over 25 s by design, so each case is
// a test of its own and CTest runs them side by side.
#include "costs.hpp"
#include "cues.hpp"
#include "rhythm_judge.hpp"
#include "run_deadline.hpp"
#include "screen_expectations.hpp"
#include "syscall_trace.hpp"
#include "test_environment.hpp"

#include <harness/run.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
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
// its output goes to one, is drawn on a screen where libvterm is here, each
// key is told where its cue stands in the output as it is looked at, and the
// run is given as long as a correct one takes with its keys.
harness::Outcome run_greeting(const Program& greeting, harness::Run run)
{
    run.command.insert(run.command.begin(), greeting.command.begin(), greeting.command.end());
    run.screen = run.output == Output::terminal && harness::screen_available();
    cues::place_keys(run);
    run.deadline = deadline_for(run, greeting.allowance);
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
    Input input = Input::dev_null;
    std::vector<std::string> arguments = {};
    Build build = Build::native;
};

// A run of the case with its output to `output`, ending by itself once
// the message is out: its text is the message exactly, on the schedule.
harness::Outcome typed_on_schedule(const Program& greeting, const RhythmCase& tested, Output output)
{
    harness::Run run;
    run.command = tested.arguments;
    run.output = output;
    run.input = tested.input;
    auto outcome = run_greeting(greeting, run);
    expect_clean_exit(outcome);
    EXPECT_EQ(outcome.text(), message) << "the message exactly, nothing after \"thanks\"";
    expect_on_schedule(outcome, greeting.allowance);
    return outcome;
}

// On a terminal, which shows the message and nothing else, on its screen too.
class Rhythm : public ProgramTest<RhythmCase> {};

TEST_P(Rhythm, TypesTheMessageOneCharacterPerPause)
{
    const auto outcome = typed_on_schedule(greeting, GetParam(), Output::terminal);
    expect_terminal_shows(outcome, {});
    if (harness::screen_available())
        expect_typed_on_screen(outcome.frames, outcome.started, greeting.allowance,
                               Wrapping::deferred);
}

class RhythmThroughPipe : public ProgramTest<RhythmCase> {};

TEST_P(RhythmThroughPipe, TypesTheMessageOneCharacterPerPause)
{
    typed_on_schedule(greeting, GetParam(), Output::pipe);
}

const RhythmCase on_terminal{.name = "Terminal"};
const RhythmCase through_pipe{.name = "Pipe"};

GREETING_COST("Greeting/Rhythm.*", run);
// clang-format off
INSTANTIATE_TEST_SUITE_P(Greeting, Rhythm,
    testing::Values(
        on_terminal,
        RhythmCase{.name = "TerminalWithInputClosed", .input = Input::closed},
        RhythmCase{.name = "ArgumentsIgnored", .arguments = {"--help", "-n", "5"}}),
    case_name<RhythmCase>);
GREETING_COST("Arm64/Rhythm.*", emulated);
INSTANTIATE_TEST_SUITE_P(Arm64, Rhythm, testing::Values(on_arm64(on_terminal)),
    case_name<RhythmCase>);
GREETING_COST("Greeting/RhythmThroughPipe.*", run);
INSTANTIATE_TEST_SUITE_P(Greeting, RhythmThroughPipe, testing::Values(through_pipe),
    case_name<RhythmCase>);
GREETING_COST("Arm64/RhythmThroughPipe.*", emulated);
INSTANTIATE_TEST_SUITE_P(Arm64, RhythmThroughPipe, testing::Values(on_arm64(through_pipe)),
    case_name<RhythmCase>);
// clang-format on

// ---- Output no one watches: every pause still taken, status still 0 --------

struct UnseenCase {
    const char* name;
    Output output;
    std::size_t reader_leaves_after = 0;
    Build build = Build::native;
};

// A run of the case, its output unseen: it took every pause, and ended on
// the schedule with status 0.
harness::Outcome ran_its_whole_course(const Program& greeting, const UnseenCase& tested)
{
    harness::Run run;
    run.output = tested.output;
    run.reader_leaves_after = tested.reader_leaves_after;
    auto outcome = run_greeting(greeting, run);
    expect_clean_exit(outcome);
    expect_whole_course(outcome, greeting.allowance);
    return outcome;
}

// Where every write fails, or stops reaching anyone.
class UnseenOutput : public ProgramTest<UnseenCase> {};

TEST_P(UnseenOutput, RunsItsWholeCourse)
{
    ran_its_whole_course(greeting, GetParam());
}

class FileOutput : public ProgramTest<UnseenCase> {};

TEST_P(FileOutput, RunsItsWholeCourseAndHoldsTheMessage)
{
    const auto outcome = ran_its_whole_course(greeting, GetParam());
    EXPECT_EQ(outcome.file, message) << "the file holds the message exactly";
}

const UnseenCase reader_leaves{
    .name = "PipeReaderLeaves", .output = Output::pipe, .reader_leaves_after = 3};

GREETING_COST("Greeting/UnseenOutput.*", run);
// clang-format off
INSTANTIATE_TEST_SUITE_P(Greeting, UnseenOutput,
    testing::Values(
        UnseenCase{.name = "DevFull", .output = Output::dev_full},
        UnseenCase{.name = "Closed", .output = Output::closed},
        reader_leaves),
    case_name<UnseenCase>);
GREETING_COST("Arm64/UnseenOutput.*", emulated);
INSTANTIATE_TEST_SUITE_P(Arm64, UnseenOutput, testing::Values(on_arm64(reader_leaves)),
    case_name<UnseenCase>);
GREETING_COST("Greeting/FileOutput.*", run);
INSTANTIATE_TEST_SUITE_P(Greeting, FileOutput,
    testing::Values(UnseenCase{.name = "File", .output = Output::file}),
    case_name<UnseenCase>);
// clang-format on

// ---- The wait: which key ends the run --------------------------------------

const std::string& thanks = expected::last_line;

// The keys of a case and the one that ends the run: its index in `keys`, or
// after_typing.
struct WaitCase {
    const char* name;
    std::vector<Keys> keys;
    int ended_by;
    // Typed on the terminal and left unread, for the shell: what lies past
    // the program's input buffer, 1024 bytes on a terminal.
    long left_unread = 0;
    Build build = Build::native;
};

// The keys typed on the program's terminal, as run.keys.
harness::Outcome typed_on_terminal(const Program& greeting, const WaitCase& tested)
{
    harness::Run run;
    run.input = Input::terminal;
    run.keys = tested.keys;
    return run_greeting(greeting, run);
}

// The terminal shows the message and each key's echo where it fell, and
// nothing more: the wait is silent.
void expect_keys_echoed(const harness::Outcome& outcome, const std::vector<Keys>& keys)
{
    std::vector<std::string> echoes;
    echoes.reserve(keys.size());
    for (const Keys& key : keys)
        echoes.push_back(terminal_echo(key.text));
    expect_terminal_shows(outcome, echoes);
}

// On its terminal the program reads a line, and ends with status 0 on the
// key that completes it (or ends the input), leaving what lies past its
// buffer to the shell.
class Wait : public ProgramTest<WaitCase> {};

TEST_P(Wait, EndsOnTheRightKey)
{
    const WaitCase& c = GetParam();
    const auto outcome = typed_on_terminal(greeting, c);
    expect_clean_exit(outcome);
    expect_keys_echoed(outcome, c.keys);
    expect_ended_by_key(outcome, c.ended_by, greeting.allowance);
    EXPECT_EQ(outcome.input_left, c.left_unread) << "bytes left unread on the terminal";
}

// ^C on its terminal ends the program by SIGINT, whether it is typing or
// waiting, and nothing is left unread.
class Interrupt : public ProgramTest<WaitCase> {};

TEST_P(Interrupt, EndsItBySigint)
{
    const WaitCase& c = GetParam();
    const auto outcome = typed_on_terminal(greeting, c);
    EXPECT_FALSE(outcome.timed_out) << "still running at the deadline";
    EXPECT_EQ(outcome.errors, "");
    EXPECT_EQ(outcome.signal, SIGINT);
    expect_keys_echoed(outcome, c.keys);
    expect_ended_by_key(outcome, c.ended_by, greeting.allowance);
    EXPECT_EQ(outcome.input_left, c.left_unread) << "bytes left unread on the terminal";
}

// From a pipe, whose keys are not echoed: the program ends with status 0
// on its line, read when it comes or already there, and the end of the
// input after it changes nothing.
struct PipeCase {
    const char* name;
    Keys keys;
    bool end_input_after_keys = false;
    Build build = Build::native;
};

harness::Outcome piped(const Program& greeting, const PipeCase& tested)
{
    harness::Run run;
    run.input = Input::pipe;
    run.keys = {tested.keys};
    run.end_input_after_keys = tested.end_input_after_keys;
    auto outcome = run_greeting(greeting, run);
    expect_clean_exit(outcome);
    expect_terminal_shows(outcome, {""});
    return outcome;
}

// A line there before the message is out ends the run right after it.
class PipeTypedAhead : public ProgramTest<PipeCase> {};

TEST_P(PipeTypedAhead, EndsOnceTheMessageIsOut)
{
    const auto outcome = piped(greeting, GetParam());
    expect_on_schedule(outcome, greeting.allowance);
}

class PipeLine : public ProgramTest<PipeCase> {};

TEST_P(PipeLine, EndsOnItsLine)
{
    const auto outcome = piped(greeting, GetParam());
    expect_ended_by_key(outcome, 0, greeting.allowance);
}

const Keys enter_after_message{"\n", thanks, cues::well_into_the_wait};
// Later than a run may take to end on a key: which key ended it is plain.
const Keys enter_a_moment_later{"\n", "", milliseconds(1500)};
const WaitCase enter_then_enter{.name = "EnterOnEmptyLineThenEnter",
                                .keys = {enter_after_message, enter_a_moment_later},
                                .ended_by = 1};
const WaitCase line_of_255{.name = "LineOf255",
                           .keys = {{std::string(255, 'y') + "\n", thanks, cues::into_the_wait}},
                           .ended_by = 0};

GREETING_COST("Greeting/Wait.*", run);
// clang-format off
INSTANTIATE_TEST_SUITE_P(Greeting, Wait,
    testing::Values(
        enter_then_enter,
        WaitCase{.name = "TextAndEnterThenEnter",
                 .keys = {{"hello there\n", thanks, cues::into_the_wait}, enter_a_moment_later},
                 .ended_by = 1},
        WaitCase{.name = "EnterWhileTypingThenEnter",
                 .keys = {{"\n", cues::part_way(), milliseconds(0)}, enter_after_message},
                 .ended_by = 1},
        WaitCase{.name = "LineOf300",
                 .keys = {{std::string(300, 'x') + "\n", thanks, cues::into_the_wait}},
                 .ended_by = 0},
        WaitCase{.name = "LineOf1100LeavesItsRest",
                 .keys = {{std::string(1100, 'w') + "\n", thanks, cues::into_the_wait}},
                 .ended_by = 0,
                 .left_unread = 1100 + 1 - 1024},
        line_of_255,
        WaitCase{.name = "LineOf254ThenEnter",
                 .keys = {{std::string(254, 'z') + "\n", thanks, cues::into_the_wait},
                          enter_a_moment_later},
                 .ended_by = 1},
        WaitCase{.name = "EndOfInputKey",
                 .keys = {{"\x04", thanks, cues::into_the_wait}},
                 .ended_by = 0}),
    case_name<WaitCase>);
GREETING_COST("Arm64/Wait.*", emulated);
INSTANTIATE_TEST_SUITE_P(Arm64, Wait,
    testing::Values(on_arm64(enter_then_enter), on_arm64(line_of_255)),
    case_name<WaitCase>);
GREETING_COST("Greeting/Interrupt.*", run);
INSTANTIATE_TEST_SUITE_P(Greeting, Interrupt,
    testing::Values(
        WaitCase{.name = "InterruptWhileTyping",
                 .keys = {{"\x03", cues::part_way(), milliseconds(0)}},
                 .ended_by = 0},
        WaitCase{.name = "InterruptWhileWaiting",
                 .keys = {{"\x03", thanks, cues::into_the_wait}},
                 .ended_by = 0}),
    case_name<WaitCase>);
GREETING_COST("Greeting/PipeTypedAhead.*", run);
INSTANTIATE_TEST_SUITE_P(Greeting, PipeTypedAhead,
    testing::Values(PipeCase{.name = "PipeTypedAhead", .keys = {"ok\nx", "", milliseconds(0)}}),
    case_name<PipeCase>);
GREETING_COST("Greeting/PipeLine.*", run);
INSTANTIATE_TEST_SUITE_P(Greeting, PipeLine,
    testing::Values(PipeCase{.name = "PipeLineThenEnd",
                             .keys = {"hello\n", thanks, cues::into_the_wait},
                             .end_input_after_keys = true}),
    case_name<PipeCase>);
// clang-format on

// ---- The pauses as the system sees them ------------------------------------
//
// The program's own calls to the system, traced by strace, or for the arm64
// build by the emulator itself: each character is one write of one byte to
// standard output followed by exactly one sleep of a pause, none before the
// first, and then nothing but reading standard input. Unlike the times
// above, this holds however slowly the program or the emulator starts, and
// whatever else the machine is doing.

using syscall_trace::Call;
using syscall_trace::typing_calls;

struct TraceCase {
    const char* name;
    Output output;
    std::size_t reader_leaves_after = 0;
    Build build = Build::native;
};

// The native build is traced by strace, which this machine may lack.
class Traced : public ProgramTest<TraceCase> {
protected:
    void SetUp() override
    {
        ProgramTest<TraceCase>::SetUp();
        if (!IsSkipped() && GetParam().build == Build::native)
            SKIP_WITHOUT(tools::strace);
    }
};

// The program's command, traced: its calls go to standard error.
std::vector<std::string> traced_command(const Program& greeting, Build build)
{
    if (build == Build::arm64) {
        std::vector<std::string> command = greeting.command;
        command.insert(command.begin() + 1, "-strace");
        return command;
    }
    return under_strace_command(paths::greeting);
}

harness::Outcome traced_run(const Program& greeting, const TraceCase& tested)
{
    harness::Run run;
    run.command = traced_command(greeting, tested.build);
    // A sanitizer build's leak check cannot run under a tracer.
    run.environment = {"ASAN_OPTIONS=detect_leaks=0"};
    run.output = tested.output;
    run.reader_leaves_after = tested.reader_leaves_after;
    run.output_limit = 1 << 20; // the trace: under 40 KB
    run.deadline = deadline_for(run, greeting.allowance);
    auto outcome = harness::run(run);
    EXPECT_EQ(outcome.exit_status, 0) << outcome.errors;
    return outcome;
}

void expect_one_pause_after_each_character(const std::string& trace)
{
    using testing::HasSubstr;
    const std::vector<Call> calls = typing_calls(trace);
    ASSERT_GE(calls.size(), 2 * message.size()) << "the calls traced:\n" << trace;
    for (std::size_t k = 0; k < message.size(); ++k) {
        {
            const Call& write = calls[2 * k];
            SCOPED_TRACE("call " + std::to_string(2 * k) + " should write character "
                         + std::to_string(k)
                         + " alone, whatever became of the one before; it was: " + write.line);
            ASSERT_EQ(write.name, "write");
            ASSERT_EQ(write.fd, 1);
            ASSERT_EQ(write.count, 1);
        }
        const Call& sleep = calls[2 * k + 1];
        SCOPED_TRACE("call " + std::to_string(2 * k + 1) + " should be one pause of "
                     + std::to_string(expected::pause.count()) + " ms after character "
                     + std::to_string(k) + "; it was: " + sleep.line);
        ASSERT_THAT(sleep.name, HasSubstr("sleep"));
        ASSERT_EQ(sleep.sleep_ns, std::chrono::nanoseconds(expected::pause).count());
    }
    for (std::size_t i = 2 * message.size(); i < calls.size(); ++i) {
        SCOPED_TRACE("after the last pause, only the wait on standard input; call "
                     + std::to_string(i) + " was: " + calls[i].line);
        EXPECT_EQ(calls[i].name, "read");
        EXPECT_EQ(calls[i].fd, 0);
    }
}

// Where every write fails, for want of space (ENOSPC), of a descriptor
// (EBADF) or of a reader (EPIPE), each is still made, and followed by its
// pause.
class Pauses : public Traced {};

TEST_P(Pauses, OneAfterEachCharacterAndNoneBefore)
{
    const auto outcome = traced_run(greeting, GetParam());
    expect_one_pause_after_each_character(outcome.errors);
}

// And to a file, where every write is made.
class PausesToFile : public Traced {};

TEST_P(PausesToFile, OneAfterEachCharacterAndNoneBefore)
{
    const auto outcome = traced_run(greeting, GetParam());
    EXPECT_EQ(outcome.file, message);
    expect_one_pause_after_each_character(outcome.errors);
}

const TraceCase to_file{.name = "Traced", .output = Output::file};
const TraceCase to_full_disk{.name = "TracedOnFullDisk", .output = Output::dev_full};
const TraceCase to_nothing{.name = "TracedWithOutputClosed", .output = Output::closed};
const TraceCase to_reader_who_leaves{
    .name = "TracedReaderLeaves", .output = Output::pipe, .reader_leaves_after = 3};

GREETING_COST("Greeting/Pauses.*", run);
// clang-format off
INSTANTIATE_TEST_SUITE_P(Greeting, Pauses,
    testing::Values(to_full_disk, to_nothing, to_reader_who_leaves),
    case_name<TraceCase>);
GREETING_COST("Arm64/Pauses.*", emulated);
INSTANTIATE_TEST_SUITE_P(Arm64, Pauses,
    testing::Values(on_arm64(to_full_disk), on_arm64(to_nothing), on_arm64(to_reader_who_leaves)),
    case_name<TraceCase>);
GREETING_COST("Greeting/PausesToFile.*", run);
INSTANTIATE_TEST_SUITE_P(Greeting, PausesToFile, testing::Values(to_file), case_name<TraceCase>);
GREETING_COST("Arm64/PausesToFile.*", emulated);
INSTANTIATE_TEST_SUITE_P(Arm64, PausesToFile, testing::Values(on_arm64(to_file)),
    case_name<TraceCase>);
// clang-format on

} // namespace
