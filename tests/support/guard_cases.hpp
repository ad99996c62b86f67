// What the guard's and the keeper's tests share: a run of a probe or of the
// keeper to its end, and what is left of a case once it has had time to go.
#pragma once

#include "test_environment.hpp"

#include <harness/run.hpp>

#include <string>
#include <vector>

namespace guard_cases {

// Runs `command` to its end, with `environment` added, its output on a
// pipe, in `directory` (empty: ours). A case's folder is handed on so, not
// written into a shell command, where a quote in its path would end a word.
inline harness::Outcome run_to_end(const std::vector<std::string>& command,
                                   const std::vector<std::string>& environment,
                                   const std::string& directory = "")
{
    harness::Run run;
    run.command = command;
    run.environment = environment;
    run.directory = directory;
    run.output = harness::Output::pipe;
    run.deadline = harness::milliseconds(30'000);
    return harness::run(run);
}

// What still carries `tag`, once up to 10 s have given it time to go.
inline std::string left_running(const std::string& tag)
{
    return support::left_within(harness::milliseconds(10'000),
                                [&tag] { return support::processes_marked(tag); });
}

} // namespace guard_cases
