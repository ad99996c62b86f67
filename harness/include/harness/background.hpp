// A program that runs beside a run for as long as this lives (a display
// server, say), its standard input on /dev/null, its standard output on a
// pipe read line by line, its standard error as ours. Stopped, with all it
// started, and reaped when this goes.
#pragma once

#include <harness/descriptors.hpp>
#include <harness/process.hpp>
#include <harness/run.hpp>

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
