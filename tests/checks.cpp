#include "checks.hpp"

#include <algorithm>
#include <iostream>
#include <vector>

namespace checks {

std::string crlf(const std::string& text)
{
    std::string converted;
    for (char c : text)
        converted += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return converted;
}

harness::Run under_wine_run(const std::string& exe)
{
    harness::Run run;
    run.command = {wine, exe};
    run.environment = {"WINEPREFIX=" GREETING_WINE_PREFIX, "WINEDEBUG=-all"};
    return run;
}

void expect_ended_by_key(const harness::Outcome& outcome, int ended_by, Allowance allowance)
{
    ASSERT_GT(outcome.keys_sent.size(), static_cast<std::size_t>(ended_by))
        << "ended before key " << ended_by << " was sent; output: " << outcome.text();
    const auto deciding_key = outcome.keys_sent[static_cast<std::size_t>(ended_by)];
    EXPECT_GT(outcome.ended, deciding_key) << "ended before key " << ended_by;
    EXPECT_LT(ms(deciding_key, outcome.ended), allowance.reply_ms)
        << "did not end on key " << ended_by;
}

void expect_clean_exit(const harness::Outcome& outcome)
{
    EXPECT_FALSE(outcome.timed_out) << "still running at the deadline";
    EXPECT_EQ(outcome.signal, 0) << "ended by a signal";
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.errors, "") << "standard error must stay unused";
}

void expect_rhythm(const harness::Outcome& outcome, Allowance allowance)
{
    const auto times = outcome.character_times();
    ASSERT_EQ(times.size(), message.size()) << "output: " << outcome.text();

    EXPECT_LT(ms(outcome.started, times.front()), allowance.first_character_ms);

    std::vector<double> intervals;
    for (std::size_t i = 1; i < times.size(); ++i)
        intervals.push_back(ms(times[i - 1], times[i]));
    const auto shortest = std::min_element(intervals.begin(), intervals.end());
    EXPECT_GE(*shortest, shortest_interval_ms)
        << "interval " << (shortest - intervals.begin()) << " is too short";
    std::vector<double> sorted = intervals;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    EXPECT_GE(median, median_low_ms);
    EXPECT_LE(median, median_high_ms);
    EXPECT_LE(std::count_if(intervals.begin(), intervals.end(),
                            [](double i) { return i >= long_interval_ms; }),
              long_intervals_allowed);

    const double last_to_end = ms(times.back(), outcome.ended);
    // The figures, for a look at how close a busy machine came to the bounds.
    std::cout << "first character after " << ms(outcome.started, times.front()) << " ms; intervals "
              << *shortest << " to " << sorted.back() << " ms, median " << median << " ms; ended "
              << last_to_end << " ms after the last\n";
    EXPECT_GE(last_to_end, shortest_interval_ms) << "no pause after the last character";
    EXPECT_LT(last_to_end, allowance.reply_ms + 200) << "did not end when input was at its end";
}

} // namespace checks
