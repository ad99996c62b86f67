/*
 * Tells the commands apart by word count and second word together, then copies the operands by
 * position; fields of the other commands stay empty.
 */
#include "arguments.hpp"

namespace keeper {

std::optional<Arguments> read_arguments(const std::vector<std::string>& args)
{
    Arguments given;
    // The size counts the program's name, so `start` with four operands makes 6; testing it first
    // keeps args[1] from being read when absent.
    if (args.size() == 6 && args[1] == "start") {
        given.command = Arguments::Command::start;
        given.wineserver = args[2];
        given.wine = args[3];
        given.log = args[4];
        given.lock = args[5];
    } else if (args.size() == 3 && args[1] == "stop") {
        given.command = Arguments::Command::stop;
        given.lock = args[2];
    } else if (args.size() == 3 && args[1] == "forget") {
        given.command = Arguments::Command::forget;
        given.prefix = args[2];
    } else {
        return std::nullopt;
    }
    return given;
}

// Linked from other files only because the header declares it extern: a namespace-scope const is
// otherwise local.
const char* const usage =
    "usage: greeting-wine-server-keeper start <wineserver> <wine> <log> <lock>\n"
    "       greeting-wine-server-keeper stop <lock>\n"
    "       greeting-wine-server-keeper forget <prefix>\n";

} // namespace keeper
