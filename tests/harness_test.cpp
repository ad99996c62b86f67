// The harness on its own, each case in well under a second: where every
// choice of output and input puts a program's streams, when keys are typed
// against the schedule they are given, how a run ends (by itself, at its
// deadline, past its output limit, when its reader leaves), what it leaves
// unread on its terminal, and when each byte is stamped. The programs run
// are the system's own (sh, printf, cat, sleep, yes, head), not the
// 25-second greeting.
#include "harness.hpp"
#include "test_environment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

using harness::Clock;
using harness::Input;
using harness::Keys;
using harness::milliseconds;
using harness::ms;
using harness::Output;
using support::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it here

const std::string sh = "/bin/sh";

// How much later than its time a step of the harness may come on a busy
// machine. A wrong schedule is later by far: a key held back until the
// deadline (60 s by default), a run that waits out the 2 s drain.
constexpr double late_ms = 500;

// A run of `script` by the shell, held to a deadline of 5 s.
harness::Run shell(const std::string& script)
{
    harness::Run run;
    run.command = {sh, "-c", script};
    run.deadline = milliseconds(5000);
    return run;
}

// When the output had first shown all of `text`; the end of the run if it never did.
Clock::time_point shown(const harness::Outcome& outcome, const std::string& text)
{
    std::string seen;
    for (const harness::Byte& byte : outcome.output) {
        seen += byte.value;
        if (seen.find(text) != std::string::npos)
            return byte.at;
    }
    return outcome.ended;
}

// ---- Every output and input choice -----------------------------------------

// Tells on standard error what its standard input and output are, reads a
// line, and writes "out" with printf, which says why it could not. The
// shell holds its output until it ends: printf closes its own before it
// exits, and a terminal that no one holds any more is hung up (SIGHUP), as
// a terminal window hangs up on a program started with `exec`.
const std::string describe_streams = R"(for fd in 0 1; do
  f=/proc/$$/fd/$fd
  if ! [ -e $f ]; then k=closed
  elif [ -p $f ]; then k=pipe
  elif [ -f $f ]; then k=file
  elif [ -t $fd ]; then k=terminal
  else k=$(readlink $f); fi
  echo "$fd: $k" >&2
done
if IFS= read -r line; then echo "read: $line" >&2; else echo "read: nothing" >&2; fi
/usr/bin/printf 'out\n'
exit)";

struct OutputChoice {
    const char* name;
    Output output;
    const char* seen_as;
    const char* raw;    // what the run saw of "out\n" as it arrived
    const char* file;   // and in the file
    const char* failed; // what printf said, if it could not write
};

const std::vector<OutputChoice> outputs = {
    {"Terminal", Output::terminal, "terminal", "out\r\n", "", ""},
    {"Pipe", Output::pipe, "pipe", "out\n", "", ""},
    {"File", Output::file, "file", "", "out\n", ""},
    {"DevFull", Output::dev_full, "/dev/full", "", "", "write error: No space left on device"},
    {"Closed", Output::closed, "closed", "", "", "write error: Bad file descriptor"},
};

struct InputChoice {
    const char* name;
    Input input;
    const char* seen_as;
    bool typed; // "in\n" is typed to it
};

const std::vector<InputChoice> inputs = {
    {"Terminal", Input::terminal, "terminal", true},
    {"Pipe", Input::pipe, "pipe", true},
    {"DevNull", Input::dev_null, "/dev/null", false},
    {"Closed", Input::closed, "closed", false},
};

struct StreamsCase {
    std::string name;
    OutputChoice output;
    InputChoice input;
};

std::vector<StreamsCase> every_choice()
{
    std::vector<StreamsCase> cases;
    for (const OutputChoice& output : outputs)
        for (const InputChoice& input : inputs)
            cases.push_back({std::string("To") + output.name + "From" + input.name, output, input});
    return cases;
}

class Streams : public testing::TestWithParam<StreamsCase> {};

