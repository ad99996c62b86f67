// The judge of the rhythm: the schedule of a correct run, how far a run
// may stray from it on each platform (the allowances), and the checks of
// what was seen against it: each character's arrival, the end, the whole
// course of a run whose output is unseen, and the key that ended it.
#pragma once

#include "expected_message.hpp"

#include <harness/run.hpp>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace support {

using expected::message;
using harness::ms;

// The schedule of a correct run: character k (counted from 0) is written k
// pauses after the first, and the program ends one pause after the last,
// as many pauses after the first as the message has characters. Seen from
// outside, a character can only arrive later than it was written (the
// observer's lag), never sooner.
//
// Below, the schedule counts from the start: the program cannot write its
// k-th character sooner than k pauses after it was started, so this bound is
// exact and fails any missing, shortened or merged pause. Above, it counts
// from when typing began: the latest moment at which, by what was seen, the
// first character can have been written (k pauses before the sighting of
// character k, the earliest of these). A correct program shows its k-th
// character no later than k pauses after that, plus its sleeps' overshoot
// and the observer's lag, however late any one character was seen. How long
// it took to start is judged once, on when typing began: a pause before the
// first character shows there, as a start-up a pause too long.
inline constexpr auto pause_ms = static_cast<double>(expected::pause.count());
constexpr double scheduled_ms(std::size_t k) // k pauses
{
    return static_cast<double>(k) * pause_ms;
}
inline const double schedule_end_ms = scheduled_ms(message.size());

// Under Wine, when typing began is judged by this many of the first
// characters seen: enough that one of them is seen with little lag.
inline constexpr std::size_t first_characters_seen = 10;

// What a busy machine (one core shared with busy loops) was measured to do
// to a correct native run, whatever the pause, which the allowances below
// must admit where a share of a pause would not: the program took up to
// 157 ms to start, and a character was seen up to 150 ms late.
inline constexpr double busy_native_startup_ms = 160;
inline constexpr double busy_native_lag_ms = 150;

// How far a correct run may stray from the schedule.
struct Allowance {
    // Where the bound below counts from.
    enum class Anchor {
        start, // just before the program was started: exact
        // When typing began by the first characters seen: the soonest of
        // them against the schedule, the one seen with the least lag (and
        // the least drift, this early), less lag_ms. A slow start of the
        // observer or the console delays one sighting there, not all.
        first_characters,
    };
    Anchor early_anchor = Anchor::start;
    // How late one sighting may be: half a pause, as an interval shorter
    // than that is a merged pause. The end, too, is judged against when
    // typing began: it cannot come sooner than a pause for every character
    // after it, less this lag. A pause before the first character with
    // none after the last one makes the end a pause too soon.
    double lag_ms = pause_ms / 2;
    // From the start to when typing began: the program's start-up. Just
    // under one pause, so that a pause before the first character fails it,
    // but never less than a busy machine's start-up: where that is longer
    // than a pause, only the trace of the pauses sees one before the first.
    double startup_ms = std::max(pause_ms * 39 / 40, busy_native_startup_ms);
    // How much later than the bound above a character, and every one after
    // it, or the end may be seen: less than the pause by which an added
    // pause puts the rest behind, by an eighth of one, but never less than
    // a busy machine's lag: where that is longer than a pause, only the
    // trace of the pauses sees an added one.
    double late_ms = std::max(pause_ms * 7 / 8, busy_native_lag_ms);
    // And more for every pause before it, where each pause comes out
    // measurably long on its own: well under 5 % of a pause.
    double late_per_pause_ms = 0;
    // Only as much as the run's median pause is longer than a pause: a
    // single added pause leaves the median as it was, and still shows. Not
    // where some pauses come out much longer than most (under Wine, which
    // holds the program up now and then): there it is allowed in full.
    bool per_pause_as_median = true;
    // Beyond the lateness: from the end of the wait to the end of the
    // program, which is seen once, and may be seen late like any sighting.
    double exit_ms = 100;
    // From the deciding key to the end of the program.
    double reply_ms = 1000;
};

// Natively each pause may come out as long as the run's median one, up to
// 1 ms: what a busy machine adds. A sanitizer build's runtime takes longer
// to start, up to half a second, and to end; its suite leaves a pause before
// the first character to the trace of the pauses.
inline constexpr Allowance native_build{.late_per_pause_ms = 1};
inline constexpr Allowance sanitized_build{
    .startup_ms = 500, .late_per_pause_ms = 1, .exit_ms = 300};
