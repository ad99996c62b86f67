// Keeps the benchmark working: a run on greeting and the floor, its table
// read back. Its figures are looked at with generous margins only; speed is
// for the benchmark's own report, not for a test.
#include "bench_table.hpp"
#include "paths.hpp"

#include <harness/run.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace support::bench_table;

TEST(Bench, MeasuresGreetingBesideTheFloor)
{
    harness::Run run;
    run.command = {paths::bench, "--contenders", "greeting,floor"};
    run.output = harness::Output::pipe;
    run.deadline = harness::milliseconds(90'000);
    const auto outcome = harness::run(run);
    ASSERT_EQ(outcome.exit_status, 0) << outcome.errors;

    const auto rows = read_table(outcome.raw());
    ASSERT_EQ(rows.count("greeting"), 1U) << outcome.raw();
    ASSERT_EQ(rows.count("floor"), 1U) << outcome.raw();
    const auto& greeting = rows.at("greeting");
    const auto& floor = rows.at("floor");
    ASSERT_GT(greeting.size(), static_cast<std::size_t>(merged)) << outcome.raw();
    ASSERT_GT(floor.size(), static_cast<std::size_t>(merged)) << outcome.raw();

    EXPECT_EQ(greeting[intervals], "125");
    EXPECT_EQ(greeting[merged], "0");
    // Both pause the same way, so their overshoots sit close together; a
    // program that pauses 100 ms, or twice, is off by 100 ms or more.
    EXPECT_LT(std::fabs(std::stod(greeting[overshoot]) - std::stod(floor[overshoot])), 5.0)
        << outcome.raw();
}

} // namespace
