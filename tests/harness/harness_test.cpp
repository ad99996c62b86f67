// The harness on its own, each case in well under a second: where every
// choice of output and input puts a program's streams, when keys (or
// actions) are taken against the schedule they are given, and how nice the
// program starts. The programs run are the system's own (sh, printf, cat,
// sleep, nice), not the 25-second greeting. How a run ends is in
// harness_ending_test.cpp, the stamps and the screen in
// harness_stamps_test.cpp.
#include "costs.hpp"
#include "harness_cases.hpp"
#include "test_environment.hpp"

#include <harness/background.hpp>
#include <harness/run.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <system_error>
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
using harness_cases::late_ms;
using harness_cases::shell;
using support::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it here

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

// clang-format off
const std::vector<OutputChoice> outputs = {
    {.name = "Terminal", .output = Output::terminal, .seen_as = "terminal", .raw = "out\r\n",
     .file = "", .failed = ""},
    {.name = "Pipe", .output = Output::pipe, .seen_as = "pipe", .raw = "out\n", .file = "",
     .failed = ""},
    {.name = "File", .output = Output::file, .seen_as = "file", .raw = "", .file = "out\n",
     .failed = ""},
    {.name = "DevFull", .output = Output::dev_full, .seen_as = "/dev/full", .raw = "", .file = "",
     .failed = "write error: No space left on device"},
    {.name = "Closed", .output = Output::closed, .seen_as = "closed", .raw = "", .file = "",
     .failed = "write error: Bad file descriptor"},
};
// clang-format on

struct InputChoice {
    const char* name;
    Input input;
    const char* seen_as;
    bool typed; // "in\n" is typed to it
};

