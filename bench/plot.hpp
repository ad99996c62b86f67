// An SVG plot of every contender's intervals, one panel each.
#pragma once

#include "measure.hpp"

#include <string>
#include <vector>

namespace bench {

// Throws std::runtime_error when the file cannot be written.
void write_svg(const std::string& path, const std::vector<Row>& rows, bool loaded);

} // namespace bench
