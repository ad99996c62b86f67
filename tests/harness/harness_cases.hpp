// What the harness's own tests share: the shell that runs their small
// programs, and how late a step of the harness may come.
#pragma once

#include <harness/run.hpp>

#include <string>

namespace harness_cases {

inline const std::string sh = "/bin/sh";

// How much later than its time a step of the harness may come on a busy
// machine. A wrong schedule is later by far: a key held back until the
// deadline (60 s by default), a run that waits out the 2 s drain.
inline constexpr double late_ms = 500;

// A run of `script` by the shell, held to a deadline of 5 s.
inline harness::Run shell(const std::string& script)
{
    harness::Run run;
    run.command = {sh, "-c", script};
    run.deadline = harness::milliseconds(5000);
    return run;
}

} // namespace harness_cases