TEST_P(Streams, AreWhereTheRunPutsThem)
{
    const StreamsCase& c = GetParam();
    harness::Run run = shell(describe_streams);
    run.output = c.output.output;
    run.input = c.input.input;
    if (c.input.typed)
        run.keys = {{"in\n", "", milliseconds(0)}};
    const harness::Outcome outcome = harness::run(run);

    EXPECT_FALSE(outcome.timed_out);
    const std::string failed = c.output.failed;
    EXPECT_EQ(outcome.exit_status, failed.empty() ? 0 : 1) << "signal " << outcome.signal;
    EXPECT_EQ(outcome.errors, std::string("0: ") + c.input.seen_as + "\n1: " + c.output.seen_as
                                  + "\nread: " + (c.input.typed ? "in" : "nothing") + "\n"
                                  + (failed.empty() ? "" : "/usr/bin/printf: " + failed + "\n"));
    // A terminal that is both shows the echo of the key typed on it; one
    // that is only the input shows it to no one.
    const bool echoed = c.output.output == Output::terminal && c.input.input == Input::terminal;
    EXPECT_EQ(outcome.raw(), (echoed ? "in\r\n" : "") + std::string(c.output.raw));
    EXPECT_EQ(outcome.file, c.output.file);
    EXPECT_EQ(outcome.input_left, c.input.input == Input::terminal ? 0 : -1)
        << "the line typed was read; without a terminal nothing is counted";
}

INSTANTIATE_TEST_SUITE_P(Harness, Streams, testing::ValuesIn(every_choice()),
                         support::case_name<StreamsCase>);

// ---- Keys against their schedule -------------------------------------------

struct ScheduleCase {
    const char* name;
    std::string script; // what reads the keys and writes them back
    std::vector<Keys> keys;
    std::size_t typed; // how many of them are typed
    std::string output;
};

class Schedule : public testing::TestWithParam<ScheduleCase> {};

// Each key is typed once the output has shown its `after` (at once if it
// is empty) and its delay has passed since, and never before the key
// before it; not sooner by a microsecond, and not much later.
TEST_P(Schedule, TypesEachKeyOnItsTime)
{
    const ScheduleCase& c = GetParam();
    harness::Run run = shell(c.script);
    run.output = Output::pipe;
    run.input = Input::pipe;
    run.keys = c.keys;
    run.end_input_after_keys = true;
    const harness::Outcome outcome = harness::run(run);

    EXPECT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.exit_status, 0) << outcome.errors;
    EXPECT_EQ(outcome.raw(), c.output) << "the keys reach the program, in order";
    ASSERT_EQ(outcome.keys_sent.size(), c.typed);
    for (std::size_t k = 0; k < c.typed; ++k) {
        const Keys& key = c.keys[k];
        Clock::time_point from = key.after.empty() ? outcome.started : shown(outcome, key.after);
        if (k > 0)
            from = std::max(from, outcome.keys_sent[k - 1]);
        const double waited = ms(from, outcome.keys_sent[k]);
        const auto delay = static_cast<double>(key.delay.count());
        EXPECT_GE(waited, delay) << "key " << k << " typed before its time";
        EXPECT_LE(waited, delay + late_ms) << "key " << k << " typed late";
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Harness, Schedule,
    testing::Values(
        ScheduleCase{"AtOnce", "exec cat", {{"a", "", milliseconds(0)}}, 1, "a"},
        ScheduleCase{"AfterItsDelay", "exec cat", {{"a", "", milliseconds(150)}}, 1, "a"},
        ScheduleCase{"EachAfterTheOneBefore", "exec cat",
                     {{"a", "", milliseconds(150)}, {"b", "", milliseconds(50)},
                      {"c", "", milliseconds(0)}}, 3, "abc"},
        // The delay counts from when "ready" was seen, 100 ms after the start.
        ScheduleCase{"OnceTheOutputShowsIt", "sleep 0.1; printf ready; exec cat",
                     {{"k", "ready", milliseconds(100)}}, 1, "readyk"},
        // Shown long before: the key waits for the one before it.
        ScheduleCase{"ShownBeforeTheKeyBefore", "printf ready; exec cat",
                     {{"a", "", milliseconds(200)}, {"b", "ready", milliseconds(0)}}, 2, "readyab"},
        ScheduleCase{"NeverWhatIsNeverShown", "printf nothing; sleep 0.2",
                     {{"a", "never", milliseconds(0)}}, 0, "nothing"}),
    support::case_name<ScheduleCase>);
