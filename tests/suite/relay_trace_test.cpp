// The reader of Wine's relay trace, on traces of the .exe kept in data/,
// each the standard error of a TracedUnderWine case here (Wine 8.0,
// WINEDEBUG=fixme-all,+timestamp,+relay,+loaddll, RelayInclude as that
// test sets it) cut down to a few dozen lines, whole lines taken out and
// none changed but the last:
//
// - wine-relay-pipe.txt: the Pipe case, the program's one thread alone:
//   the libraries loaded, a read while one of them starts, the tick, the
//   first two characters, "+" and the line break (CR LF, two bytes), the
//   last one, the tick handed back, the read of the end of input.
// - wine-relay-console.txt: the Console case, on Wine's console: the
//   program's thread (0100) among the console's (0108, which loaded
//   conhost.exe, and 010c, which writes the echo of the keys) and the
//   desktop's (0114); the first character and the last, and reading the
//   two Enters. Its last line, of the console's thread 010c,
//   is cut short within its arguments, as a run stopped on its way leaves
//   the trace.
//
// The program's pauses in them are judged against the pause each trace was
// recorded with, kept beside it, not against the one the program has today.
#include "costs.hpp"
#include "recorded_with.hpp"
#include "relay_trace.hpp"
#include "test_environment.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using support::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it here
using support::relay_trace::first_thread;
using support::relay_trace::program_steps;
using support::relay_trace::Step;

// A step as it is seen: "write 1", "wait 200", "read". In a case's steps,
// "wait pause" stands for a wait of the pause its trace was recorded with.
std::string brief(const Step& step)
{
    return step.value < 0 ? step.kind : step.kind + " " + std::to_string(step.value);
}

struct RelayCase {
    const char* name;
    const char* file;
    const char* thread; // whose steps are read: empty for the one that loaded greeting.exe
    std::vector<std::string> steps;
};

class RelayTrace : public testing::TestWithParam<RelayCase> {};

TEST_P(RelayTrace, ReadsTheStepsOfOneThread)
{
    const RelayCase& c = GetParam();
    const std::string trace = support::canned(c.file);
    const std::string thread = *c.thread != '\0' ? c.thread : first_thread(trace);
    const std::string wait = "wait " + std::to_string(support::recorded_with(c.file).pause.count());
    std::vector<std::string> steps = c.steps;
    for (std::string& step : steps)
        if (step == "wait pause")
            step = wait;
    std::vector<std::string> seen;
    for (const Step& step : program_steps(trace, thread))
        seen.push_back(brief(step));
    EXPECT_EQ(seen, steps) << "thread " << thread;
}

GREETING_COST("Readers/RelayTrace.*", quick);
// clang-format off
INSTANTIATE_TEST_SUITE_P(Readers, RelayTrace,
    testing::Values(
        RelayCase{.name = "PipeTheProgram", .file = "wine-relay-pipe.txt", .thread = "",
                  .steps = {"read", "tick 1", "write 1", "wait pause", "write 1", "wait pause", "write 1",
                   "wait pause", "write 2", "wait pause", "write 1", "wait pause", "untick 1", "read"}},
        RelayCase{.name = "ConsoleTheProgram", .file = "wine-relay-console.txt", .thread = "",
                  .steps = {"read", "tick 1", "write 1", "wait pause", "write 1", "wait pause", "untick 1",
                   "read", "read"}},
        // The echo written, a read, and a write whose count was cut off.
        RelayCase{.name = "ConsoleTheConsolesEcho", .file = "wine-relay-console.txt",
                  .thread = "010c", .steps = {"write 2", "read", "write"}}),
    support::case_name<RelayCase>);
// clang-format on

GREETING_COST("RelayTrace.*", quick);
// The thread that loaded greeting.exe, not the one that loaded the console.
TEST(RelayTrace, FindsTheThreadThatLoadedTheProgram)
{
    EXPECT_EQ(first_thread(support::canned("wine-relay-pipe.txt")), "00f8");
    EXPECT_EQ(first_thread(support::canned("wine-relay-console.txt")), "0100");
    EXPECT_EQ(first_thread(support::canned("strace-output-closed.txt")), "")
        << "a trace without the program";
}

} // namespace
