// The keys' cues: the text of the message that a key (or an action) waits
// for, and how far a run's output has grown by the time it shows it.
//
// Offers the cues the cases wait for, taken from the message's lines, and
// the count that harness::Keys::shown_by holds for a cue, in each form a
// run's output takes. Promises counts that a correct run reaches no earlier
// than it shows the cue, and reaches then, so that a cue that does not come
// ends its run once the output has passed where it would stand. Asks for
// cues that expected::message shows once: a key waits for the first place
// its text is shown, so a cue shown twice is refused, naming it.
#pragma once

#include "expected_message.hpp"

#include <harness/run.hpp>

#include <chrono>

#include <cstddef>
#include <string>

namespace support::cues {

// The first half of the message's second line: shown while the program is
// still typing, so that a key typed then falls among its characters. Where
// the half is shown before (a first line that begins as the second does),
// it is the shortest start of the line, half of it or more, that the
// message shows there alone; and never one ending in a blank, which a
// screen does not read at a row's end.
const std::string& part_way();
// The rest of that line, typed after it.
const std::string& rest_of_part_way();
// Delays after the last line shows that put a key in the wait: the
// program's last pause, then a moment (300 ms), or most of a second more
// (800 ms) where a case wants its key well after the program began to read.
// Typed sooner, a key could come before the program reads, where Wine's
// console echoes it itself.
inline constexpr std::chrono::milliseconds into_the_wait =
    expected::pause + std::chrono::milliseconds(300);
inline constexpr std::chrono::milliseconds well_into_the_wait =
    expected::pause + std::chrono::milliseconds(800);

// part_way() of a message, `text`. Throws std::invalid_argument, saying
// why, where no start of its second line is shown there alone.
std::string part_way_of(const std::string& text);

// The form in which the output that cues are looked for in shows what the
// program writes.
enum class Form {
    written,   // a pipe: as the program writes it
    terminal,  // a terminal's bytes: a CR before each line break
    text_mode, // a Windows program's text-mode pipe or file: CR LF line breaks
    screen,    // a terminal's screen's text: a row a line, a long line wrapped as it does
    console,   // a Windows console's text (Wine's drawn on a terminal, a window's): the same,
               // a long line wrapped as a console does
};

// How far the output, in `form`, has grown by the time it shows `cue`
// (on a screen, no sooner than that: where an echo stands among the
// message, which depends on when its key came, can move a wrap)
// where the message first does, with the echo of `typed_before` among it:
// typed on the same terminal while the message was being typed, echoed as
// a terminal in its default settings does. Throws std::invalid_argument for
// a cue the message never shows, or shows more than once: a key waiting for
// it would be typed at the first, wherever it was meant to stand.
std::size_t shown_by(const std::string& cue, Form form, const std::string& typed_before = "");

// The form of `run`'s output as its keys look at it.
Form form_of(const harness::Run& run);
// Gives each of `run`'s keys the shown_by of its cue in `form`, with the
// echo of the keys before it where they are typed on the terminal that
// shows the output; throws as shown_by does.
void place_keys(harness::Run& run, Form form);
// The same in the form of `run`'s output as its keys look at it.
void place_keys(harness::Run& run);

} // namespace support::cues
