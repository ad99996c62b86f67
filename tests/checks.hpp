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

// The Windows build and Wine, where this machine has them; empty where not.
inline const std::string windows_exe = GREETING_WINDOWS_EXE;
inline const std::string wine = GREETING_WINE;
inline constexpr const char* no_windows_exe =
    "Windows checks not run: the MinGW-w64 cross compiler "
    "(Debian package g++-mingw-w64-x86-64-posix) was not found";
inline constexpr const char* no_wine =
    "Windows checks not run: wine (Debian packages wine, wine64) was not found";

// A run of a Windows program under Wine, in the build tree's own prefix.
harness::Run under_wine_run(const std::string& exe);

// Each case's CTest name.
template <typename Case> std::string case_name(const testing::TestParamInfo<Case>& tested)
{
    return tested.param.name;
}

// Exit status 0 and not a word on standard error.
void expect_clean_exit(const harness::Outcome& outcome);

// Which key of a run ends it: its index in Run::keys, or after_typing when
// the program ends by itself once the message is out.
inline constexpr int after_typing = -1;

// The program was still running when key `ended_by` was sent, and ended soon
// after it.
void expect_ended_by_key(const harness::Outcome& outcome, int ended_by, Allowance allowance);

// The characters of text() came one per pause, the first at once, and the
// program ended one pause after the last, its input being at its end.
void expect_rhythm(const harness::Outcome& outcome, Allowance allowance);

} // namespace checks
