// The keys' cues (support/cues.hpp) on what a program that writes the
// message shows, in each form its output takes: the shell's printf of it,
// to a pipe and to a terminal, in its bytes and on its screen, with the
// echo of a key typed part-way before the cue and with none. Where a cue
// is said to stand is where the output shows it: a key waiting for it is
// typed, and with the cue's last character written otherwise, the run ends
// as the output reaches that place, not later. A cue the message shows twice
// is refused before the run, and so is a message whose second line gives no
// cue of its own.
#include "costs.hpp"
#include "cues.hpp"
#include "expected_message.hpp"
#include "harness_cases.hpp"
#include "test_environment.hpp"

#include <harness/run.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using harness::Input;
using harness::Keys;
using harness::milliseconds;
using harness::ms;
using harness::Output;
using support::cues::part_way;

struct PlaceCase {
    const char* name;
    Output output;
    Input input;
    bool screen;
    std::vector<Keys> keys; // the last one's cue is judged
    // Where the last one's cue is refused: what the refusal says.
    std::string refused = {};
};

class Placed : public testing::TestWithParam<PlaceCase> {
protected:
    void SetUp() override
    {
        if (GetParam().screen && !harness::screen_available())
            GTEST_SKIP() << "the harness was built without libvterm (Debian package libvterm-dev)";
    }
};

// Where `cue` ends in the message.
std::size_t end_of(const std::string& cue)
{
    return expected::message.find(cue) + cue.size();
}

// The shell writes `text` as the program's runs show it: each cue's last
// character a moment after the rest before it, so that a count that is
// short is passed first; and a line read (the first key's) once the first
// cue is out, so that a key typed ahead falls part-way. Then it runs
// `then`. The case's keys are placed for its output.
harness::Run writing(const PlaceCase& c, const std::string& text, const std::string& then)
{
    const std::size_t first = end_of(c.keys.front().after);
    const std::size_t last = std::max(first, end_of(c.keys.back().after) - 1);
    harness::Run run = harness_cases::shell(
        "printf %s \"$A\"; sleep 0.1; printf %s \"$B\"; read -r line; printf %s \"$C\"; sleep 0.1; "
        "printf %s \"$D\"; "
        + then);
    run.environment = {"A=" + text.substr(0, first - 1), "B=" + text.substr(first - 1, 1),
                       "C=" + text.substr(first, last - first), "D=" + text.substr(last)};
    run.output = c.output;
    run.input = c.input;
    run.screen = c.screen;
    run.keys = c.keys;
    support::cues::place_keys(run);
    return run;
}

TEST_P(Placed, StandWhereTheMessageShowsThem)
{
    const PlaceCase& c = GetParam();
    const std::string& cue = c.keys.back().after;
    if (!c.refused.empty()) {
        try {
            static_cast<void>(writing(c, expected::message, "sleep 0.5"));
            ADD_FAILURE() << "a key was placed on " << testing::PrintToString(cue);
        } catch (const std::invalid_argument& refusal) {
            EXPECT_THAT(refusal.what(), testing::HasSubstr(c.refused));
        }
        return;
    }
    const harness::Outcome shown = harness::run(writing(c, expected::message, "sleep 0.5"));
    EXPECT_EQ(shown.keys_sent.size(), c.keys.size()) << "waiting for \"" << shown.waited_for << '"';
    EXPECT_EQ(shown.signal, 0) << "killed before its cue came";

    std::string otherwise = expected::message;
    otherwise[otherwise.find(cue) + cue.size() - 1] = '#';
    const harness::Outcome passed = harness::run(writing(c, otherwise, "exec sleep 10"));
    EXPECT_FALSE(passed.timed_out) << "the output passed where \"" << cue << "\" stands unnoticed";
    EXPECT_EQ(passed.waited_for, cue);
    EXPECT_EQ(passed.signal, SIGKILL);
    ASSERT_FALSE(passed.output.empty());
    EXPECT_LE(ms(passed.output.back().at, passed.ended), harness_cases::late_ms);
}

const std::string& thanks = expected::last_line;
const auto line_breaks = std::count(expected::message.begin(), expected::message.end(), '\n');