const std::vector<InputChoice> inputs = {
    {.name = "Terminal", .input = Input::terminal, .seen_as = "terminal", .typed = true},
    {.name = "Pipe", .input = Input::pipe, .seen_as = "pipe", .typed = true},
    {.name = "DevNull", .input = Input::dev_null, .seen_as = "/dev/null", .typed = false},
    {.name = "Closed", .input = Input::closed, .seen_as = "closed", .typed = false},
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

GREETING_COST("Harness/Streams.*", quick);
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

GREETING_COST("Harness/Schedule.*", quick);
// clang-format off
INSTANTIATE_TEST_SUITE_P(Harness, Schedule,
    testing::Values(
        ScheduleCase{.name = "AtOnce", .script = "exec cat",
                     .keys = {{.text = "a", .after = ""}}, .typed = 1, .output = "a"},
        ScheduleCase{.name = "AfterItsDelay", .script = "exec cat",
                     .keys = {{.text = "a", .after = "", .delay = milliseconds(150)}}, .typed = 1,
                     .output = "a"},
        ScheduleCase{.name = "EachAfterTheOneBefore", .script = "exec cat",
                     .keys = {{.text = "a", .after = "", .delay = milliseconds(150)},
                              {.text = "b", .after = "", .delay = milliseconds(50)},
                              {.text = "c", .after = ""}},
                     .typed = 3, .output = "abc"},
        // The delay counts from when "ready" was seen, 100 ms after the start.
        ScheduleCase{.name = "OnceTheOutputShowsIt", .script = "sleep 0.1; printf ready; exec cat",
                     .keys = {{.text = "k", .after = "ready", .delay = milliseconds(100)}},
                     .typed = 1, .output = "readyk"},
        // Shown long before: the key waits for the one before it.
        ScheduleCase{.name = "ShownBeforeTheKeyBefore", .script = "printf ready; exec cat",
                     .keys = {{.text = "a", .after = "", .delay = milliseconds(200)},
                              {.text = "b", .after = "ready"}},
                     .typed = 2, .output = "readyab"},
        ScheduleCase{.name = "NeverWhatIsNeverShown", .script = "printf nothing; sleep 0.2",
                     .keys = {{.text = "a", .after = "never"}}, .typed = 0,
                     .output = "nothing"}),
    support::case_name<ScheduleCase>);
// clang-format on

GREETING_COST("Actions.*", quick);
// Actions are taken on the same schedule, instead of keys.
TEST(Actions, AreTakenOnTheKeysSchedule)
{
    std::vector<Clock::time_point> taken;
    // Running past the action's time and its allowance, however late the
    // harness looks on a busy machine.
    harness::Run run = shell("printf ready; sleep 0.7");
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

// ---- A program that cannot be started ----------------------------------------

// Is said to be just that, with its path and the reason (exec's or chdir's
// error), not taken for a program that ran and failed.
struct UnstartableCase {
    const char* name;
    std::vector<std::string> command;
    const char* directory;
    const char* said;
};

class Unstartable : public testing::TestWithParam<UnstartableCase> {};

TEST_P(Unstartable, IsSaidWithItsPathAndWhy)
{
    const UnstartableCase& c = GetParam();
    harness::Run run;
    run.command = c.command;
    run.directory = c.directory;
    run.output = Output::pipe;
    try {
        harness::run(run);
        ADD_FAILURE() << "the run did not throw";
    } catch (const std::system_error& error) {
        EXPECT_STREQ(error.what(), c.said);
    }
}

GREETING_COST("Unstartable.*", quick);
TEST(Unstartable, BesideARunIsSaidToo)
{
    try {
        const harness::Background beside({"/nonexistent/display-server"});
        ADD_FAILURE() << "it did not throw";
    } catch (const std::system_error& error) {
        EXPECT_STREQ(error.what(),
                     "cannot start /nonexistent/display-server: No such file or directory");
    }
}

GREETING_COST("Harness/Unstartable.*", quick);
// clang-format off
INSTANTIATE_TEST_SUITE_P(Harness, Unstartable, testing::Values(
    UnstartableCase{.name = "Missing", .command = {"/nonexistent/program"}, .directory = "",
                    .said = "cannot start /nonexistent/program: No such file or directory"},
    // A folder, which exec refuses even to root.
    UnstartableCase{.name = "AFolder", .command = {"/"}, .directory = "",
                    .said = "cannot start /: Permission denied"},
    UnstartableCase{.name = "InAFolderThatIsNot", .command = {"/bin/true"},
                    .directory = "/nonexistent",
                    .said = "cannot start /bin/true in /nonexistent: No such file or directory"}),
    support::case_name<UnstartableCase>);
// clang-format on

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
    run.deadline = support::tool_deadline; // the niced ones may wait out a busy core
    const harness::Outcome outcome = harness::run(run);
    EXPECT_EQ(outcome.exit_status, 0) << outcome.errors;
    EXPECT_EQ(outcome.raw(), std::to_string(std::min(ours + GetParam(), 19)) + "\n");
}

// Where the kernel schedules each session as a group (autogroup), a run of
// the program has a group of its own, and background work shares its
// runner's, where nice orders it below the runner.
class SchedulingGroup : public testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getline(std::ifstream("/proc/self/autogroup"), ours_))
            GTEST_SKIP() << "not run here: the kernel schedules no session as a group (autogroup)";
    }
    // The group of a run that starts `nicer` than this test, as /proc
    // shows it: "/autogroup-<n> nice <nice>".
    static std::string of_a_run(int nicer)
    {
        harness::Run run = shell("cat /proc/self/autogroup");
        run.output = Output::pipe;
        run.nicer = nicer;
        run.deadline = support::tool_deadline; // the niced ones may wait out a busy core
        const harness::Outcome outcome = harness::run(run);
        EXPECT_EQ(outcome.exit_status, 0) << outcome.errors;
        return outcome.raw();
    }
    std::string ours_;
};

GREETING_COST("SchedulingGroup.*", quick);
TEST_F(SchedulingGroup, OfBackgroundWorkIsItsRunners)
{
    EXPECT_EQ(of_a_run(10), ours_ + "\n");
}

TEST_F(SchedulingGroup, OfARunOfTheProgramIsItsOwn)
{
    const std::string group = of_a_run(0);
    // A new session's group, at the nice of ours, and not ours.
    EXPECT_THAT(group, testing::MatchesRegex("/autogroup-[0-9]+ nice 0\n"));
    EXPECT_NE(group, ours_ + "\n");
}

GREETING_COST("Harness/Priority.*", quick);
INSTANTIATE_TEST_SUITE_P(Harness, Priority, testing::Values(0, 10),
                         [](const testing::TestParamInfo<int>& by) {
                             return "By" + std::to_string(by.param);
                         });

} // namespace