// clang-format on

// Actions are taken on the same schedule, instead of keys.
TEST(Actions, AreTakenOnTheKeysSchedule)
{
    std::vector<Clock::time_point> taken;
    // Running past the action's time and its allowance, however late the
    // harness looks on a busy machine.
    harness::Run run = shell("printf ready; sleep 1");
    run.output = Output::pipe;
    run.actions = {{[&taken] { taken.push_back(Clock::now()); }, "ready", milliseconds(100)}};
    const harness::Outcome outcome = harness::run(run);
    ASSERT_EQ(taken.size(), 1U);
    ASSERT_EQ(outcome.keys_sent.size(), 1U);
    EXPECT_GE(ms(shown(outcome, "ready"), taken[0]), 100.0);
    EXPECT_LE(ms(shown(outcome, "ready"), taken[0]), 100 + late_ms);
    EXPECT_LE(taken[0], outcome.keys_sent[0]);
}

TEST(Actions, AndKeysBothAreRefused)
{
    harness::Run run = shell("true");
    run.keys = {{"a", "", milliseconds(0)}};
    run.actions = {{[] {}, "", milliseconds(0)}};
    EXPECT_THROW(harness::run(run), std::invalid_argument);
    EXPECT_THROW(harness::run(harness::Run{}), std::invalid_argument) << "no command";
}

// ---- How a run ends ---------------------------------------------------------

struct EndCase {
    const char* name;
    std::vector<std::string> command;
    milliseconds deadline;
    std::size_t reader_leaves_after;
    int exit_status;
    int signal;
    bool timed_out;
};

class Ending : public testing::TestWithParam<EndCase> {};

// However it ends, the run is over as soon as the program is: its deadline
// if that came first, and not the 2 s drain that output still held open
// by something of it would cost.
TEST_P(Ending, IsToldAsItHappened)
{
    const EndCase& c = GetParam();
    harness::Run run;
    run.command = c.command;
    run.output = Output::pipe;
    run.deadline = c.deadline;
    run.reader_leaves_after = c.reader_leaves_after;
    const auto before = Clock::now();
    const harness::Outcome outcome = harness::run(run);
    const double took = ms(before, Clock::now());

    EXPECT_EQ(outcome.exit_status, c.exit_status) << outcome.errors;
    EXPECT_EQ(outcome.signal, c.signal);
    EXPECT_EQ(outcome.timed_out, c.timed_out);
    const auto deadline = static_cast<double>(c.deadline.count());
    if (c.timed_out) {
        EXPECT_GE(ms(outcome.started, outcome.ended), deadline) << "killed before its deadline";
        EXPECT_LE(took, deadline + late_ms);
    } else {
        EXPECT_LE(took, late_ms);
    }
    EXPECT_GE(outcome.output.size(), c.reader_leaves_after);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Harness, Ending,
    testing::Values(
        EndCase{"ExitStatus", {sh, "-c", "exit 3"}, milliseconds(5000), 0, 3, 0, false},
        EndCase{"Signal", {sh, "-c", "kill -TERM $$"}, milliseconds(5000), 0, -1, SIGTERM, false},
        EndCase{"Deadline", {"/usr/bin/sleep", "10"}, milliseconds(200), 0, -1, SIGKILL, true},
        // Its child holds the output open: the deadline kills it too.
        EndCase{"DeadlineKillsItsProcessGroup", {sh, "-c", "sleep 10 & sleep 10"},
                milliseconds(200), 0, -1, SIGKILL, true},
        // The reader closes the pipe after three bytes: the writer's next
        // write ends it.
        EndCase{"ReaderLeaves", {"/usr/bin/yes"}, milliseconds(5000), 3, -1, SIGPIPE, false}),
    support::case_name<EndCase>);
