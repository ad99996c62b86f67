// Runs a console program the way people do: its output on a pseudo-terminal,
// a pipe or a file, its input from a pseudo-terminal (as a keyboard), a pipe,
// /dev/null or nothing at all. Every byte of output is stamped with the time
// it arrived, keys are sent at chosen moments, and the way the program ended
// is reported. Shared by the end-to-end tests and the benchmark; it runs on
// Linux.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace harness {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

enum class Output {
    terminal, // a pseudo-terminal, shared with the input when that is one too
    pipe,
    file,     // a fresh regular file, read back once the program has ended
    dev_full, // every write fails with "no space left"
    closed,   // descriptor 1 is not open at all
};

enum class Input {
    terminal, // a pseudo-terminal in canonical mode, as a keyboard
    pipe,
    dev_null, // at its end from the start
    closed,   // descriptor 0 is not open at all
};

// Input sent once the output has shown `after` (at once if it is empty) and
// `delay` has passed since then, and never before the keys listed before it.
struct Keys {
    std::string text;
    std::string after;
    milliseconds delay{0};
};

struct Run {
    std::vector<std::string> command;     // the program's path, then its arguments
    std::vector<std::string> environment; // NAME=value, added to the inherited ones
    std::string directory;                // to start it in; empty: ours
    Output output = Output::terminal;
    Input input = Input::dev_null;
    std::vector<Keys> keys;
    bool end_input_after_keys = false;   // pipe: close it once the last key is sent
    std::size_t reader_leaves_after = 0; // pipe: stop reading after this many bytes
    milliseconds deadline{60'000};       // killed if it is still running then
};

struct Byte {
    char value;
    Clock::time_point at;
};

struct Outcome {
    Clock::time_point started; // just before the program was started
    std::vector<Byte> output;  // terminal or pipe, as it arrived
    std::string file;          // file output, as the program left it
    std::string errors;        // everything written to standard error
    std::vector<Clock::time_point> keys_sent;
    Clock::time_point ended; // when its end was seen
    bool timed_out = false;
    int exit_status = -1;  // when it exited
    int signal = 0;        // when a signal ended it
    long cpu_us = 0;       // user plus system, with its reaped children
    long peak_rss_kib = 0; // largest of it and its reaped children

    // The output bytes as they arrived.
    std::string raw() const;
    // The output as the characters the program wrote: a CR LF that arrived
    // in one piece is one line break (a terminal's output processing, or a
    // text-mode stream on Windows).
    std::string text() const;
    // When each character of text() arrived.
    std::vector<Clock::time_point> character_times() const;
};

// Starts the program, feeds it, watches it until it ends, and reports.
// Throws std::system_error when the run cannot be set up or watched; the
// program is then killed and reaped before the exception leaves.
Outcome run(const Run& run);

// Milliseconds between two points.
double ms(Clock::time_point from, Clock::time_point to);

} // namespace harness
