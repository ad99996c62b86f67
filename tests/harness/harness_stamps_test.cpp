// When the harness stamps each byte of a run's output, and the screen it
// draws of a terminal's; each case in well under a second, on the system's
// own programs (sh, printf).
#include "costs.hpp"
#include "harness_cases.hpp"

#include <harness/run.hpp>

#include <gtest/gtest.h>

#include <string>

namespace {

using harness::Input;
using harness::milliseconds;
using harness::ms;
using harness::Output;
using harness_cases::late_ms;
using harness_cases::shell;

// ---- Stamps and screens -----------------------------------------------------

GREETING_COST("Stamps.*", quick);
TEST(Stamps, TellWhenEachByteArrived)
{
    // b is written longer after a than a may be seen late, so that a seen
    // in time is seen before b is written.
    harness::Run run = shell("printf a; sleep 0.6; printf b");
    run.output = Output::pipe;
    const harness::Outcome outcome = harness::run(run);
    ASSERT_EQ(outcome.raw(), "ab");
    const auto& output = outcome.output;
    // b cannot be seen sooner than it was written, 600 ms after the start;
    // a can be seen late, so that is the bound below.
    EXPECT_LE(ms(outcome.started, output[0].at), late_ms);
    EXPECT_GE(ms(outcome.started, output[1].at), 600.0) << "b seen before it was written";
    EXPECT_LE(ms(output[0].at, output[1].at), 600 + late_ms);
    EXPECT_LT(output[0].at, output[1].at) << "each stamped when it arrived";
    EXPECT_LE(output[1].at, outcome.ended);
}

// A line break that a terminal sends as CR LF in one piece is one character.
TEST(Stamps, JoinATerminalsLineBreak)
{
    harness::Run run = shell("printf 'a\\nb'");
    run.output = Output::terminal;
    const harness::Outcome outcome = harness::run(run);
    EXPECT_EQ(outcome.raw(), "a\r\nb");
    EXPECT_EQ(outcome.text(), "a\nb");
    EXPECT_EQ(outcome.character_times().size(), 3U);
}

GREETING_COST("Screen.*", quick);
// The screen is drawn as a terminal draws it, and a key waits for its
// `after` on the screen, not in the bytes: "cb" is never written as such.
TEST(Screen, IsDrawnAndWatchedForTheKeys)
{
    if (!harness::screen_available())
        GTEST_SKIP() << "not run here: the harness was built without libvterm (libvterm-dev)";
    harness::Run run = shell("printf 'ab\\033[1;1Hc'; read line");
    run.output = Output::terminal;
    run.input = Input::terminal;
    run.screen = true;
    run.keys = {{"\n", "cb", milliseconds(0)}};
    run.deadline = milliseconds(2000);
    const harness::Outcome outcome = harness::run(run);
    EXPECT_FALSE(outcome.timed_out) << "the key waited for what the screen showed";
    ASSERT_GE(outcome.frames.size(), 2U);
    EXPECT_EQ(outcome.frames.front().text(), "") << "the screen at the start";
    const harness::Frame& drawn = outcome.frames.back();
    ASSERT_FALSE(drawn.rows.empty());
    EXPECT_EQ(drawn.rows[0], "cb") << drawn.picture();
}

} // namespace
