// What the program's text looks like where it lands: on a screen that a
// terminal or a console draws, with the echo of the keys typed on a
// terminal, and as a text-mode stream on Windows writes it.
#pragma once

#include "rhythm_judge.hpp"

#include <harness/run.hpp>

#include <gmock/gmock.h>

#include <ostream>
#include <string>
#include <vector>

namespace harness {

// A frame as the screen it shows, framed, with its cursor: what GoogleTest
// prints of a frame in a failure.
void PrintTo(const Frame& frame, std::ostream* out);

} // namespace harness

namespace support {

// The text as a text-mode stream on Windows writes it: CR LF line breaks.
std::string crlf(const std::string& text);

// How a screen goes on from a character in its last column. Either way a
// row is read without its trailing blanks, so that a blank written there
// shows only by where the cursor goes.
enum class Wrapping {
    // A terminal's: the cursor stays on the last column until the next
    // character, which goes to the start of the next row; a line break there
    // goes to the next row, as from anywhere else on the row.
    deferred,
    // A Windows console's (and so Wine's drawn onto a terminal): the cursor
    // goes to the start of the next row at once, and a line break there goes
    // on to the row after it.
    at_once,
};

// The message typed onto a screen that wraps as `wrapping` says, frame
// after frame from `started`: each character on the schedule, counting as
// seen once it and all before it stand in place from the top left corner
// with the cursor past it (which is all that shows a blank or a line break);
// and once it is all out, the screen holding the message alone, the cursor
// after "thanks".
void expect_typed_on_screen(const std::vector<harness::Frame>& frames,
                            harness::Clock::time_point started, const Allowance& allowance,
                            Wrapping wrapping);

// The screen as it lays out `text` from its top left corner, a line break
// going to the next row and a line longer than a row wrapping as `wrapping`
// says; each row without its trailing blanks, as screens are read.
harness::Frame laid_out(const std::string& text, Wrapping wrapping);

// A frame that shows what `expected` does, its cursor in the same place;
// when either was drawn does not count.
testing::Matcher<const harness::Frame&> same_screen_as(const harness::Frame& expected);

// The screen `seen` shows what `expected` does, and its cursor is there too.
void expect_screen(const harness::Frame& seen, const harness::Frame& expected,
                   const std::string& when);

// The last frame before `moment`, or the first one.
const harness::Frame& frame_at(const std::vector<harness::Frame>& frames,
                               harness::Clock::time_point moment);

// What a terminal in its default settings echoes of keys typed on it: a
// line break as CR LF (Enter's CR too, which it reads as a line break), any
// other control character as ^ and its letter, except the end-of-input key
// (^D), which it does not show.
std::string terminal_echo(const std::string& keys);

// From its start to its end, the terminal of a run showed the program's
// message (up to the key that interrupted it, if one did), with the echo of
// each key typed, `echoes[k]` for key k, where the terminal put it: just
// after what the program had written when the key was sent. Nothing else:
// in the bytes, and on the run's screen too where it was drawn.
void expect_terminal_shows(const harness::Outcome& outcome, const std::vector<std::string>& echoes);

} // namespace support
