// The reader of the benchmark's report (bench/report.cpp): its Markdown
// table, a row for each contender, the header row among them under its
// first cell ("contender"); the lines around it and the table's rule left
// out. A contender that gave no figures says why in its second cell.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace support::bench_table {

// The columns of the table, in their order.
enum Column { name, first_character, intervals, median, p99, max, overshoot, merged };

// The table's cells, row by row, each without the blanks around it, keyed
// by the row's first cell.
std::map<std::string, std::vector<std::string>> read_table(const std::string& markdown);

} // namespace support::bench_table
