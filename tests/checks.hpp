// What every end-to-end test expects of a run of the program, natively or
// under Wine.
#pragma once

#include "expected_message.hpp"
#include "harness.hpp"

#include <gtest/gtest.h>

#include <string>

namespace checks {

using harness::ms;

using expected::message;

// Bounds a correct program meets with room to spare on a busy machine, and
// that a missing, early, merged, halved or added pause does not.
inline constexpr double shortest_interval_ms = 150; // a 100 ms pause or a merged one is below
inline constexpr double median_low_ms = 190;
inline constexpr double median_high_ms = 230;
inline constexpr double long_interval_ms = 350;  // an added pause makes >= 400
inline constexpr int long_intervals_allowed = 2; // a rare hiccup of the machine
inline constexpr double typing_ms = 125 * 200.0; // the pauses between the first and last

// How long starting and ending may take: at once natively, while Wine has
// seconds of start-up of its own.
struct Allowance {
    double first_character_ms; // a pause before the first character makes >= 200
    double reply_ms;           // from the deciding key, or end of input, to the end
};
inline constexpr Allowance native{150, 1000};
inline constexpr Allowance under_wine{10'000, 3000};

// The text as a text-mode stream on Windows writes it: CR LF line breaks.
std::string crlf(const std::string& text);

// Each case's CTest name.
template <typename Case> std::string case_name(const testing::TestParamInfo<Case>& tested)
{
    return tested.param.name;
}

// Exit status 0 and not a word on standard error.
void expect_clean_exit(const harness::Outcome& outcome);

// The characters of text() came one per pause, the first at once, and the
// program ended one pause after the last, its input being at its end.
void expect_rhythm(const harness::Outcome& outcome, Allowance allowance);

} // namespace checks
