// The benchmark's Markdown table.
#pragma once

#include "figures.hpp"
#include "measure.hpp"

#include <ostream>
#include <vector>

namespace bench {

// An interval under half a pause is a skipped or merged one.
inline constexpr double merged_below_ms = pause_ms / 2;

void print_table(std::ostream& out, const std::vector<Row>& rows, bool loaded);

} // namespace bench
