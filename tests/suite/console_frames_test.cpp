// The reader of console-reader's frames, on its output kept in data/:
// console-reader-window.txt, what it wrote in the ConsoleWindow case
// EnterThenEnter here, cut down to a few dozen lines, whole lines taken
// out: the empty window, the first line typed and the first character of
// the next, frames of the fifth line and of the last, and, cut short as a
// run stopped on its way leaves it, the frame of the first Enter. Its
// bytes are made to arrive in pieces a millisecond apart, so that lines
// come in more than one piece, and pieces hold more than one line. Each
// frame is judged against the message the window was recorded with, kept
// beside it, not against the one the program types today.
#include "console_frames.hpp"
#include "costs.hpp"
#include "recorded_with.hpp"
#include "screen_expectations.hpp"
#include "test_environment.hpp"

#include <harness/run.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using harness::Byte;
using harness::Clock;
using harness::Frame;
using support::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it here
using support::console_frames::last_text;
using support::console_frames::read_frames;

constexpr std::size_t piece = 150; // bytes; the lines here are of 28 to 148
const Clock::time_point from{};

// The bytes of `text` as they would arrive: `piece` at a time.
std::vector<Byte> arriving(const std::string& text)
{
    std::vector<Byte> bytes;
    for (std::size_t i = 0; i < text.size(); ++i)
        bytes.push_back({text[i], from + std::chrono::milliseconds(i / piece)});
    return bytes;
}

std::string window()
{
    return support::canned("console-reader-window.txt");
}

GREETING_COST("ConsoleFrames.*", quick);
TEST(ConsoleFrames, MakesAFrameOfEachWholeLineStampedWithItsEnd)
{
    const std::vector<Byte> output = arriving(window());
    const std::vector<Frame> frames = read_frames(output);
    std::vector<Clock::time_point> ends;
    for (const Byte& byte : output)
        if (byte.value == '\n')
            ends.push_back(byte.at);
    ASSERT_EQ(frames.size(), 21U) << "a frame for each whole line, none for the one cut short";
    for (std::size_t k = 0; k < frames.size(); ++k) {
        EXPECT_EQ(frames[k].rows.size(), 25U) << "frame " << k << ": the window's 25 rows";
        EXPECT_EQ(harness::ms(from, frames[k].at), harness::ms(from, ends[k]))
            << "frame " << k << " is stamped with when its line's end arrived (ms)";
    }
}

// What the console shows at each moment, as a run looks for its cues in
// it: the last whole frame's text, none before the first, and none of the
// line cut short at the end.
TEST(ConsoleFrames, LastTextIsTheLastWholeFrames)
{
    const std::string output = window();
    const std::vector<Frame> frames = read_frames(arriving(output));
    EXPECT_EQ(last_text(""), "");
    std::size_t k = 0;
    for (std::size_t end = output.find('\n'); end != std::string::npos && k < frames.size();
         end = output.find('\n', end + 1), ++k)
        EXPECT_EQ(last_text(std::string_view(output).substr(0, end + 1)), frames[k].text())
            << "once line " << k << " is out";
    EXPECT_EQ(last_text(output), frames.back().text()) << "once the line cut short is out";
}

// One frame: its place among them, and how much of the message it shows,
// the cursor after it, as the console lays it out.
struct FrameCase {
    const char* name;
    std::size_t index;
    std::size_t (*shown)(const std::string& message);
};

class ConsoleFrame : public testing::TestWithParam<FrameCase> {};

TEST_P(ConsoleFrame, HoldsTheCursorAndTheRows)
{
    const FrameCase& c = GetParam();
    const std::string message = support::recorded_with("console-reader-window.txt").message;
    const std::vector<Frame> frames = read_frames(arriving(window()));
    ASSERT_LT(c.index, frames.size());
    const Frame& frame = frames[c.index];
    const std::string shown = message.substr(0, c.shown(message));
    EXPECT_THAT(frame,
                support::same_screen_as(support::laid_out(shown, support::Wrapping::at_once)));
}

// Where the message's line `line` (from 0) starts.
std::size_t line_start(const std::string& message, int line)
{
    std::size_t at = 0;
    for (int k = 0; k < line; ++k)
        at = message.find('\n', at) + 1;
    return at;
}

GREETING_COST("Readers/ConsoleFrame.*", quick);
// clang-format off
INSTANTIATE_TEST_SUITE_P(Readers, ConsoleFrame,
    testing::Values(
        FrameCase{.name = "EmptyWindow", .index = 0,
                  .shown = [](const std::string&) -> std::size_t { return 0; }},
        FrameCase{.name = "FirstCharacter", .index = 1,
                  .shown = [](const std::string&) -> std::size_t { return 1; }},
        FrameCase{.name = "FirstLine", .index = 10,
                  .shown = [](const std::string& m) { return line_start(m, 1) - 1; }},
        FrameCase{.name = "LineBreak", .index = 11,
                  .shown = [](const std::string& m) { return line_start(m, 1); }},
        FrameCase{.name = "NextLineBegun", .index = 12,
                  .shown = [](const std::string& m) { return line_start(m, 1) + 1; }},
        FrameCase{.name = "FifthLineBegun", .index = 13,
                  .shown = [](const std::string& m) { return line_start(m, 4) + 5; }},
        FrameCase{.name = "MessageOut", .index = 20,
                  .shown = [](const std::string& m) { return m.size(); }}),
    support::case_name<FrameCase>);
// clang-format on

} // namespace
