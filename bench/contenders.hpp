// What is measured: greeting, and the ways a user might type the same
// message without it.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct Contender {
    std::string name;
    std::vector<std::string> command; // empty: not installed here
    std::string input;                // fed through a pipe, which is then closed
};

// All of them, in the report's order; `self` is the benchmark's own path,
// which types at the floor when run as `self --floor`.
std::vector<Contender> all_contenders(const std::string& greeting, const std::string& self);

// The best the operating system allows: one-byte writes, each followed by a
// plain 200 ms sleep.
int type_at_the_floor();

} // namespace bench