// clang-format on

// ---- The output limit -------------------------------------------------------

struct LimitCase {
    const char* name;
    std::string script;
    std::size_t limit;
    bool stopped;
};

class OutputLimit : public testing::TestWithParam<LimitCase> {};

// What still carries `mark`, once up to 2 s have given it time to go.
std::string left_running(const std::string& mark)
{
    return support::left_within(milliseconds(2000),
                                [&mark] { return support::processes_marked(mark); });
}

// Output and errors together past the limit stop the run: the program is
// killed and gone before std::length_error leaves.
TEST_P(OutputLimit, StopsARunThatWritesPastIt)
{
    const LimitCase& c = GetParam();
    const std::string mark = "GREETING_HARNESS_CASE=" + std::to_string(::getpid());
    harness::Run run = shell(c.script);
    run.output = Output::pipe;
    run.environment = {mark};
    run.output_limit = c.limit;
    if (!c.stopped) {
        const harness::Outcome outcome = harness::run(run);
        EXPECT_EQ(outcome.output.size() + outcome.errors.size(), c.limit);
        return;
    }
    try {
        harness::run(run);
        ADD_FAILURE() << "not stopped";
    } catch (const std::length_error& error) {
        EXPECT_NE(std::string(error.what()).find("limit of " + std::to_string(c.limit)),
                  std::string::npos)
            << error.what();
    }
    EXPECT_EQ(left_running(mark), "");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Harness, OutputLimit,
    testing::Values(
        LimitCase{"Output", "exec yes", 1000, true},
        LimitCase{"Errors", "exec yes >&2", 1000, true},
        LimitCase{"BothTogether", "head -c 600 /dev/zero; head -c 600 /dev/zero >&2", 1000, true},
        LimitCase{"BothUpToIt", "head -c 600 /dev/zero; head -c 600 /dev/zero >&2", 1200, false}),
    support::case_name<LimitCase>);
// clang-format on

// ---- What is left unread on the terminal -----------------------------------

struct UnreadCase {
    const char* name;
    std::string script;
    std::string typed;
    long left;
};

class UnreadInput : public testing::TestWithParam<UnreadCase> {};

TEST_P(UnreadInput, IsCountedInWholeLines)
{
    const UnreadCase& c = GetParam();
    harness::Run run = shell(c.script);
    run.output = Output::pipe;
    run.input = Input::terminal;
    run.keys = {{c.typed, "", milliseconds(0)}};
    const harness::Outcome outcome = harness::run(run);
    EXPECT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.input_left, c.left);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Harness, UnreadInput,
    testing::Values(
        // Lasting past the key's time and its allowance.
        UnreadCase{"NoneOfItRead", "sleep 1", "abc\n", 4},
        UnreadCase{"TheLineAfterTheOneRead", "read line", "one\ntwo\n", 4},
        UnreadCase{"AllOfItRead", "read line", "one\n", 0},
        // Typed but not ended, it is no line yet.
        UnreadCase{"ALineNotEnded", "read line", "one\ntw", 0}),
    support::case_name<UnreadCase>);
// clang-format on

// ---- Stamps and screens -----------------------------------------------------

TEST(Stamps, TellWhenEachByteArrived)
{
    // b is written longer after a than a may be seen late, so that a seen
    // in time is seen before b is written.
    harness::Run run = shell("printf a; sleep 0.6; printf b");
    run.output = Output::pipe;
    const harness::Outcome outcome = harness::run(run);
    ASSERT_EQ(outcome.raw(), "ab");
    const auto& output = outcome.output;
    // b cannot be seen sooner than it was written, 600 ms after the start;
    // a can be seen late, so that is the bound below.
    EXPECT_LE(ms(outcome.started, output[0].at), late_ms);
    EXPECT_GE(ms(outcome.started, output[1].at), 600.0) << "b seen before it was written";
    EXPECT_LE(ms(output[0].at, output[1].at), 600 + late_ms);
    EXPECT_LT(output[0].at, output[1].at) << "each stamped when it arrived";
    EXPECT_LE(output[1].at, outcome.ended);
}

