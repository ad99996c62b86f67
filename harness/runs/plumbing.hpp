// From a run's choice of output and input to descriptors: the ends the
// harness reads the output from and types the keys into, and the ones the
// program gets as its standard streams and its controlling terminal.
#pragma once

#include <harness/basics.hpp>
#include <harness/descriptors.hpp>
#include <harness/process.hpp>

namespace harness {

struct Plumbing {
    // Ours: the pseudo-terminal's side, the output and error pipes, the
    // output file and the input pipe.
    Fd terminal;
    Fd output;
    Fd errors;
    Fd file;
    Fd input;
    // The program's, to be closed here once it has started.
    Fd their_terminal;
    Fd their_output;
    Fd their_errors;
    Fd their_input;

    // What the program gets as descriptors 0 to 2 and its terminal.
    Descriptors program_ends(Output to, Input from) const;
};

// Opens the ends for output `to` and input `from`.
Plumbing plumb(Output to, Input from);

} // namespace harness
