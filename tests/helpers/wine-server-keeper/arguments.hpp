// The keeper's command line:
//
//   greeting-wine-server-keeper start <wineserver> <wine> <log> <lock>
//   greeting-wine-server-keeper stop <lock>
//   greeting-wine-server-keeper forget <prefix>
//
// Offers it read, and its usage. Promises that a command line read is one
// of those three, whole; any other is none.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace keeper {

// The command line, read: which command, and what it is given.
struct Arguments {
    enum class Command { start, stop, forget };
    Command command = Command::start;
    std::string wineserver; // start
    std::string wine;       // start
    std::string log;        // start
    std::string lock;       // start, stop
    std::string prefix;     // forget
};

// The command line as the usage gives it, the program's name first; none
// when it is not.
std::optional<Arguments> read_arguments(const std::vector<std::string>& args);

// The usage, as the program says it for a command line it cannot read.
extern const char* const usage;

} // namespace keeper
