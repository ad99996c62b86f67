// The runner of a case in a folder of its own, greeting-own-folder: at the
// priority its work asks, and saying which command it cannot start.
#include "costs.hpp"
#include "test_environment.hpp"

#include <harness/run.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>

namespace {

namespace fs = std::filesystem;

using harness::Output;
using namespace support;
using support::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it here
using testing::EndsWith;
using testing::StartsWith;

// What it runs as background work (a second build) starts nicer than the
// tests, and no nicer when its runner is background work itself; a check
// that only needs a folder of its own keeps its runner's priority, so that a
// busy machine does not hold it back past its timeout. Either stays in its
// runner's session and so, where the kernel schedules each session as a
// group (autogroup), in the tests' group.
struct RunnerPriority {
    const char* name;
    int runner_nicer;               // the runner started this much nicer than the test
    std::vector<std::string> flags; // the runner's
    int (*expected)(int runner);    // the command's niceness, from the runner's
};

// The niceness a check keeps, and the one background work is given.
int at_its_runners(int runner)
{
    return runner;
}
int as_background_work(int runner)
{
    return std::max(runner, background_nicer);
}

class OwnFolder : public testing::TestWithParam<RunnerPriority> {};

TEST_P(OwnFolder, RunsItsCommandAtThePriorityItsWorkAsks)
{
    errno = 0;
    const int ours = ::getpriority(PRIO_PROCESS, 0);
    ASSERT_EQ(errno, 0) << std::strerror(errno);
    std::string group; // empty where the kernel has no autogroups
    if (std::getline(std::ifstream("/proc/self/autogroup"), group))
        group += "\n";
    const Scratch in("own-folder-case");
    harness::Run run;
    run.command = {paths::own_folder};
    run.command.insert(run.command.end(), GetParam().flags.begin(), GetParam().flags.end());
    run.command.insert(run.command.end(), {in.path().string(), "case", "/bin/sh", "-c",
                                           "nice; cat /proc/self/autogroup 2>/dev/null"});
    run.output = Output::pipe;
    run.nicer = GetParam().runner_nicer;
    run.deadline = tool_deadline; // the niced ones may wait out a busy core
    const harness::Outcome outcome = harness::run(run);
    const int runner = std::min(ours + GetParam().runner_nicer, 19);
    EXPECT_THAT(outcome.raw(), StartsWith("greeting-own-folder: working in "));
    EXPECT_THAT(outcome.raw(),
                EndsWith("\n" + std::to_string(GetParam().expected(runner)) + "\n" + group))
        << "its niceness, then its scheduling group, which should be ours: " << group;
}

GREETING_COST("OwnFolder.*", seconds);
// A command that cannot be started ends the runner as a shell would, with
// 127, saying which command and why, and leaves no folder behind.
TEST(OwnFolder, SaysWhichCommandCannotStart)
{
    const Scratch in("own-folder-case");
    harness::Run run;
    run.command = {paths::own_folder, in.path().string(), "case", "/nonexistent/command"};
    run.output = Output::pipe;
    const harness::Outcome outcome = harness::run(run);
    EXPECT_EQ(outcome.exit_status, 127);
    EXPECT_EQ(outcome.errors, "greeting-own-folder: cannot start /nonexistent/command: "
                              "No such file or directory\n");
    EXPECT_TRUE(fs::is_empty(in.path())) << "its folder was left";
}

GREETING_COST("OwnFolder/OwnFolder.*", seconds);
// Each runner is started at least 1 nicer than the test, which keeps it in
// the test's session and group, as CTest keeps it in its own.
INSTANTIATE_TEST_SUITE_P(OwnFolder, OwnFolder,
                         testing::Values(RunnerPriority{.name = "Check",
                                                        .runner_nicer = 1,
                                                        .flags = {},
                                                        .expected = at_its_runners},
                                         RunnerPriority{.name = "Background",
                                                        .runner_nicer = 1,
                                                        .flags = {"--background"},
                                                        .expected = as_background_work},
                                         RunnerPriority{.name = "BackgroundOfARunnerAt5",
                                                        .runner_nicer = 5,
                                                        .flags = {"--background"},
                                                        .expected = as_background_work},
                                         RunnerPriority{.name = "BackgroundOfARunnerAt12",
                                                        .runner_nicer = 12,
                                                        .flags = {"--background"},
                                                        .expected = as_background_work}),
                         case_name<RunnerPriority>);

} // namespace
