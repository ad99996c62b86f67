// The benchmark's Markdown table.
#pragma once

#include "measure.hpp"

#include <ostream>
#include <vector>

namespace bench {

// A pause under this is a skipped or merged one.
inline constexpr double merged_below_ms = 100;

void print_table(std::ostream& out, const std::vector<Row>& rows, bool loaded);

} // namespace bench
