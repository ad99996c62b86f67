// Keeps the benchmark working: a run on greeting and the floor, its table
// read back. Its figures are looked at with generous margins only; speed is
// for the benchmark's own report, not for a test.
#include "harness.hpp"
#include "paths.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The table's cells, row by row, keyed by contender.
std::map<std::string, std::vector<std::string>> read_table(const std::string& markdown)
{
    std::map<std::string, std::vector<std::string>> rows;
    std::istringstream lines(markdown);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("| ", 0) != 0)
            continue;
        std::vector<std::string> cells;
        std::istringstream cols(line.substr(1));
        for (std::string cell; std::getline(cols, cell, '|');) {
            const auto first = cell.find_first_not_of(' ');
            const auto last = cell.find_last_not_of(' ');
            cells.push_back(first == std::string::npos ? "" : cell.substr(first, last - first + 1));
        }
        if (!cells.empty())
            rows[cells.front()] = cells;
    }
    return rows;
}

enum Column { name, first_character, intervals, median, p99, max, overshoot, merged };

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
