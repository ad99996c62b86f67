// How a run of the harness ends (by itself, at its deadline, past its
// output limit, when its reader leaves, when the text a key waits for can
// no longer come), and what it leaves unread on its terminal; each case in
// well under a second, on the system's own programs (sh, sleep, yes, head).
#include "costs.hpp"
#include "harness_cases.hpp"
#include "test_environment.hpp"

#include <harness/run.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

using harness::Clock;
using harness::Input;
using harness::Keys;
using harness::milliseconds;
using harness::ms;
using harness::Output;
using harness_cases::late_ms;
using harness_cases::sh;
using harness_cases::shell;
using support::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it here
using testing::HasSubstr;

// ---- How a run ends ---------------------------------------------------------

struct EndCase {
    const char* name;
    std::vector<std::string> command;
    milliseconds deadline = milliseconds(5000);
    std::size_t reader_leaves_after = 0;
    int exit_status = -1;
    int signal = 0;
    bool timed_out = false;
};

// A case's run, to a pipe, and how long it took as its runner saw it.
struct Ended {
    harness::Outcome outcome;
    double took;
};

Ended run_to_its_end(const EndCase& c)
{
    harness::Run run;
    run.command = c.command;
    run.output = Output::pipe;
    run.deadline = c.deadline;
    run.reader_leaves_after = c.reader_leaves_after;
    const auto before = Clock::now();
    harness::Outcome outcome = harness::run(run);
    return {std::move(outcome), ms(before, Clock::now())};
}

// The outcome tells how the run ended, and holds what the reader read.
void expect_told(const EndCase& c, const harness::Outcome& outcome)
{
    EXPECT_EQ(outcome.exit_status, c.exit_status) << outcome.errors;
    EXPECT_EQ(outcome.signal, c.signal);
    EXPECT_EQ(outcome.timed_out, c.timed_out);
    EXPECT_GE(outcome.output.size(), c.reader_leaves_after);
}

class Ending : public testing::TestWithParam<EndCase> {};

// However it ends, the run is over as soon as the program is, and not
// after the 2 s drain that output still held open by something of it
// would cost.
TEST_P(Ending, IsToldAsItHappened)
{
    const auto [outcome, took] = run_to_its_end(GetParam());
    expect_told(GetParam(), outcome);
    EXPECT_LE(took, late_ms);
}

GREETING_COST("Harness/Ending.*", quick);
// clang-format off
INSTANTIATE_TEST_SUITE_P(Harness, Ending,
    testing::Values(
        EndCase{.name = "ExitStatus", .command = {sh, "-c", "exit 3"}, .exit_status = 3},
        EndCase{.name = "Signal", .command = {sh, "-c", "kill -TERM $$"}, .signal = SIGTERM},
        // The reader closes the pipe after three bytes: the writer's next
        // write ends it.
        EndCase{.name = "ReaderLeaves", .command = {"/usr/bin/yes"}, .reader_leaves_after = 3,
                .signal = SIGPIPE}),
    support::case_name<EndCase>);
// clang-format on

class Deadline : public testing::TestWithParam<EndCase> {};

// A program still running at the run's deadline is killed then, not
// before, and the run is over at once.
TEST_P(Deadline, EndsTheRunOnTime)
{
    const auto [outcome, took] = run_to_its_end(GetParam());
    expect_told(GetParam(), outcome);
    const auto deadline = static_cast<double>(GetParam().deadline.count());
    EXPECT_GE(ms(outcome.started, outcome.ended), deadline) << "killed before its deadline";
    EXPECT_LE(took, deadline + late_ms);
}

GREETING_COST("Harness/Deadline.*", quick);
// clang-format off
INSTANTIATE_TEST_SUITE_P(Harness, Deadline,
    testing::Values(
        EndCase{.name = "KillsTheProgram", .command = {"/usr/bin/sleep", "10"},
                .deadline = milliseconds(200), .signal = SIGKILL, .timed_out = true},
        // Its child holds the output open: the deadline kills it too.
        EndCase{.name = "KillsItsProcessGroup", .command = {sh, "-c", "sleep 10 & sleep 10"},
                .deadline = milliseconds(200), .signal = SIGKILL, .timed_out = true}),
    support::case_name<EndCase>);
// clang-format on

// ---- The output limit -------------------------------------------------------

struct LimitCase {
    const char* name;
    std::string script;
    std::size_t limit;
};

// The case's script run by the shell to a pipe, with its output limit and
// `mark` on its processes.
harness::Run limited(const LimitCase& c, const std::string& mark)
{
    harness::Run run = shell(c.script);
    run.output = Output::pipe;
    run.environment = {mark};
    run.output_limit = c.limit;
    return run;
}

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
    try {
        harness::run(limited(c, mark));
        ADD_FAILURE() << "not stopped";
    } catch (const std::length_error& error) {
        EXPECT_THAT(error.what(), HasSubstr("limit of " + std::to_string(c.limit)));
    }
    EXPECT_EQ(left_running(mark), "");
}

