// The judge of the rhythm on its own: its verdicts on timelines made up
// here, in milliseconds and without a program, for each platform's
// allowance. Correct runs as slow as the worst measured pass; each kind of
// wrong program gets the verdict that the README states for that platform,
// which leaves what a bound cannot see to the traces of the calls.
#include "costs.hpp"
#include "rhythm_judge.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstddef>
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
// written, how long each pause comes out, how late a sighting may be held up
// on its own, and whether the end is judged (its input at its end).
struct Pace {
    double startup_ms;
    double pause_ms;
    double held_ms; // one sighting, in the middle of the message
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
     .idle = {.startup_ms = 5, .pause_ms = 200.2, .held_ms = 0},
     .worst = {.startup_ms = 157, .pause_ms = 200.4, .held_ms = 150}, .end_judged = true},
    {.name = "sanitizer", .allowance = sanitized_build,
     .idle = {.startup_ms = 60, .pause_ms = 200.2, .held_ms = 0},
     .worst = {.startup_ms = 480, .pause_ms = 200.4, .held_ms = 150}, .end_judged = true},
    {.name = "qemu", .allowance = under_qemu,
     .idle = {.startup_ms = 50, .pause_ms = 200.3, .held_ms = 0},
     .worst = {.startup_ms = 190, .pause_ms = 200.5, .held_ms = 120}, .end_judged = true},
    {.name = "Wine, pipe", .allowance = under_wine,
     .idle = {.startup_ms = 1500, .pause_ms = 200.8, .held_ms = 0},
     .worst = {.startup_ms = 3000, .pause_ms = 201.5, .held_ms = 150}, .end_judged = true},
    {.name = "Wine console", .allowance = on_wine_console,
     .idle = {.startup_ms = 1400, .pause_ms = 202.2, .held_ms = 0},
     .worst = {.startup_ms = 4700, .pause_ms = 206, .held_ms = 300}, .end_judged = false},
    {.name = "console window", .allowance = in_console_window,
     .idle = {.startup_ms = 4000, .pause_ms = 202, .held_ms = 0},
     .worst = {.startup_ms = 12'000, .pause_ms = 206, .held_ms = 300}, .end_judged = false},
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

constexpr std::size_t last = 125;

Sightings timeline(const Pace& pace, const Fault& fault, bool end_judged)
{
    const auto at = [](double ms) {
        return Clock::time_point{}
               + std::chrono::duration_cast<Clock::duration>(
                   std::chrono::duration<double, std::milli>(ms));
    };
    Sightings seen{at(0), {}, std::nullopt};
    double written = pace.startup_ms + (fault.pauses_first ? pace.pause_ms : 0);
    for (std::size_t k = 0; k < message.size(); ++k) {
        const bool held = pace.held_ms > 0 && k == message.size() / 2;
        seen.characters.push_back(at(written + (held ? pace.held_ms : 0)));
        double pause = pace.pause_ms * fault.stretch;
        if (fault.skips_after == k || (k == last && fault.no_last_pause))
            pause = 0;
        if (fault.doubles_after == k)
            pause *= 2;
        written += pause;
    }
    if (end_judged)
        seen.ended = at(written + 1);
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
                << pace.pause_ms << " ms";
        }
}

// The platforms, by their names, whose bounds catch a wrong program.
using Platforms = std::set<std::string>;

// A wrong program and the platforms whose bounds catch it; what the others
// let through is the traces' to catch.
struct Wrong {
    Fault fault;
    Platforms caught_on;
};

// A failing case is named by its name, not its bytes.
void PrintTo(const Wrong& tested, std::ostream* out)
{
    *out << tested.fault.name;
}

class Judge : public testing::TestWithParam<Wrong> {};

TEST_P(Judge, CatchesWhatTheReadmeSays)
{
    const Wrong& wrong = GetParam();
    Platforms caught_on;
    std::string verdicts;
    for (const Platform& platform : platforms) {
        const auto said =
            judge(timeline(platform.idle, wrong.fault, platform.end_judged), platform.allowance)
                .broken;
        verdicts += std::string("\n") + platform.name + ": "
                    + (said.empty() ? "let it through" : said.front());
        if (!said.empty())
            caught_on.insert(platform.name);
    }
    EXPECT_THAT(caught_on, ContainerEq(wrong.caught_on)) << "the verdicts:" << verdicts;
}

std::string wrong_name(const testing::TestParamInfo<Wrong>& tested)
{
    return tested.param.fault.name;
}

// The platforms that the faults below are caught on, as tests/README.md
// lists them ("What the bounds catch"): outside Wine is the native build,
// the sanitizer build and qemu.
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
              .caught_on = outside_wine},
        Wrong{.fault = {.name = "SkipsTheFourthPause", .skips_after = 3},
              .caught_on = outside_wine},
        Wrong{.fault = {.name = "SkipsAMiddlePause", .skips_after = 62},
              .caught_on = all_but_the_consoles},
        Wrong{.fault = {.name = "SkipsThePauseBeforeTheLast", .skips_after = last - 1},
              .caught_on = all_but_the_consoles},
        Wrong{.fault = {.name = "MergesTwoCharacters", .skips_after = 40},
              .caught_on = everywhere},
        Wrong{.fault = {.name = "PausesBeforeTheFirst", .pauses_first = true},
              .caught_on = native_only},
        Wrong{.fault = {.name = "AddsAPauseEarly", .doubles_after = 5},
              .caught_on = outside_wine},
        Wrong{.fault = {.name = "AddsAPauseLate", .doubles_after = 120},
              .caught_on = outside_wine},
        Wrong{.fault = {.name = "PausesFivePercentLong", .stretch = 1.05},
              .caught_on = everywhere},
        Wrong{.fault = {.name = "EndsAPauseEarly", .no_last_pause = true},
              .caught_on = outside_wine}),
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
