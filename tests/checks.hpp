// What every end-to-end test expects of a run of the program, natively or
// under Wine.
#pragma once

#include "expected_message.hpp"
#include "harness.hpp"
#include "paths.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace checks {

using harness::ms;

using expected::message;

// The schedule of a correct run: character k (counted from 0) is written k
// pauses of 200 ms after the first, and the program ends 126 pauses after the
// first, one after every character. Seen from outside, a character can only
// arrive later than it was written (the observer's lag), never sooner.
//
// Below, the schedule counts from the start: the program cannot write its
// k-th character sooner than k pauses after it was started, so this bound is
// exact and fails any missing, shortened or merged pause. Above, it counts
// from when typing began: the latest moment at which, by what was seen, the
// first character can have been written (k pauses before the sighting of
// character k, the earliest of these). A correct program shows its k-th
// character no later than k pauses after that, plus its sleeps' overshoot
// and the observer's lag, however late any one character was seen. How long
// it took to start is judged once, on when typing began.
inline constexpr double pause_ms = 200;
constexpr double scheduled_ms(std::size_t k) // k pauses
{
    return static_cast<double>(k) * pause_ms;
}
inline const double schedule_end_ms = scheduled_ms(message.size());

// How far a correct run may stray from the schedule.
struct Allowance {
    // Where the bound below counts from.
    enum class Anchor {
        start,           // just before the program was started: exact
        first_character, // when its first character was seen: less lag_ms
    };
    Anchor early_anchor;
    // How late one sighting may be. The end, too, is judged against when
    // typing began: it cannot come sooner than 126 pauses after it, less the
    // lag with which the last character was seen. A pause before the first
    // character with none after the last one makes the end 200 ms too soon.
    double lag_ms;
    // From the start to when typing began: the program's start-up.
    double first_character_ms;
    // How much later than the bound above a character, or the end, may be
    // seen. An added pause puts every later character 200 ms behind, a
    // 210 ms pause the last one 1250 ms.
    double late_ms;
    // Beyond the lateness: from the end of the wait to the end of the program
    // (only a program's run-time has a noticeable exit of its own).
    double exit_ms;
    // From the deciding key to the end of the program.
    double reply_ms;
};

inline constexpr Allowance native{Allowance::Anchor::start, 100, 500, 150, 0, 1000};

// Wine takes seconds of its own before the program's first instruction, so
// the start would leave the bound below unchecked. It counts from the first
// character seen instead, which arrived at most one sighting's lag after it
// was written: every later character is written k pauses after that write,
// and may be seen up to that lag sooner than k pauses after the first was
// seen. Above, Wine's own sleep runs up to about a millisecond long (0.6 to
// 0.9 ms measured, against 0.2 ms natively), some 110 ms over the message.
inline constexpr Allowance under_wine{
    Allowance::Anchor::first_character, 100, 10'000, 250, 3000, 3000};

// The arm64 build runs here under qemu's user-mode emulator, which takes a
// moment to start (50 ms idle, up to 180 ms measured on one busy core); once
// it has, its pauses are the host's own.
inline constexpr Allowance under_qemu{Allowance::Anchor::start, 100, 1000, 150, 0, 1000};

// The text as a text-mode stream on Windows writes it: CR LF line breaks.
std::string crlf(const std::string& text);

// The Windows build and Wine, where this machine has them; empty where not.
inline const std::string windows_exe = paths::windows_exe;
inline const std::string wine = paths::wine;
inline constexpr const char* no_windows_exe =
    "Windows checks not run: the MinGW-w64 cross compiler "
    "(Debian package g++-mingw-w64-x86-64-posix) was not found";
inline constexpr const char* no_wine =
    "Windows checks not run: wine (Debian packages wine, wine64) was not found";

// The arm64 build and its emulator, where this machine has them; empty where not.
inline const std::string arm64_greeting = paths::arm64_greeting;
inline const std::string qemu = paths::qemu_aarch64;
inline constexpr const char* no_arm64 =
    "arm64 checks not run: the cross compiler (Debian package g++-aarch64-linux-gnu) was not "
    "found";
inline constexpr const char* no_qemu =
    "arm64 checks not run: qemu-aarch64 (Debian package qemu-user) was not found";

// The command that runs an arm64 program here, with the cross compiler's
// copies of the libraries it needs.
std::vector<std::string> under_qemu_command(const std::string& program);

// A run of a Windows program under Wine, in the build tree's own prefix,
// with Wine's own error messages kept on standard error.
harness::Run under_wine_run(const std::string& exe);

// Wine's own messages among what a run wrote to standard error, and the
// rest: what the program itself wrote there.
struct WineErrors {
    std::string wine;
    std::string program;
};
WineErrors split_wine_errors(const std::string& errors);
// Wine's messages, to go with every failure of a run under Wine.
std::string wine_said(const WineErrors& errors);

// What a tool printed on standard output, run in `directory` (empty: ours);
// the test fails if the tool did.
std::string printed(const std::vector<std::string>& command, const std::string& directory = "");

// Each case's CTest name.
template <typename Case> std::string case_name(const testing::TestParamInfo<Case>& tested)
{
    return tested.param.name;
}

// Exit status 0 and not a word of the program's on standard error.
void expect_clean_exit(const harness::Outcome& outcome, const std::string& program_errors);
inline void expect_clean_exit(const harness::Outcome& outcome)
{
    expect_clean_exit(outcome, outcome.errors);
}

// Which key of a run ends it: its index in Run::keys, or after_typing when
// the program ends by itself once the message is out.
inline constexpr int after_typing = -1;

// The program was still running when key `ended_by` was sent, and ended soon
// after it.
void expect_ended_by_key(const harness::Outcome& outcome, int ended_by, Allowance allowance);

// The characters of text() arrived on the schedule, and the program, its
// input being at its end, ended on it too.
void expect_on_schedule(const harness::Outcome& outcome, Allowance allowance);

// With its output unseen: the program took every pause and ended on the
// schedule, counted from its start.
void expect_whole_course(const harness::Outcome& outcome, Allowance allowance);

} // namespace checks
