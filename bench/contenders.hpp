// What is measured: greeting, and the ways a user might type the same
// message without it.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace bench {

struct Contender {
    std::string name;
    std::vector<std::string> command;  // empty: not run here, for the reason below
    std::string input;                 // fed through a pipe, which is then closed
    std::string not_run = "not found"; // why there is no command
};

// All of them, in the report's order, each pausing as long as the program
// (expected::pause); `self` is the benchmark's own path, which types at the
// floor when run as `self --floor`. pv's rate is whole characters a second:
// where the pause does not divide a second evenly, pv is not run, and says
// so, rather than measured at another rhythm than the program's.
std::vector<Contender> all_contenders(const std::string& greeting, const std::string& self);

// Each contender's command, a line each as "<name>: <command>", its words
// quoted for sh where they need it (the message's line breaks then stand
// inside its quotes), or why it is not run.
void print_commands(std::ostream& out, const std::vector<Contender>& contenders);

// The best the operating system allows: one-byte writes, each followed by a
// plain sleep of the pause.
int type_at_the_floor();

} // namespace bench
