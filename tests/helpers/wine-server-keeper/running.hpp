// Commands that the keeper runs (Wine's server, its programs), each with
// its output to the keeper's and its input from /dev/null.
//
// Offers a command started, and a command run to its end within a bound,
// told apart from one that failed, ran out of time, or outlived the
// keeper's runner. Promises that run() returns by its bound, with the
// command it started reaped or killed; what that command left running
// carries the keeper's mark. Asks its caller to have marked itself first
// (harness/marks.hpp), so that what is left can be found.
#pragma once

#include "protocol.hpp"

#include <harness/process.hpp>

#include <memory>
#include <string>
#include <vector>

namespace keeper {

// How a command that the keeper ran ended.
enum class Ran { succeeded, unsuccessful, out_of_time, runner_ended };

// A command, started with its output to ours. One that cannot be started
// throws std::system_error, saying which and why.
std::unique_ptr<harness::Child> start_quietly(const std::vector<std::string>& command);

// Runs a command, its output to ours, until it ends or `until`, or until
// the runner (-1: none) ends; one that has not ended by then is killed.
Ran run(const std::vector<std::string>& command, Clock::time_point until, int runner = -1);

// Why a command of Wine's start did not do its part, `given` its time, or
// nothing.
std::string why_not(const std::vector<std::string>& command, Ran ran, seconds given);

} // namespace keeper