// A line break that a terminal sends as CR LF in one piece is one character.
TEST(Stamps, JoinATerminalsLineBreak)
{
    harness::Run run = shell("printf 'a\\nb'");
    run.output = Output::terminal;
    const harness::Outcome outcome = harness::run(run);
    EXPECT_EQ(outcome.raw(), "a\r\nb");
    EXPECT_EQ(outcome.text(), "a\nb");
    EXPECT_EQ(outcome.character_times().size(), 3U);
}

// The screen is drawn as a terminal draws it, and a key waits for its
// `after` on the screen, not in the bytes: "cb" is never written as such.
TEST(Screen, IsDrawnAndWatchedForTheKeys)
{
    if (!harness::screen_available())
        GTEST_SKIP() << "not run here: the harness was built without libvterm (libvterm-dev)";
    harness::Run run = shell("printf 'ab\\033[1;1Hc'; read line");
    run.output = Output::terminal;
    run.input = Input::terminal;
    run.screen = true;
    run.keys = {{"\n", "cb", milliseconds(0)}};
    run.deadline = milliseconds(2000);
    const harness::Outcome outcome = harness::run(run);
    EXPECT_FALSE(outcome.timed_out) << "the key waited for what the screen showed";
    ASSERT_GE(outcome.frames.size(), 2U);
    EXPECT_EQ(outcome.frames.front().text(), "") << "the screen at the start";
    const harness::Frame& drawn = outcome.frames.back();
    ASSERT_FALSE(drawn.rows.empty());
    EXPECT_EQ(drawn.rows[0], "cb") << drawn.picture();
}

// Background work starts that much nicer than its runner, whatever the
// runner's own priority; by default at the runner's.
class Priority : public testing::TestWithParam<int> {};

TEST_P(Priority, OfTheProgramIsItsRunnersLoweredByNicer)
{
    errno = 0;
    const int ours = ::getpriority(PRIO_PROCESS, 0);
    ASSERT_EQ(errno, 0) << std::strerror(errno);
    harness::Run run = shell("nice"); // which prints its own niceness
    run.output = Output::pipe;
    run.nicer = GetParam();
    const harness::Outcome outcome = harness::run(run);
    EXPECT_EQ(outcome.exit_status, 0) << outcome.errors;
    EXPECT_EQ(outcome.raw(), std::to_string(std::min(ours + GetParam(), 19)) + "\n");
}

// Its session's scheduling group as well, where the kernel has them: nice
// alone would order it only against what its session holds.
TEST_P(Priority, OfItsSessionsGroupIsLoweredByNicer)
{
    if (::access("/proc/self/autogroup", F_OK) != 0)
        GTEST_SKIP() << "not run here: the kernel schedules no session as a group (autogroup)";
    harness::Run run = shell("cat /proc/self/autogroup");
    run.output = Output::pipe;
    run.nicer = GetParam();
    const harness::Outcome outcome = harness::run(run);
    EXPECT_EQ(outcome.exit_status, 0) << outcome.errors;
    // "/autogroup-<n> nice <nice>"; a new session's group starts at nice 0.
    const std::string said = outcome.raw();
    const std::string nice = " nice " + std::to_string(GetParam()) + "\n";
    EXPECT_EQ(said.substr(said.size() - std::min(said.size(), nice.size())), nice) << said;
}

INSTANTIATE_TEST_SUITE_P(Harness, Priority, testing::Values(0, 10),
                         [](const testing::TestParamInfo<int>& by) {
                             return "By" + std::to_string(by.param);
                         });

} // namespace
