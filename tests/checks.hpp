// What every end-to-end test expects of a run of the program, natively, under
// qemu or under Wine, and the means of saying why a test cannot run here.
#pragma once

#include "expected_message.hpp"
#include "folders.hpp"
#include "harness.hpp"
#include "paths.hpp"
#include "screen.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace checks {

using harness::ms;

using expected::message;

// Why a test cannot run here: the first of `needed` that this machine lacks,
// with the Debian package that brings it; empty when it has them all.
std::string missing(std::initializer_list<Tool> needed);

// Skips the test, saying why, unless this machine has all of the tools.
#define SKIP_WITHOUT(...)                                                                          \
    if (const std::string why_not_run = checks::missing({__VA_ARGS__}); !why_not_run.empty())      \
    GTEST_SKIP() << why_not_run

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
// it took to start is judged once, on when typing began: a pause before the
// first character shows there, as a start-up 200 ms too long.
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
        start, // just before the program was started: exact
        // When typing began by the first characters seen: the soonest of
        // them against the schedule, the one seen with the least lag (and
        // the least drift, this early), less lag_ms. A slow start of the
        // observer or the console delays one sighting there, not all.
        first_characters,
    };
    Anchor early_anchor = Anchor::start;
    // How late one sighting may be. The end, too, is judged against when
    // typing began: it cannot come sooner than 126 pauses after it, less this
    // lag. A pause before the first character with none after the last one
    // makes the end 200 ms too soon.
    double lag_ms = 100;
    // From the start to when typing began: the program's start-up. Just
    // under one pause, so that a pause before the first character fails it.
    double startup_ms = 195;
    // How much later than the bound above a character, and every one after
    // it, or the end may be seen: the observer's lag on a busy machine, and
    // less than the 200 ms by which an added pause puts the rest behind.
    double late_ms = 175;
    // And more for every pause before it, where each pause comes out
    // measurably long on its own: well under the 10 ms of a 210 ms pause.
    double late_per_pause_ms = 0;
    // Only as much as the run's median pause is longer than 200 ms: a single
    // added pause leaves the median as it was, and still shows. Not where
    // some pauses come out much longer than most (under Wine, which holds
    // the program up now and then): there it is allowed in full.
    bool per_pause_as_median = true;
    // Beyond the lateness: from the end of the wait to the end of the
    // program, which is seen once, and may be seen late like any sighting.
    double exit_ms = 100;
    // From the deciding key to the end of the program.
    double reply_ms = 1000;
};

// Natively each pause may come out as long as the run's median one, up to
// 1 ms: what a busy machine adds. A sanitizer build's runtime takes longer
// to start than a pause, and to end; its suite leaves a pause before the
// first character to the trace of the pauses.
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
// program of the suite, now and then holds the program up for longer than a
// pause: 2 ms a pause is allowed in full, which a 210 ms pause still breaks,
// and 350 ms for the odd hold-up. What this cannot tell is left to Wine's
// trace of the calls, which checks every pause exactly. Ending takes Wine
// seconds on a busy machine: the keys of a case stand further apart.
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
// pause, which a 210 ms pause still breaks. The rest is left to the traces.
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

// The text as a text-mode stream on Windows writes it: CR LF line breaks.
std::string crlf(const std::string& text);

// The command that runs an arm64 program here, with the cross compiler's
// copies of the libraries it needs.
std::vector<std::string> under_qemu_command(const std::string& program);

// How every Windows program of the tests runs under Wine in `prefix`: Wine's
// own error messages kept on standard error, its notes about unfinished
// parts left out, and no desktop entries written into the home folder.
std::vector<std::string> wine_environment(const std::string& prefix);

// A run of a Windows program under Wine in the build tree's own prefix.
harness::Run under_wine_run(const std::string& exe);

// Now and then Wine fails to start at all, before the program's first
// instruction: its loader could not reserve the address of Windows' shared
// user data, which the system's address space randomisation had taken
// ("failed to map the shared user data"). That is Wine's, not the
// program's, and such a run is made once more.
bool wine_did_not_start(const harness::Outcome& outcome);
template <typename Attempt> harness::Outcome made_again_if_wine_did_not_start(Attempt attempt)
{
    harness::Outcome outcome = attempt();
    if (wine_did_not_start(outcome)) {
        std::cout << "Wine did not start (" << outcome.errors << "); once more\n";
        outcome = attempt();
    }
    return outcome;
}

// Wine's own messages among what a run wrote to standard error, and the
// rest: what the program itself wrote there.
struct WineErrors {
    std::string wine;
    std::string program;
};
WineErrors split_wine_errors(const std::string& errors);
// Wine's messages, to go with every failure of a run under Wine.
std::string wine_said(const WineErrors& errors);

// A folder of one test's own in the system's temporary folder (or `in`),
// named after `name`, removed with all it holds when this goes, or by the
// test's guard if the test is stopped first. Throws std::system_error when
// it cannot be made.
class Scratch {
public:
    explicit Scratch(const std::string& name,
                     const std::filesystem::path& in = std::filesystem::temp_directory_path());
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch();

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    harness::FolderId id_; // removed only while it is still this folder
};

// What a tool printed on standard output, run in `directory` (empty: ours)
// with `environment` (NAME=value) added to ours;
// the test fails if the tool did.
std::string printed(const std::vector<std::string>& command, const std::string& directory = "",
                    const std::vector<std::string>& environment = {});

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

// The characters of text() arrived on the schedule, and the program, its
// input being at its end, ended on it too.
void expect_on_schedule(const harness::Outcome& outcome, const Allowance& allowance);
void expect_on_schedule(const Sightings& seen, const Allowance& allowance);

// The message typed onto a screen, frame after frame from `started`: each
// character on the schedule, counting as seen once it and all before it
// stand in place from the top left corner with the cursor past it (which is
// all that shows a blank or a line break); and once it is all out, the
// screen holding the message alone, the cursor after "thanks".
void expect_typed_on_screen(const std::vector<harness::Frame>& frames,
                            harness::Clock::time_point started, const Allowance& allowance);

// The screen as a console lays out `text` from its top left corner, a line
// break going to the next row and a long line wrapping.
harness::Frame laid_out(const std::string& text);

// The screen `seen` shows what `expected` does, and its cursor is there too.
void expect_screen(const harness::Frame& seen, const harness::Frame& expected,
                   const std::string& when);

// The last frame before `moment`, or the first one.
const harness::Frame& frame_at(const std::vector<harness::Frame>& frames,
                               harness::Clock::time_point moment);

// What a terminal in its default settings echoes of keys typed on it: a
// line break as CR LF, any other control character as ^ and its letter,
// except the end-of-input key (^D), which it does not show.
std::string terminal_echo(const std::string& keys);

// From its start to its end, the terminal of a run showed the program's
// message (up to the key that interrupted it, if one did), with the echo of
// each key typed, `echoes[k]` for key k, where the terminal put it: just
// after what the program had written when the key was sent. Nothing else:
// in the bytes, and on `screen` too where it drew them.
void expect_terminal_shows(const harness::Outcome& outcome, const std::vector<std::string>& echoes,
                           const harness::Screen* screen);

// With its output unseen: the program took every pause and ended on the
// schedule, counted from its start.
void expect_whole_course(const harness::Outcome& outcome, const Allowance& allowance);

} // namespace checks
