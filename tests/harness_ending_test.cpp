// How a run of the harness ends (by itself, at its deadline, past its
// output limit, when its reader leaves), and what it leaves unread on its
// terminal; each case in well under a second, on the system's own programs
// (sh, sleep, yes, head).
#include "harness_cases.hpp"
#include "test_environment.hpp"

#include <harness/run.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using harness::Clock;
using harness::Input;
using harness::milliseconds;
using harness::ms;
using harness::Output;
using harness_cases::late_ms;
using harness_cases::sh;
using harness_cases::shell;
using support::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it here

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

} // namespace
