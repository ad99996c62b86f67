// The ends a run's streams have besides pipes (the pseudo-terminal and the
// file for its output), and writing to and reading back from them: the
// harness's own.
#pragma once

#include <harness/descriptors.hpp>

#include <string>
#include <utility>

namespace harness {

// A pseudo-terminal of terminal_rows by terminal_columns with the system's
// default settings: canonical input with echo, and output processing that
// turns a line break into CR LF. The harness's side, then the program's.
std::pair<Fd, Fd> make_terminal();

// A regular file that no one else can see: it has no name once opened.
Fd make_anonymous_file();

// Reads a whole file from its start.
std::string read_back(const Fd& file);

} // namespace harness
