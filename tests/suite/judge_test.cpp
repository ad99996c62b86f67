// The judge of the rhythm on its own: its verdicts on timelines made up
// here, in milliseconds and without a program, for each platform's
// allowance. Correct runs as slow as the worst measured pass; each kind of
// wrong program is caught on the platforms where the README's rule for it,
// about the allowances against a pause, says, which leaves what a bound
// cannot see to the traces of the calls.
#include "costs.hpp"
#include "rhythm_judge.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <iostream>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace support;
using harness::Clock;
using testing::ContainerEq;
using testing::IsEmpty;

// How a platform's correct runs look, idle and at the worst measured (on one
// core shared with busy loops): how long until the first character is
// written, how much longer than a pause each pause comes out, how late a
// sighting may be held up on its own, and whether the end is judged (its
// input at its end). Each is a fact of the platform, whatever the pause.
struct Pace {
    double startup_ms;
    double overshoot_ms; // of each pause: its sleep's, and a console's drawing
    double held_ms;      // one sighting, in the middle of the message
    [[nodiscard]] double each_pause_ms() const { return pause_ms + overshoot_ms; }
};

struct Platform {
    const char* name;
    Allowance allowance;
    Pace idle;
    Pace worst;
    bool end_judged;
};

// clang-format off
const std::vector<Platform> platforms = {
    {.name = "native", .allowance = native_build,
     .idle = {.startup_ms = 5, .overshoot_ms = 0.2, .held_ms = 0},
     .worst = {.startup_ms = 157, .overshoot_ms = 0.4, .held_ms = 150}, .end_judged = true},
    {.name = "sanitizer", .allowance = sanitized_build,
     .idle = {.startup_ms = 60, .overshoot_ms = 0.2, .held_ms = 0},
     .worst = {.startup_ms = 480, .overshoot_ms = 0.4, .held_ms = 150}, .end_judged = true},
    {.name = "qemu", .allowance = under_qemu,
     .idle = {.startup_ms = 50, .overshoot_ms = 0.3, .held_ms = 0},
     .worst = {.startup_ms = 190, .overshoot_ms = 0.5, .held_ms = 120}, .end_judged = true},
    {.name = "Wine, pipe", .allowance = under_wine,
     .idle = {.startup_ms = 1500, .overshoot_ms = 0.8, .held_ms = 0},
     .worst = {.startup_ms = 3000, .overshoot_ms = 1.5, .held_ms = 150}, .end_judged = true},
    {.name = "Wine console", .allowance = on_wine_console,
     .idle = {.startup_ms = 1400, .overshoot_ms = 2.2, .held_ms = 0},
     .worst = {.startup_ms = 4700, .overshoot_ms = 6, .held_ms = 300}, .end_judged = false},
    {.name = "console window", .allowance = in_console_window,
     .idle = {.startup_ms = 4000, .overshoot_ms = 2, .held_ms = 0},
     .worst = {.startup_ms = 12'000, .overshoot_ms = 6, .held_ms = 300}, .end_judged = false},
};
// clang-format on

// What a program does wrong, if anything: with its pace, a timeline.
struct Fault {
    const char* name;
    std::optional<std::size_t> skips_after = std::nullopt;   // no pause after this character
    std::optional<std::size_t> doubles_after = std::nullopt; // two pauses after this one
    bool pauses_first = false;                               // a pause before the first character
    bool no_last_pause = false;                              // none after the last
    double stretch = 1;                                      // each pause this much longer
};

// Where in the message the faults fall.
const std::size_t last = message.size() - 1;
const std::size_t middle = last / 2; // the middle one of the pauses between characters
const std::size_t a_third_in = message.size() / 3;

// In these timelines the program ends this long after its last pause.
constexpr double exit_ms = 1;

Sightings timeline(const Pace& pace, const Fault& fault, bool end_judged)
{
    const auto at = [](double ms) {
        return Clock::time_point{}
               + std::chrono::duration_cast<Clock::duration>(
                   std::chrono::duration<double, std::milli>(ms));
    };
    Sightings seen{at(0), {}, std::nullopt};
    double written = pace.startup_ms + (fault.pauses_first ? pace.each_pause_ms() : 0);
    for (std::size_t k = 0; k < message.size(); ++k) {
        const bool held = pace.held_ms > 0 && k == message.size() / 2;
        seen.characters.push_back(at(written + (held ? pace.held_ms : 0)));
        double pause = pace.each_pause_ms() * fault.stretch;
        if (fault.skips_after == k || (k == last && fault.no_last_pause))
            pause = 0;
        if (fault.doubles_after == k)
            pause *= 2;
        written += pause;
    }
    if (end_judged)
        seen.ended = at(written + exit_ms);
    return seen;
}

GREETING_COST("Judge.*", quick);
TEST(Judge, PassesCorrectRunsAsSlowAsTheWorstMeasured)
{
    for (const Platform& platform : platforms)
        for (const Pace& pace : {platform.idle, platform.worst}) {
            const std::vector<std::string> broken =
                judge(timeline(pace, Fault{.name = "none"}, platform.end_judged),
                      platform.allowance)
                    .broken;
            EXPECT_THAT(broken, IsEmpty())
                << platform.name << ", starting after " << pace.startup_ms << " ms, pauses of "
                << pace.each_pause_ms() << " ms";
        }
}

// ---- What each platform's bounds catch --------------------------------------
//
// Whether a platform's bounds catch a wrong program depends on the pause:
// each kind of fault puts the program off its schedule by about a pause,
// while some allowances are measured facts of a platform that a short pause
// does not outgrow. Each rule below says where a fault is caught, as
// tests/README.md states it ("What the bounds catch"), from the platform's
// allowance, its idle pace and the pause; what a platform's bounds let
// through is its traces' to catch.

// A skipped (or merged) pause puts the next character a pause early, less
// what the pauses ran over until then. Where the bound below counts from
// the start, it allows nothing, but the start-up counts against the pause
// too. Under Wine it counts from when typing began by the first characters
// seen, less the lag, half a pause: a skip among those characters moves
// when typing began instead, and a later one is caught until the pauses'
// overshoot (a console's drift) has used up the other half.
bool skip_caught(const Platform& platform, const Fault& fault)
{
    const std::size_t k = *fault.skips_after;
    const double early_ms = pause_ms - static_cast<double>(k) * platform.idle.overshoot_ms;
    if (platform.allowance.early_anchor == Allowance::Anchor::start)
        return early_ms > platform.idle.startup_ms;
    return k + 1 >= first_characters_seen && early_ms > platform.allowance.lag_ms;
}

// A pause before the first character makes typing begin a pause later than
// it would: caught where the start-up allowed is no longer than that. It is
// just under a pause natively, unless a busy machine's start-up is longer.
bool late_start_caught(const Platform& platform, const Fault& /*fault*/)
{
    return platform.idle.startup_ms + platform.idle.each_pause_ms()
           >= platform.allowance.startup_ms;
}

// An added pause puts every later character a pause behind: caught where
// the lateness allowed is less than a pause as it comes out. Where each
// pause is allowed its own in full (under Wine), the lateness allowed grows
// with every pause before it by more than that pause ran over.
bool added_pause_caught(const Platform& platform, const Fault& fault)
{
    const Allowance& allowed = platform.allowance;
    const auto pauses_before = static_cast<double>(*fault.doubles_after + 1);
    const double grown_ms =
        allowed.per_pause_as_median
            ? 0
            : pauses_before * (allowed.late_per_pause_ms - platform.idle.overshoot_ms);
    return platform.idle.each_pause_ms() > allowed.late_ms + grown_ms;
}

// Pauses 5 % long put each character further behind by what that adds to
// a pause, less the allowance for each pause: caught where, over the
// message, that comes to more than the lateness allowed.
bool long_pauses_caught(const Platform& platform, const Fault& fault)
{
    const double behind_ms = fault.stretch * platform.idle.each_pause_ms() - pause_ms
                             - platform.allowance.late_per_pause_ms;
    return behind_ms * static_cast<double>(last) > platform.allowance.late_ms;
}

// No pause after the last character ends the program a pause early, less
// what the pauses ran over: caught where the end is judged and that is more
// than the lag, or where the bound below counts from the start, than the
// start-up.
bool early_end_caught(const Platform& platform, const Fault& /*fault*/)
{
    const double early_ms =
        pause_ms - static_cast<double>(last) * platform.idle.overshoot_ms - exit_ms;
    const bool from_start = platform.allowance.early_anchor == Allowance::Anchor::start;
    return platform.end_judged
           && (early_ms > platform.allowance.lag_ms
               || (from_start && early_ms > platform.idle.startup_ms));
}

// The platforms, by their names, whose bounds catch a wrong program.
using Platforms = std::set<std::string>;

// A wrong program, the rule by which a platform's bounds catch it, and the
// platforms whose bounds tests/README.md lists as catching it at the
// program's pause and message ("With the program's pause of ... ms and its
// message, that comes to"), written out again here.
struct Wrong {
    Fault fault;
    bool (*caught)(const Platform&, const Fault&);
    Platforms listed;
};

Platforms caught_on(const Wrong& wrong)
{
    Platforms caught;
    for (const Platform& platform : platforms)
        if (wrong.caught(platform, wrong.fault))
            caught.insert(platform.name);
    return caught;
}

// A failing case is named by its name, not its bytes.
void PrintTo(const Wrong& tested, std::ostream* out)
{
    *out << tested.fault.name;
}

// The platforms whose bounds catch `wrong` at the program's pause, and
// each platform's verdict.
struct Verdicts {
    Platforms caught;
    std::string said;
};

Verdicts verdicts_on(const Wrong& wrong)
{
    Verdicts verdicts;
    for (const Platform& platform : platforms) {
        const auto said =
            judge(timeline(platform.idle, wrong.fault, platform.end_judged), platform.allowance)
                .broken;
        verdicts.said += std::string("\n") + platform.name + ": "
                         + (said.empty() ? "let it through" : said.front());
        if (!said.empty())
            verdicts.caught.insert(platform.name);
    }
    return verdicts;
}

// The names, apart by semicolons ("Wine, pipe" holds a comma), or "none".
std::string listed_as_text(const Platforms& names)
{
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : "; ") + name;
    return text.empty() ? "none" : text;
}

class Judge : public testing::TestWithParam<Wrong> {};

TEST_P(Judge, CatchesWhatTheReadmeSays)
{
    const Wrong& wrong = GetParam();
    const Platforms expected = caught_on(wrong);
    const Verdicts verdicts = verdicts_on(wrong);
    EXPECT_THAT(verdicts.caught, ContainerEq(expected))
        << "with a pause of " << pause_ms << " ms, the verdicts:" << verdicts.said;
    Platforms let_through;
    for (const Platform& platform : platforms)
        if (!expected.contains(platform.name))
            let_through.insert(platform.name);
    std::cout << "with a pause of " << pause_ms << " ms, "
              << (let_through.empty()
                      ? "caught on every platform"
                      : "the traces alone catch it on " + listed_as_text(let_through))
              << "\n";
}

// The rules above follow the allowances wherever they go; the list in
// tests/README.md says where they stand at the program's pause. A loosened
// allowance (a start-up of two pauses, say) changes what the rules say, and
// fails here.
TEST_P(Judge, CatchesWhatTheReadmeListsAtTheProgramsPause)
{
    const Wrong& wrong = GetParam();
    const Verdicts verdicts = verdicts_on(wrong);
    EXPECT_THAT(verdicts.caught, ContainerEq(wrong.listed))
        << "this table, tests/README.md's list (\"With the program's pause of ... ms and its "
           "message, that comes to\") written out again, has "
        << wrong.fault.name << " caught on: " << listed_as_text(wrong.listed)
        << "; with a pause of " << pause_ms << " ms and a message of " << message.size()
        << " characters the bounds catch it on: " << listed_as_text(verdicts.caught)
        << ". Mend that list and this table together, or the allowance that moved. The verdicts:"
        << verdicts.said;
}

std::string wrong_name(const testing::TestParamInfo<Wrong>& tested)
{
    return tested.param.fault.name;
}

// The platforms of tests/README.md's list: outside Wine is the native
// build, the sanitizer build and qemu.
const Platforms everywhere = {"native",     "sanitizer",    "qemu",
                              "Wine, pipe", "Wine console", "console window"};
const Platforms all_but_the_consoles = {"native", "sanitizer", "qemu", "Wine, pipe"};
const Platforms outside_wine = {"native", "sanitizer", "qemu"};
const Platforms native_only = {"native"};

GREETING_COST("Wrong/Judge.*", quick);
// clang-format off
INSTANTIATE_TEST_SUITE_P(Wrong, Judge,
    testing::Values(
        Wrong{.fault = {.name = "SkipsTheFirstPause", .skips_after = 0},
              .caught = skip_caught, .listed = outside_wine},
        Wrong{.fault = {.name = "SkipsTheFourthPause", .skips_after = 3},
              .caught = skip_caught, .listed = outside_wine},
        Wrong{.fault = {.name = "SkipsAMiddlePause", .skips_after = middle},
              .caught = skip_caught, .listed = all_but_the_consoles},
        Wrong{.fault = {.name = "SkipsThePauseBeforeTheLast", .skips_after = last - 1},
              .caught = skip_caught, .listed = all_but_the_consoles},
        Wrong{.fault = {.name = "MergesTwoCharacters", .skips_after = a_third_in},
              .caught = skip_caught, .listed = everywhere},
        Wrong{.fault = {.name = "PausesBeforeTheFirst", .pauses_first = true},
              .caught = late_start_caught, .listed = native_only},
        Wrong{.fault = {.name = "AddsAPauseEarly", .doubles_after = 5},
              .caught = added_pause_caught, .listed = outside_wine},
        Wrong{.fault = {.name = "AddsAPauseLate", .doubles_after = last - 5},
              .caught = added_pause_caught, .listed = outside_wine},
        Wrong{.fault = {.name = "PausesFivePercentLong", .stretch = 1.05},
              .caught = long_pauses_caught, .listed = everywhere},
        Wrong{.fault = {.name = "EndsAPauseEarly", .no_last_pause = true},
              .caught = early_end_caught, .listed = outside_wine}),
    wrong_name);
// clang-format on

// ---- A run whose key was never typed ---------------------------------------

// Its failure names the text the key waited for, which the output never
// showed: the run knew it (Outcome::waited_for).
harness::Outcome waiting_for_ready()
{
    harness::Outcome outcome;
    outcome.exit_status = 0;
    outcome.keys_sent = {Clock::now()};
    outcome.waited_for = "ready";
    return outcome;
}

GREETING_COST("KeyNeverTyped.*", quick);
TEST(KeyNeverTyped, NamesTheTextItWaitedFor)
{
    const std::string named = "key 1 waited for \"ready\", which the output never showed";
    harness::Outcome outcome = waiting_for_ready();
    outcome.timed_out = true;
    EXPECT_NONFATAL_FAILURE(expect_clean_exit(outcome, ""),
                            "still running at the deadline; " + named);
    outcome = waiting_for_ready();
    outcome.signal = SIGKILL;
    EXPECT_NONFATAL_FAILURE(expect_clean_exit(outcome, ""), "ended by a signal; " + named);
    static const harness::Outcome ended = waiting_for_ready();
    EXPECT_FATAL_FAILURE(expect_ended_by_key(ended, 1, native_build),
                         "ended before key 1 was sent; key 1 waited for \"ready\"");
}

} // namespace
