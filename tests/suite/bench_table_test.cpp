// The reader of the benchmark's table, on a report of the benchmark kept in
// data/: bench-report.txt, the whole of what `greeting-bench` printed here
// with every contender, pv not installed: the machine's line, the header,
// the table's rule, a row of figures for each contender found and one that
// says it was not found.
#include "bench_table.hpp"
#include "costs.hpp"
#include "test_environment.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace support::bench_table;

using Cells = std::vector<std::string>;
using testing::Contains;
using testing::Key;

GREETING_COST("BenchTable.*", quick);
TEST(BenchTable, ReadsARowForEachContender)
{
    const auto rows = read_table(support::canned("bench-report.txt"));
    std::vector<std::string> keys;
    keys.reserve(rows.size());
    for (const auto& [key, cells] : rows)
        keys.push_back(key);
    EXPECT_EQ(keys, (Cells{"contender", "floor", "greeting", "pv", "python3", "sh"}))
        << "the header and the contenders, nothing of the lines around the table or its rule";
    ASSERT_THAT(rows, Contains(Key("greeting")));
    EXPECT_EQ(rows.at("greeting"), (Cells{"greeting", "3.0", "125", "200.17", "202.76", "203.10",
                                          "0.179", "0", "25.022", "200.6", "10.7", "3188"}));
    ASSERT_THAT(rows, Contains(Key("pv")));
    EXPECT_EQ(rows.at("pv"), (Cells{"pv", "not found", "", "", "", "", "", "", "", "", "", ""}));
}

// The columns' names stand where the header has them.
TEST(BenchTable, NamesTheColumnsAsTheHeaderDoes)
{
    const auto rows = read_table(support::canned("bench-report.txt"));
    ASSERT_THAT(rows, Contains(Key("contender")));
    const Cells& header = rows.at("contender");
    ASSERT_GT(header.size(), static_cast<std::size_t>(merged));
    EXPECT_EQ(header[name], "contender");
    EXPECT_EQ(header[first_character], "first character (ms)");
    EXPECT_EQ(header[intervals], "intervals");
    EXPECT_EQ(header[median], "median (ms)");
    EXPECT_EQ(header[p99], "p99 (ms)");
    EXPECT_EQ(header[max], "max (ms)");
    EXPECT_EQ(header[overshoot], "overshoot (ms)");
    EXPECT_EQ(header[merged], "merged");
}

} // namespace