GREETING_COST("Harness/OutputLimit.*", quick);
// clang-format off
INSTANTIATE_TEST_SUITE_P(Harness, OutputLimit,
    testing::Values(
        LimitCase{.name = "Output", .script = "exec yes", .limit = 1000},
        LimitCase{.name = "Errors", .script = "exec yes >&2", .limit = 1000},
        LimitCase{.name = "BothTogether",
                  .script = "head -c 600 /dev/zero; head -c 600 /dev/zero >&2", .limit = 1000}),
    support::case_name<LimitCase>);
// clang-format on

class OutputUpToTheLimit : public testing::TestWithParam<LimitCase> {};

// Output and errors that together reach the limit, and no further, are
// kept whole.
TEST_P(OutputUpToTheLimit, IsKeptWhole)
{
    const LimitCase& c = GetParam();
    const harness::Outcome outcome =
        harness::run(limited(c, "GREETING_HARNESS_CASE=" + std::to_string(::getpid())));
    EXPECT_EQ(outcome.output.size() + outcome.errors.size(), c.limit);
}

GREETING_COST("Harness/OutputUpToTheLimit.*", quick);
// clang-format off
INSTANTIATE_TEST_SUITE_P(Harness, OutputUpToTheLimit,
    testing::Values(
        LimitCase{.name = "BothUpToIt",
                  .script = "head -c 600 /dev/zero; head -c 600 /dev/zero >&2", .limit = 1200}),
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

GREETING_COST("Harness/UnreadInput.*", quick);
// clang-format off
INSTANTIATE_TEST_SUITE_P(Harness, UnreadInput,
    testing::Values(
        // Lasting past the key's time and its allowance.
        UnreadCase{.name = "NoneOfItRead", .script = "sleep 0.7", .typed = "abc\n", .left = 4},
        UnreadCase{.name = "TheLineAfterTheOneRead", .script = "read line", .typed = "one\ntwo\n",
                   .left = 4},
        UnreadCase{.name = "AllOfItRead", .script = "read line", .typed = "one\n", .left = 0},
        // Typed but not ended, it is no line yet.
        UnreadCase{.name = "ALineNotEnded", .script = "read line", .typed = "one\ntw", .left = 0}),
    support::case_name<UnreadCase>);
// clang-format on

// ---- Text waited for that cannot come ----------------------------------------

struct CueCase {
    const char* name;
    std::string script;
    Output output = Output::pipe;
    std::vector<Keys> keys;
    bool screen = false;
    std::function<std::string(std::string_view)> shown = {};
    std::size_t reader_leaves_after = 0;
    milliseconds deadline{5000};
    // What the run reports: how many keys were typed, the text the next one
    // waited for, and the signal that ended the program.
    std::size_t typed = 0;
    std::string waited_for;
    int signal = 0;
    bool timed_out = false;
    // How long the program runs by itself after its last output.
    double lasts_ms = 0;
};

class Cue : public testing::TestWithParam<CueCase> {
protected:
    void SetUp() override
    {
        if (GetParam().screen && !harness::screen_available())
            GTEST_SKIP() << "the harness was built without libvterm (Debian package libvterm-dev)";
    }
};

// The output's last whole line, as a reader that writes a line for each
// state of what it watches tells that state.
std::string last_whole_line(std::string_view output)
{
    const std::size_t end = output.rfind('\n');
    if (end == std::string_view::npos)
        return "";
    const std::string_view before = output.substr(0, end);
    const std::size_t start = before.rfind('\n');
    return std::string(before.substr(start == std::string_view::npos ? 0 : start + 1));
}

// A key whose text the output can no longer show (the program has ended,
// its output has closed, or passed where the key says the text stands)
// ends the run then, not at the deadline, and
// the run names the text; a text shown already is no such key.
TEST_P(Cue, ThatCannotComeEndsTheRunNamingIt)
{
    const CueCase& c = GetParam();
    harness::Run run = shell(c.script);
    run.output = c.output;
    run.input = Input::pipe;
    run.keys = c.keys;
    run.screen = c.screen;
    run.shown = c.shown;
    run.reader_leaves_after = c.reader_leaves_after;
    run.deadline = c.deadline;
    const harness::Outcome outcome = harness::run(run);

    EXPECT_EQ(outcome.timed_out, c.timed_out) << "waiting for \"" << outcome.waited_for << '"';
    EXPECT_EQ(outcome.signal, c.signal) << outcome.errors;
    EXPECT_EQ(outcome.keys_sent.size(), c.typed);
    EXPECT_EQ(outcome.waited_for, c.waited_for);
    if (c.timed_out)
        return;
    ASSERT_FALSE(outcome.output.empty());
    EXPECT_LE(ms(outcome.output.back().at, outcome.ended), c.lasts_ms + late_ms)
        << "the run went on after its text could no longer come";
}

GREETING_COST("Harness/Cue.*", quick);
// clang-format off
INSTANTIATE_TEST_SUITE_P(Harness, Cue,
    testing::Values(
        CueCase{.name = "NeverShownAndTheProgramEnds", .script = "printf nothing; sleep 0.2",
                .keys = {{.text = "a", .after = "never"}}, .waited_for = "never",
                .lasts_ms = 200},
        CueCase{.name = "NeverShownByTheSecondKey", .script = "printf nothing; sleep 0.2",
                .keys = {{.text = "a", .after = ""}, {.text = "b", .after = "never"}}, .typed = 1,
                .waited_for = "never", .lasts_ms = 200},
        // Still running, with nowhere left to show it.
        CueCase{.name = "NeverShownAndThePipeCloses",
                .script = "printf nothing; exec >&- 2>&-; exec sleep 10",
                .keys = {{.text = "a", .after = "never"}}, .waited_for = "never",
                .signal = SIGKILL},
        // Deaf to the hang-up that a terminal no one holds sends.
        CueCase{.name = "NeverShownAndTheTerminalCloses",
                .script = "trap '' HUP; printf nothing; exec >/dev/null 2>&1; exec sleep 10",
                .output = Output::terminal, .keys = {{.text = "a", .after = "never"}},
                .waited_for = "never", .signal = SIGKILL},
        CueCase{.name = "NeverShownAndTheReaderLeaves", .script = "printf nothing; exec sleep 10",
                .keys = {{.text = "a", .after = "never"}}, .reader_leaves_after = 3,
                .waited_for = "never", .signal = SIGKILL},
        // Six bytes out, and the text was to stand within the first four.
        CueCase{.name = "NeverShownWhereItStands", .script = "printf abcdef; exec sleep 10",
                .keys = {{.text = "a", .after = "xyz", .shown_by = 4}}, .waited_for = "xyz",
                .signal = SIGKILL},
        // The bound passed in the piece of output that showed it.
        CueCase{.name = "ShownWhereItStands", .script = "printf abcdef; sleep 0.2",
                .keys = {{.text = "a", .after = "abc", .shown_by = 3}}, .typed = 1,
                .waited_for = "", .lasts_ms = 200},
        // Counted on the screen, whose text the escape sequence is not part
        // of: the text still stands within the bound.
        CueCase{.name = "ShownWhereItStandsOnTheScreen",
                .script = "printf '\\033[2Jab'; sleep 0.1; printf c; sleep 0.2",
                .output = Output::terminal, .keys = {{.text = "a", .after = "abc", .shown_by = 3}},
                .screen = true, .typed = 1, .waited_for = "", .lasts_ms = 200},
        CueCase{.name = "NeverShownWhereItStandsOnTheScreen",
                .script = "printf '\\033[2Jabcdef'; exec sleep 10", .output = Output::terminal,
                .keys = {{.text = "a", .after = "xyz", .shown_by = 4}}, .screen = true,
                .waited_for = "xyz", .signal = SIGKILL},
        // Counted in the last state the output tells, not in its bytes.
        CueCase{.name = "ShownWhereItStandsAsTheRunTellsIt",
                .script = "printf '1 a\\n2 ab\\n'; sleep 0.1; printf '3 abc\\n'; sleep 0.2",
                .keys = {{.text = "a", .after = "abc", .shown_by = 5}}, .shown = last_whole_line,
                .typed = 1, .waited_for = "", .lasts_ms = 200},
        // Nothing tells that it cannot come: the deadline ends it, naming it.
        CueCase{.name = "NeverShownByTheDeadline", .script = "printf nothing; exec sleep 10",
                .keys = {{.text = "a", .after = "never"}}, .deadline = milliseconds(300),
                .waited_for = "never", .signal = SIGKILL, .timed_out = true},
        // Shown before the output closes: the key is typed, the program left be.
        CueCase{.name = "ShownBeforeThePipeCloses",
                .script = "printf ready; exec >&- 2>&-; sleep 0.3",
                .keys = {{.text = "a", .after = "ready"}}, .typed = 1, .waited_for = "", .lasts_ms = 300},
        CueCase{.name = "ShownAndTheProgramEnds", .script = "printf ready; sleep 0.2",
                .keys = {{.text = "a", .after = "ready"}}, .typed = 1, .waited_for = "", .lasts_ms = 200}),
    support::case_name<CueCase>);
// clang-format on

GREETING_COST("Cue.*", quick);
// Output that the run does not see can never show a text: a key waiting
// for one is refused before the program starts.
TEST(Cue, OnOutputTheRunDoesNotSeeIsRefused)
{
    for (const Output output : {Output::file, Output::dev_full, Output::closed}) {
        harness::Run run = shell("true");
        run.output = output;
        run.keys = {{"a", "ready", milliseconds(0)}};
        EXPECT_THROW(harness::run(run), std::invalid_argument);
        run.keys.clear();
        run.actions = {{[] {}, "ready", milliseconds(0)}};
        EXPECT_THROW(harness::run(run), std::invalid_argument) << "an action";
    }
}

} // namespace
