// Runs: the top of the harness, shared by the end-to-end tests and the
// benchmark, on Linux.
//
// Offers run(), which runs a console program the way people do: its output
// on a pseudo-terminal, a pipe or a file, its input from a pseudo-terminal
// (as a keyboard), a pipe, /dev/null or nothing at all. Promises that every
// byte of output is stamped with the time it arrived, that keys are sent at
// the moments chosen and never before the keys listed before them, that
// keys waiting for text the program can no longer show (it has ended, its
// output has closed, or passed where the keys say it stands) end the run
// then and are reported with that text, that the way the program ended is
// reported, and that the program is killed and reaped before run() returns
// or throws, whatever happens. Asks its caller for a Run that names a
// program, and that waits for text only on output it sees (a terminal or a
// pipe); a program that cannot be started throws std::system_error, naming
// it and why.
#pragma once

#include <harness/basics.hpp>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace harness {

// Keys typed to the program's input once the output has shown `after` (at
// once if it is empty) and `delay` has passed since then, and never before
// the keys listed before them. Should its output close first, or reach
// `shown_by` without it, the program is killed then: the text can no longer
// come (Outcome::waited_for).
struct Keys {
    std::string text;
    std::string after;
    milliseconds delay{0};
    // Where a program writes what it is known to write (a fixed message),
    // the size that what `after` is looked for in (the bytes, the screen's
    // text, or Run::shown's) has reached once `after` has been shown, if
    // ever: a terminal's CRs and the echo of the keys before counted. 0: it
    // may come anywhere.
    std::size_t shown_by = 0;
};

// An action of the test's own, taken on the same schedule as keys are: for
// keys that reach the program some other way (a window's keyboard), or for
// starting the program that the run's command watches.
struct Action {
    std::function<void()> take;
    std::string after;
    milliseconds delay{0};
    std::size_t shown_by = 0;
};

// One run of a program: what it is, where its streams go, what is typed to
// it and when, and the limits it is held to.
struct Run {
    std::vector<std::string> command;     // the program's path, then its arguments
    std::vector<std::string> environment; // NAME=value, added to the inherited ones
    std::string directory;                // to start it in; empty: ours
    Output output = Output::terminal;
    Input input = Input::dev_null;
    std::vector<Keys> keys;
    // Taken instead of typing keys: a run has one or the other.
    std::vector<Action> actions;
    bool end_input_after_keys = false;   // pipe: close it once the last key is sent
    std::size_t reader_leaves_after = 0; // pipe: stop reading after this many bytes
    milliseconds deadline{60'000};       // killed if it is still running then
    // Work beside the timed runs, which nothing times (a build, a checker of
    // packages): started this much nicer than ours (nice(1)), and without a
    // terminal in our session, so that where the kernel schedules each
    // session as a group (autogroup) it shares ours, and on a machine short of
    // processors the timed runs have them first.
    int nicer = 0;
    // Output and standard error together, in bytes, beyond which the run is
    // stopped: the program is killed and run() throws. A correct run of the
    // program writes its message and the echo of what is typed, 1.3 KB at
    // the most in the tests; a runaway one would fill the memory.
    std::size_t output_limit = std::size_t{16} * 1024;
    // Terminal output drawn on a screen too (where screen_available()), the
    // screen's answers to the program's queries sent back to it, and
    // Keys::after looked for on the screen instead of in the bytes.
    bool screen = false;
    // For a program whose output tells what another one shows (a reader of
    // a window's text): that text, from the output bytes so far, to look for
    // Keys::after and Action::after in and count their shown_by in, instead
    // of the bytes or the screen.
    std::function<std::string(std::string_view output)> shown;
};

// A byte of output and when it arrived.
struct Byte {
    char value;
    Clock::time_point at;
};

// What a run saw: the output as it arrived, and how the program ended.
struct Outcome {
    Clock::time_point started;                // just before the program was started
    std::vector<Byte> output;                 // terminal or pipe, as it arrived
    std::string file;                         // file output, as the program left it
    std::string errors;                       // everything written to standard error
    std::vector<Clock::time_point> keys_sent; // when each key was typed, or action taken
    Clock::time_point ended;                  // when its end was seen
    bool timed_out = false;
    int exit_status = -1;  // when it exited
    int signal = 0;        // when a signal ended it
    long cpu_us = 0;       // user plus system, with its reaped children
    long peak_rss_kib = 0; // largest of it and its reaped children
    // Input typed on the terminal that the program left unread when it
    // ended, for whatever reads the terminal next; -1 without one.
    long input_left = -1;
    // The text the first key (or action) not taken waited for, where the
    // output never showed it: the program ended, or its output closed or
    // passed where the text stands (Keys::shown_by) and it was killed then
    // (signal), or the deadline came. Empty otherwise.
    std::string waited_for;
    // With Run::screen: every state the screen went through, one for each
    // piece of output that changed it, the first (empty) one at the start.
    std::vector<Frame> frames;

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
// Throws std::invalid_argument for a Run that cannot be kept (no command,
// keys and actions both, text waited for on output it does not see),
// std::system_error when the run cannot be set up or watched, and
// std::length_error when it writes more than its output_limit; the program
// is then killed and reaped before the exception leaves.
Outcome run(const Run& run);

} // namespace harness
