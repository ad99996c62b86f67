/*
 * Reduces a list of intervals to single figures and formats them as text; percentile, mean and
 * largest need at least one value, so callers must rule out an empty list first.
 */
#include "figures.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <sstream>

namespace bench {

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    // For 125 values p 0.5 gives ceil(62.5) = 63, so index 62; p 0 is raised to rank 1, the
    // smallest value.
    const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
    return values[std::min(std::max<std::size_t>(rank, 1), values.size()) - 1];
}

double mean(const std::vector<double>& values)
{
    return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

double largest(const std::vector<double>& values)
{
    return *std::max_element(values.begin(), values.end());
}

std::string fixed(double value, int decimals)
{
    std::ostringstream out;
    out.setf(std::ios::fixed);
    out.precision(decimals);
    out << value;
    return out.str();
}

} // namespace bench
