// The judge of the rhythm on its own: its verdicts on timelines made up
// here, in milliseconds and without a program, for each platform's
// allowance. Correct runs as slow as the worst measured pass; each kind of
// wrong program gets the verdict that the README states for that platform,
// which leaves what a bound cannot see to the traces of the calls.
#include "rhythm_judge.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace support;
using harness::Clock;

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

const std::vector<Platform> platforms = {
    {"native", native_build, {5, 200.2, 0}, {157, 200.4, 150}, true},
    {"sanitizer", sanitized_build, {60, 200.2, 0}, {480, 200.4, 150}, true},
    {"qemu", under_qemu, {50, 200.3, 0}, {190, 200.5, 120}, true},
    {"Wine, pipe", under_wine, {1500, 200.8, 0}, {3000, 201.5, 150}, true},
    {"Wine console", on_wine_console, {1400, 202.2, 0}, {4700, 206, 300}, false},
    {"console window", in_console_window, {4000, 202, 0}, {12'000, 206, 300}, false},
};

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

TEST(Judge, PassesCorrectRunsAsSlowAsTheWorstMeasured)
{
    for (const Platform& platform : platforms)
        for (const Pace& pace : {platform.idle, platform.worst}) {
            const auto said = judge(timeline(pace, Fault{.name = "none"}, platform.end_judged),
                                    platform.allowance)
                                  .broken;
            EXPECT_TRUE(said.empty())
                << platform.name << ", starting after " << pace.startup_ms << " ms, pauses of "
                << pace.pause_ms << " ms: " << said.front();
        }
}

// A wrong program and whether each platform's bounds catch it, in the order
// of `platforms`; what they let through is the traces' to catch.
struct Wrong {
    Fault fault;
    std::vector<bool> caught;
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
    for (std::size_t p = 0; p < platforms.size(); ++p) {
        const Platform& platform = platforms[p];
        const auto said =
            judge(timeline(platform.idle, wrong.fault, platform.end_judged), platform.allowance)
                .broken;
        EXPECT_EQ(!said.empty(), wrong.caught[p])
            << platform.name << ": " << (said.empty() ? "let it through" : said.front());
    }
}

std::string wrong_name(const testing::TestParamInfo<Wrong>& tested)
{
    return tested.param.fault.name;
}

// clang-format off
// Caught by:                             native sanitizer qemu  Wine   console window
const std::vector<bool> everywhere       {true,  true,     true, true,  true,   true};
const std::vector<bool> but_on_a_console {true,  true,     true, true,  false,  false};
const std::vector<bool> natively         {true,  true,     true, false, false,  false};
const std::vector<bool> from_the_start   {true,  false,    false, false, false, false};
INSTANTIATE_TEST_SUITE_P(Wrong, Judge,
    testing::Values(
        Wrong{{.name = "SkipsTheFirstPause", .skips_after = 0}, natively},
        Wrong{{.name = "SkipsTheFourthPause", .skips_after = 3}, natively},
        Wrong{{.name = "SkipsAMiddlePause", .skips_after = 62}, but_on_a_console},
        Wrong{{.name = "SkipsThePauseBeforeTheLast", .skips_after = last - 1}, but_on_a_console},
        Wrong{{.name = "MergesTwoCharacters", .skips_after = 40}, everywhere},
        Wrong{{.name = "PausesBeforeTheFirst", .pauses_first = true}, from_the_start},
        Wrong{{.name = "AddsAPauseEarly", .doubles_after = 5}, natively},
        Wrong{{.name = "AddsAPauseLate", .doubles_after = 120}, natively},
        Wrong{{.name = "PausesFivePercentLong", .stretch = 1.05}, everywhere},
        Wrong{{.name = "EndsAPauseEarly", .no_last_pause = true}, natively}),
    wrong_name);
// clang-format on

} // namespace
