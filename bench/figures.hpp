// The arithmetic of the report and the plot.
#pragma once

#include "expected_message.hpp"

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace bench {

// The program's pause, in milliseconds, and the intervals between the
// characters of its message, as the report and the plot show them.
inline constexpr double pause_ms =
    std::chrono::duration<double, std::milli>(expected::pause).count();
inline const std::size_t message_intervals = expected::message.size() - 1;
// The program's typing, a pause after each character: how long a run of
// any contender lasts at the least.
inline const std::chrono::milliseconds message_run =
    expected::pause * static_cast<long>(expected::message.size());

// The value at fraction p (0 to 1) of the sorted values, nearest rank.
double percentile(std::vector<double> values, double p);
double mean(const std::vector<double>& values);
double largest(const std::vector<double>& values);

// The value with `decimals` digits after the point.
std::string fixed(double value, int decimals);

} // namespace bench
