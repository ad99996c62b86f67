/*
 * Opens the descriptors a run needs and picks the ones its program is given. plumb() fills a
 * Plumbing with just the ends that the choice calls for; program_ends() then needs the same
 * choice, while the program's ends are still open. It hands out bare numbers, and the Plumbing
 * goes on owning them.
 */
#include "plumbing.hpp"

#include "ends.hpp"

#include <tuple>

#include <fcntl.h>

namespace harness {

Plumbing plumb(Output to, Input from)
{
    Plumbing ends;
    if (to == Output::terminal || from == Input::terminal)
        std::tie(ends.terminal, ends.their_terminal) = make_terminal();
    switch (to) {
    case Output::terminal:
    case Output::closed:
        break;
    case Output::pipe:
        std::tie(ends.output, ends.their_output) = make_pipe();
        break;
    case Output::file:
        ends.file = make_anonymous_file();
        break;
    case Output::dev_full:
        ends.their_output = open_checked("/dev/full", O_WRONLY);
        break;
    }
    switch (from) {
    case Input::terminal:
    case Input::closed:
        break;
    case Input::pipe:
        // The reading end comes first from make_pipe(), so here the program's end does, the
        // reverse of the output pipe.
        std::tie(ends.their_input, ends.input) = make_pipe();
        break;
    case Input::dev_null:
        ends.their_input = open_checked("/dev/null", O_RDONLY);
        break;
    }
    std::tie(ends.errors, ends.their_errors) = make_pipe();
    return ends;
}

Descriptors Plumbing::program_ends(Output to, Input from) const
{
    Descriptors given{their_input.get(), their_output.get(), their_errors.get(),
                      their_terminal.get()};
    // A terminal or the output file lives in a field of its own, so it replaces the default taken
    // above.
    if (from == Input::terminal)
        given.in = their_terminal.get();
    if (to == Output::terminal)
        given.out = their_terminal.get();
    else if (to == Output::file)
        given.out = file.get();
    return given;
}

} // namespace harness
