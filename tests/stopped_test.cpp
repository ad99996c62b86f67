// A test stopped halfway leaves nothing behind. Each case runs another of
// the suite's cases, as CTest does, stops it while its program is running,
// the way a test run is stopped (a timeout, a ^C, a runner that is itself
// stopped), and requires that soon after no process it started is running
// and the temporary folder it was given holds nothing.
#include "harness.hpp"
#include "rhythm_judge.hpp"
#include "test_environment.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using harness::Input;
using harness::Keys;
using harness::milliseconds;
using harness::Output;
using namespace support;
using support::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it here

enum class Stop {
    timed_out,    // SIGKILL to the test process alone, as at a CTest timeout
    interrupted,  // ^C on its terminal: SIGINT to its process group
    runner_ended, // the runner that started it ends by SIGTERM, as a CI job's timeout ends it
};

struct StopCase {
    const char* name;
    const char* program; // a test program of the suite's
    const char* filter;  // the case it runs
    Stop stop;
    milliseconds after; // the program's message under way by then
    // Given a temporary folder of its own to check. Not a case on the shared
    // wineserver, which is found through the temporary folder.
    bool own_temporary_folder = true;
    std::vector<Tool> needed = {};
};

// The command and the way of stopping it, as a run of the harness.
harness::Run stopped_run(const StopCase& c)
{
    const std::string filter = std::string("--gtest_filter=") + c.filter;
    harness::Run run;
    run.command = {c.program, filter};
    run.output = Output::pipe;
    switch (c.stop) {
    case Stop::timed_out:
        run.deadline = c.after; // the harness kills it then, as CTest does
        break;
    case Stop::interrupted:
        run.output = Output::terminal;
        run.input = Input::terminal;
        run.keys = {Keys{"\x03", "", c.after}};
        break;
    case Stop::runner_ended: {
        const auto seconds = std::chrono::duration<double>(c.after).count();
        run.command = {"/bin/sh", "-c",
                       "\"$0\" \"$1\" & sleep " + std::to_string(seconds) + "; kill -TERM $$",
                       c.program, filter};
        break;
    }
    }
    return run;
}

// What is left of the stopped case: its processes and its files.
std::string left_over(const std::string& entry, const std::filesystem::path& tmp, bool own_tmp)
{
    std::string left = processes_marked(entry);
    if (own_tmp)
        for (const auto& file : std::filesystem::directory_iterator(tmp))
            left += "file " + file.path().string() + "\n";
    return left;
}

class Stopped : public testing::TestWithParam<StopCase> {};

TEST_P(Stopped, LeavesNothingBehind)
{
    const StopCase& c = GetParam();
    for (const Tool& tool : c.needed)
        SKIP_WITHOUT(tool);
    const Scratch tmp("greeting-stopped");
    // Every process the case starts inherits this, whatever it marks itself with.
    const std::string entry = "GREETING_STOPPED_CASE=" + tmp.path().string();
    harness::Run run = stopped_run(c);
    run.environment = {entry};
    if (c.own_temporary_folder)
        run.environment.push_back("TMPDIR=" + tmp.path().string());
    const auto outcome = harness::run(run);
    ASSERT_NE(outcome.raw().find("[ RUN      ]"), std::string::npos)
        << "the case never ran: " << outcome.raw() << outcome.errors;
    EXPECT_EQ(outcome.raw().find("[       OK ]"), std::string::npos) << "the case was not stopped";

    // Wine's processes take a moment to go once killed.
    std::string left = left_over(entry, tmp.path(), c.own_temporary_folder);
    for (int tries = 0; tries < 100 && !left.empty(); ++tries) {
        std::this_thread::sleep_for(milliseconds(100));
        left = left_over(entry, tmp.path(), c.own_temporary_folder);
    }
    EXPECT_EQ(left, "") << "still there 10 s after the case was stopped";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Greeting, Stopped,
    testing::Values(
        // Output that no terminal's hangup ends: the program would go on
        // typing into its pipe or file for the rest of its 25 s.
        StopCase{"PipeTimedOut", paths::e2e_test, "Greeting/Rhythm.*/Pipe", Stop::timed_out,
                 milliseconds(3000)},
        StopCase{"FileInterrupted", paths::e2e_test, "Greeting/UnseenOutput.*/File",
                 Stop::interrupted, milliseconds(3000)},
        StopCase{"FileRunnerEnded", paths::e2e_test, "Greeting/UnseenOutput.*/File",
                 Stop::runner_ended, milliseconds(3000)},
        StopCase{"ConsoleWindowTimedOut", paths::console_test,
                 "Greeting/ConsoleWindow.*/EnterThenEnter", Stop::timed_out, milliseconds(15'000),
                 true, {tools::windows_exe, tools::console_reader, tools::wine, tools::xvfb,
                        tools::xdotool}},
        StopCase{"WineConsoleRunnerEnded", paths::console_test,
                 "Greeting/WineConsole.*/EnterThenEnter", Stop::runner_ended, milliseconds(8000),
                 false, {tools::windows_exe, tools::wine, tools::libvterm}}),
    case_name<StopCase>);
// clang-format on

} // namespace