#if defined(GREETING_SANITIZED)
inline constexpr Allowance native = sanitized_build;
#else
inline constexpr Allowance native = native_build;
#endif

// Wine takes seconds of its own to start, varying by as much, so the bound
// below counts from the first characters seen instead of the start. Above,
// Wine's sleep runs long and its one wineserver, busy with every Wine
// program of the suite, now and then holds the program up: 2 ms a pause is
// allowed in full, which pauses 5 % long break where 5 % of a pause is well
// over it, and 350 ms for the odd hold-up. What this cannot tell is left to
// Wine's trace of the calls, which checks every pause exactly. Ending takes
// Wine seconds on a busy machine: the keys of a case stand further apart.
inline constexpr Allowance under_wine{.early_anchor = Allowance::Anchor::first_characters,
                                      .startup_ms = 10'000,
                                      .late_ms = 350,
                                      .late_per_pause_ms = 2,
                                      .per_pause_as_median = false,
                                      .exit_ms = 3000,
                                      .reply_ms = 4000};

// On a Windows console each character also goes through the console, which
// draws it, taking a few milliseconds more a character on a busy machine
// (the time spent writing is rightly not taken off the pause): 8 ms a
// pause. Pauses 5 % long break it only where 5 % of a pause is more than
// that, as the judge's table shows for the program's pause; at a shorter
// pause they are the traces' to catch.
// The rest is left to the traces.
inline constexpr Allowance on_wine_console = [] {
    Allowance allowance = under_wine;
    allowance.late_per_pause_ms = 8;
    return allowance;
}();

// In a console window the same, but the program must be gone, and so its
// window, within a second of the Enter that ends it. Before its first
// character a wineserver of its own starts, with its services and a desktop.
inline constexpr Allowance in_console_window = [] {
    Allowance allowance = on_wine_console;
    allowance.startup_ms = 30'000;
    allowance.reply_ms = 1000;
    return allowance;
}();

// The arm64 build runs here under qemu's user-mode emulator, whose start-up
// is too near a pause to tell one before the first character from it: the
// trace of the pauses does.
inline constexpr Allowance under_qemu{.startup_ms = 1000, .late_per_pause_ms = 1};

// Exit status 0 and not a word of the program's on standard error.
void expect_clean_exit(const harness::Outcome& outcome, const std::string& program_errors);
inline void expect_clean_exit(const harness::Outcome& outcome)
{
    expect_clean_exit(outcome, outcome.errors);
}

// Which key of a run ends it: its index in Run::keys (or Run::actions), or
// after_typing when the program ends by itself once the message is out.
inline constexpr int after_typing = -1;

// The program was still running when key `ended_by` was sent (keys are sent
// only while it runs), and ended soon after it, but not so soon after the
// key before that it could have been that key's answer. The keys of a case
// are more than an answer's allowance (reply_ms) apart.
void expect_ended_by_key(const harness::Outcome& outcome, int ended_by, const Allowance& allowance);

// When each character of the message was seen, from a run's start; and when
// the program ended, where it ended by itself once its input was at its end.
struct Sightings {
    harness::Clock::time_point started;
    std::vector<harness::Clock::time_point> characters;
    std::optional<harness::Clock::time_point> ended;
};

// What the judge finds of a run: each bound it broke, as a person reads
// it (none: on the schedule), and the figures of how close it came.
struct Verdict {
    std::vector<std::string> broken;
    std::string figures;
};

// The sightings against the schedule and the allowance: each character,
// and the end where it is judged.
Verdict judge(const Sightings& seen, const Allowance& allowance);

// The characters of text() arrived on the schedule, and the program, its
// input being at its end, ended on it too: each broken bound a failure of
// the test, the figures printed.
void expect_on_schedule(const harness::Outcome& outcome, const Allowance& allowance);
void expect_on_schedule(const Sightings& seen, const Allowance& allowance);

// With its output unseen: the program took every pause and ended on the
// schedule, counted from its start.
void expect_whole_course(const harness::Outcome& outcome, const Allowance& allowance);

} // namespace support
