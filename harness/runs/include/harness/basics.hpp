// The words the runs are told in: the clock, where a program's streams go,
// and a terminal's screen at one moment.
//
// Offers the types that run.hpp, the screen and the plumbing share, and
// nothing that acts. Promises that every time of the harness is of Clock, a
// steady clock, so that times of one run compare with one another whatever
// the wall clock does. Asks nothing.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace harness {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Milliseconds between two points.
double ms(Clock::time_point from, Clock::time_point to);

// Where the program's standard output goes.
enum class Output {
    terminal, // a pseudo-terminal, shared with the input when that is one too
    pipe,
    file,     // a fresh regular file, read back once the program has ended
    dev_full, // every write fails with "no space left"
    closed,   // descriptor 1 is not open at all
};

// Where the program's standard input comes from.
enum class Input {
    terminal, // a pseudo-terminal in canonical mode, as a keyboard
    pipe,
    dev_null, // at its end from the start
    closed,   // descriptor 0 is not open at all
};

// A terminal's screen at one moment, as a terminal emulator (libvterm)
// draws the program's output: for a program that draws on its terminal,
// moving the cursor about, rather than writing plain text to it.
struct Frame {
    Clock::time_point at;
    std::vector<std::string> rows; // each row's text, its trailing blanks left out
    int cursor_row = 0;
    int cursor_column = 0;

    // The rows down to the last one that holds anything, one per line.
    std::string text() const;
    // The screen as a person would look at it, framed, with the cursor shown.
    std::string picture() const;
};

// Whether the harness was built with libvterm, which draws the frames.
bool screen_available();

} // namespace harness
