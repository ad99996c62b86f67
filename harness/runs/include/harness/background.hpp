// Work beside the runs: a program that runs for as long as a Background
// lives (a display server, say).
//
// Offers Background, which starts it with its standard input on /dev/null,
// its standard output on a pipe read line by line, and its standard error
// as ours. Promises that it is stopped, with its process group, and reaped
// when the Background goes: asked to end first, so that it can clean up
// after itself, killed a second later; every wait bounded. Asks its caller
// to be guarded (guard.hpp) if what the program starts outside its process
// group is to end too.
#pragma once

#include <harness/basics.hpp>
#include <harness/descriptors.hpp>
#include <harness/process.hpp>

#include <optional>
#include <string>
#include <vector>

namespace harness {

class Background {
public:
    // `environment` (NAME=value) is added to the inherited one.
    explicit Background(const std::vector<std::string>& command,
                        const std::vector<std::string>& environment = {});
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    ~Background();

    // The next line it writes, without its line break; empty if none comes
    // within `timeout` or its output ends first.
    std::string read_line(milliseconds timeout);

    // Its exit status once it has ended, waiting up to `timeout` for that;
    // -1 if it is still running then or was ended by a signal.
    int exit_status(milliseconds timeout);

private:
    Fd output_;
    std::optional<Child> child_;
    std::string unread_;
};

} // namespace harness
