// The arithmetic of the report and the plot.
#pragma once

#include <string>
#include <vector>

namespace bench {

// The value at fraction p (0 to 1) of the sorted values, nearest rank.
double percentile(std::vector<double> values, double p);
double mean(const std::vector<double>& values);
double largest(const std::vector<double>& values);

// The value with `decimals` digits after the point.
std::string fixed(double value, int decimals);

} // namespace bench