GREETING_COST("Cues/Placed.*", quick);
// clang-format off
INSTANTIATE_TEST_SUITE_P(Cues, Placed,
    testing::Values(
        PlaceCase{.name = "PipePartWay", .output = Output::pipe, .input = Input::pipe,
                  .screen = false, .keys = {{"a\n", part_way(), milliseconds(0)}}},
        PlaceCase{.name = "PipeLastLineAfterAKey", .output = Output::pipe, .input = Input::pipe,
                  .screen = false,
                  .keys = {{"a\n", part_way(), milliseconds(0)}, {"b\n", thanks, milliseconds(0)}}},
        PlaceCase{.name = "TerminalPartWay", .output = Output::terminal, .input = Input::terminal,
                  .screen = false, .keys = {{"\n", part_way(), milliseconds(0)}}},
        PlaceCase{.name = "TerminalLastLineAfterAnEcho", .output = Output::terminal,
                  .input = Input::terminal, .screen = false,
                  .keys = {{"\n", part_way(), milliseconds(0)}, {"\n", thanks, milliseconds(0)}}},
        PlaceCase{.name = "ScreenPartWay", .output = Output::terminal, .input = Input::terminal,
                  .screen = true, .keys = {{"\n", part_way(), milliseconds(0)}}},
        // Enter as a terminal sends it, a CR, which it echoes as a line break.
        PlaceCase{.name = "ScreenLastLineAfterAnEcho", .output = Output::terminal,
                  .input = Input::terminal, .screen = true,
                  .keys = {{"\r", part_way(), milliseconds(0)}, {"\r", thanks, milliseconds(0)}}},
        // Typed on a terminal that is not the output, its keys echo elsewhere.
        PlaceCase{.name = "ScreenLastLineAfterAKeyFromAPipe", .output = Output::terminal,
                  .input = Input::pipe, .screen = true,
                  .keys = {{"a\n", part_way(), milliseconds(0)}, {"b\n", thanks, milliseconds(0)}}},
        // A line break ends every line of the message but its last: a key
        // waiting for one meant to stand at the end of a later line would be
        // typed at the first.
        PlaceCase{.name = "PipeTextShownTwiceRefused", .output = Output::pipe,
                  .input = Input::pipe, .screen = false,
                  .keys = {{"a\n", part_way(), milliseconds(0)}, {"b\n", "\n", milliseconds(0)}},
                  .refused = "\", which the message shows " + std::to_string(line_breaks)
                             + " times: a key would be typed at the first"}),
    support::case_name<PlaceCase>);
// clang-format on

// The part-way cue of a message: the start of its second line, half of it
// or more and not ending in a blank, that the message shows there alone;
// where there is none, the reason.
struct PartWayCase {
    const char* name;
    std::string message;
    std::string part_way = {};
    std::string refused = {};
};

class PartWay : public testing::TestWithParam<PartWayCase> {};

TEST_P(PartWay, IsShownFirstWhereItStands)
{
    const PartWayCase& c = GetParam();
    if (c.refused.empty()) {
        EXPECT_EQ(support::cues::part_way_of(c.message), c.part_way);
        return;
    }
    try {
        ADD_FAILURE() << "the part-way cue of a message without one: \""
                      << support::cues::part_way_of(c.message) << '"';
    } catch (const std::invalid_argument& refusal) {
        EXPECT_THAT(refusal.what(), testing::HasSubstr(c.refused));
    }
}

GREETING_COST("Cues/PartWay.*", quick);
// clang-format off
INSTANTIATE_TEST_SUITE_P(Cues, PartWay,
    testing::Values(
        PartWayCase{.name = "HalfOfALineOfItsOwn", .message = "I Love C++\nabcdefgh\nthanks",
                    .part_way = "abcd"},
        // "I Lov" and "I Love " begin the first line too.
        PartWayCase{.name = "LongerWhereTheFirstLineBeginsAlike",
                    .message = "I Love C++\nI Love Rust\nthanks", .part_way = "I Love R"},
        PartWayCase{.name = "LongerWhereALaterLineBeginsAlike",
                    .message = "C++\nI Love Rust\nI Love Ruby", .part_way = "I Love Rus"},
        PartWayCase{.name = "NoneWhereTheFirstLineHoldsIt",
                    .message = "I Love Rust!\nI Love Rust\nthanks",
                    .refused = "second line \"I Love Rust\", half of it or more and not ending"
                               " in a blank, is shown there alone"},
        // A screen reads "Hello " as "Hello" until the next letter comes.
        PartWayCase{.name = "NotEndingInABlank", .message = "I Love C++\nHello world!\nthanks",
                    .part_way = "Hello w"}),
    support::case_name<PartWayCase>);
// clang-format on

} // namespace
