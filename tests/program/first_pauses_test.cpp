// The program's first line as its own calls to the system show it, in a
// couple of seconds rather than the whole run's: the built program,
// traced by strace, writes each character of the line and its break alone,
// then sleeps once for the pause, none before the first; strace kills it
// as it enters the last of those sleeps. This is the quick loop's answer
// to a change to the program's loop or its pause, and it holds however
// slowly the program starts, since it judges the calls and not their times.
#include "costs.hpp"
#include "expected_message.hpp"
#include "rhythm_judge.hpp"
#include "run_deadline.hpp"
#include "syscall_trace.hpp"
#include "test_environment.hpp"

#include <harness/run.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

namespace {

using harness::Output;
using support::syscall_trace::Call;
using support::syscall_trace::typing_calls;

// The characters traced: the first line and its break, for the break is
// the character the loop is likeliest to treat apart (a flush of its own).
const std::string traced = expected::message.substr(0, expected::message.find('\n') + 1);

// The program, traced, and killed by strace as it enters the sleep after
// the last character judged, which the trace shows all the same: a loop
// that sleeps too often is stopped as soon as it has. (Its writes are not
// counted: a sanitizer's runtime writes to descriptors of its own first.)
std::vector<std::string> traced_command()
{
    return support::under_strace_command(paths::greeting,
                                         {"-e", "inject=nanosleep,clock_nanosleep:signal=KILL:when="
                                                    + std::to_string(traced.size())});
}

std::string in_ms(long long ns)
{
    std::ostringstream text;
    text << static_cast<double>(ns) / 1e6 << " ms";
    return text.str();
}

void expect_one_write_then_one_pause(const std::vector<Call>& calls, std::size_t k,
                                     const std::string& trace)
{
    using testing::HasSubstr;
    const long long pause_ns = std::chrono::nanoseconds(expected::pause).count();
    ASSERT_GE(calls.size(), 2 * k + 2)
        << "the trace ends before the pause after character " << k << ":\n"
        << trace;
    const Call& write = calls[2 * k];
    ASSERT_TRUE(write.name == "write" && write.fd == 1 && write.count == 1)
        << "call " << 2 * k << " should write character " << k << " alone; it was: " << write.line;
    const Call& sleep = calls[2 * k + 1];
    ASSERT_THAT(sleep.name, HasSubstr("sleep"))
        << "call " << 2 * k + 1 << " should be the one pause after character " << k
        << "; it was: " << sleep.line;
    ASSERT_EQ(sleep.sleep_ns, pause_ns)
        << "the pause after character " << k << " should be " << in_ms(pause_ns)
        << "; the program paused " << in_ms(sleep.sleep_ns) << ": " << sleep.line;
}

TEST(FirstPauses, OneAfterEachCharacterOfTheFirstLineAndNoneBefore)
{
    SKIP_WITHOUT(tools::strace);
    harness::Run run;
    run.command = traced_command();
    // A sanitizer build's leak check cannot run under a tracer.
    run.environment = {"ASAN_OPTIONS=detect_leaks=0"};
    run.output = Output::file;
    // Only a program that no longer writes or sleeps as it should runs on
    // past the line's pauses; its first calls already show the fault.
    run.deadline = support::deadline_for(run, support::native, traced.size());
    const harness::Outcome outcome = harness::run(run);
    const std::string& trace = outcome.errors;
    EXPECT_FALSE(outcome.timed_out) << "still running at the deadline; the calls traced:\n"
                                    << trace;
    EXPECT_EQ(outcome.signal, SIGKILL)
        << "strace should have stopped the program in its last pause judged; it exited with "
        << outcome.exit_status << ":\n"
        << trace;
    const std::vector<Call> calls = typing_calls(trace);
    for (std::size_t k = 0; k < traced.size(); ++k)
        ASSERT_NO_FATAL_FAILURE(expect_one_write_then_one_pause(calls, k, trace));
    EXPECT_EQ(calls.size(), 2 * traced.size()) << "nothing after the last pause judged:\n" << trace;
    EXPECT_EQ(outcome.file, traced) << "the first line and its break, each once";
}
// The pauses of one line, and no sub-build: the quick loop's one run of
// the program.
GREETING_COST("FirstPauses.*", quick);

} // namespace
