/*
 * Cuts a Markdown table into trimmed cells line by line, passing over a line that does not begin
 * with "| "; of two rows with the same first cell, the later one stays.
 */
#include "bench_table.hpp"

#include <sstream>

namespace support::bench_table {
namespace {

std::string trimmed(const std::string& cell)
{
    const auto first = cell.find_first_not_of(' ');
    const auto last = cell.find_last_not_of(' ');
    return first == std::string::npos ? "" : cell.substr(first, last - first + 1);
}

} // namespace

std::map<std::string, std::vector<std::string>> read_table(const std::string& markdown)
{
    std::map<std::string, std::vector<std::string>> rows;
    std::istringstream lines(markdown);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("| ", 0) != 0)
            continue;
        std::vector<std::string> cells;
        // Without the leading bar cut off, each row would begin with an empty cell: "| a | b |"
        // gives "a" and "b".
        std::istringstream cols(line.substr(1));
        for (std::string cell; std::getline(cols, cell, '|');)
            cells.push_back(trimmed(cell));
        if (!cells.empty())
            rows[cells.front()] = cells;
    }
    return rows;
}

} // namespace support::bench_table
