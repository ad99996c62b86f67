// Keeps the benchmark working: a run on greeting and the floor, its table
// read back, and the other contenders' commands, which must pause as long
// as the program. Its figures are looked at with generous margins only;
// speed is for the benchmark's own report, not for a test.
#include "bench_table.hpp"
#include "costs.hpp"
#include "expected_message.hpp"
#include "paths.hpp"
#include "rhythm_judge.hpp"
#include "run_deadline.hpp"
#include "scratch.hpp"

#include <harness/run.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace support::bench_table;

GREETING_COST("Bench.*", run);
TEST(Bench, MeasuresGreetingBesideTheFloor)
{
    harness::Run run;
    run.command = {paths::bench, "--contenders", "greeting,floor"};
    run.output = harness::Output::pipe;
    // The benchmark gives each contender's run no longer than a correct run
    // of the program is given here, and 30 s more for its own start, its
    // contenders' and its table, on a busy machine.
    run.deadline =
        support::deadline_for(harness::Run{}, support::native) + std::chrono::seconds(30);
    const auto outcome = harness::run(run);
    ASSERT_EQ(outcome.exit_status, 0) << outcome.errors;

    using testing::Contains;
    using testing::Key;
    using testing::SizeIs;
    const auto rows = read_table(outcome.raw());
    ASSERT_THAT(rows, Contains(Key("greeting"))) << outcome.raw();
    ASSERT_THAT(rows, Contains(Key("floor"))) << outcome.raw();
    const auto& greeting = rows.at("greeting");
    const auto& floor = rows.at("floor");
    ASSERT_THAT(greeting, SizeIs(testing::Gt(merged))) << outcome.raw();
    ASSERT_THAT(floor, SizeIs(testing::Gt(merged))) << outcome.raw();

    EXPECT_EQ(greeting[intervals], std::to_string(expected::message.size() - 1));
    EXPECT_EQ(greeting[merged], "0");
    // Both pause the same way, so their overshoots sit close together; a
    // program that pauses half as long, or twice, is off by half a pause or
    // more, far beyond this margin for the machine's noise.
    const double floor_overshoot = std::stod(floor[overshoot]);
    EXPECT_THAT(std::stod(greeting[overshoot]), testing::DoubleNear(floor_overshoot, 5.0))
        << "the overshoot beside the floor's; " << outcome.raw();
}

// The figure that `pattern`'s one group finds in `text`, if any.
std::optional<double> figure_in(const std::string& text, const std::string& pattern)
{
    std::smatch found;
    if (!std::regex_search(text, found, std::regex(pattern)))
        return std::nullopt;
    return std::stod(found[1].str());
}

GREETING_COST("BenchCommands.*", quick);
// sh's and Python's sleeps are the program's pause, in seconds, and pv's
// rate the characters a second that make it, where a whole number does;
// elsewhere pv is not run. The tools are stand-ins on PATH, never run.
TEST(BenchCommands, PauseAsLongAsTheProgram)
{
    const support::Scratch tools("bench-tools");
    for (const char* tool : {"pv", "sh", "python3"}) {
        std::ofstream(tools.path() / tool).close();
        std::filesystem::permissions(tools.path() / tool, std::filesystem::perms::owner_all);
    }
    harness::Run run;
    run.command = {paths::bench, "--commands"};
    run.environment = {"PATH=" + tools.path().string()};
    run.output = harness::Output::pipe;
    const auto outcome = harness::run(run);
    ASSERT_EQ(outcome.exit_status, 0) << outcome.errors;
    const std::string commands = outcome.raw();

    using testing::DoubleEq;
    using testing::Optional;
    const double seconds = std::chrono::duration<double>(expected::pause).count();
    EXPECT_THAT(figure_in(commands, R"(\nsh: .* sleep ([0-9.]+); done)"),
                Optional(DoubleEq(seconds)))
        << "sh's sleep, in seconds, beside the pause; the commands:\n"
        << commands;
    EXPECT_THAT(figure_in(commands, R"(\npython3: .*\n.*\n.*time\.sleep\(([0-9.]+)\))"),
                Optional(DoubleEq(seconds)))
        << "Python's sleep, in seconds, beside the pause; the commands:\n"
        << commands;
    const std::chrono::milliseconds second = std::chrono::seconds(1);
    if (second % expected::pause == std::chrono::milliseconds::zero())
        EXPECT_THAT(figure_in(commands, R"(\npv: .* -qL ([0-9]+) )"),
                    Optional(DoubleEq(static_cast<double>(second / expected::pause))))
            << "pv's rate, characters a second, beside the pause; the commands:\n"
            << commands;
    else
        EXPECT_THAT(commands, testing::HasSubstr("\npv: (not run: "))
            << "pv, which has no whole rate for the pause; the commands:\n"
            << commands;
}

} // namespace
