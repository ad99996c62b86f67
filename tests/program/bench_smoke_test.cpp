// Keeps the benchmark working: a run on greeting and the floor, its table
// read back. Its figures are looked at with generous margins only; speed is
// for the benchmark's own report, not for a test.
#include "bench_table.hpp"
#include "costs.hpp"
#include "expected_message.hpp"
#include "paths.hpp"

#include <harness/run.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
    run.deadline = harness::milliseconds(90'000);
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

} // namespace
