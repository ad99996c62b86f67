/*
 * Starts commands as children and watches them by polling, without blocking on their end. run()
 * gives a Ran, which why_not() turns into a message, empty on success.
 */
#include "running.hpp"

#include <harness/descriptors.hpp>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace keeper {
namespace {

std::string described(const std::vector<std::string>& command)
{
    std::string line;
    for (const std::string& word : command)
        line += (line.empty() ? "" : " ") + word;
    return line;
}

} // namespace

std::unique_ptr<harness::Child> start_quietly(const std::vector<std::string>& command)
{
    const harness::Command line(command, {}, "");
    // Held only until this function returns, by which time the child has been constructed with it.
    const harness::Fd nothing = harness::open_checked("/dev/null", O_RDONLY);
    return std::make_unique<harness::Child>(
        line, harness::Descriptors{nothing.get(), STDOUT_FILENO, STDERR_FILENO, -1});
}

Ran run(const std::vector<std::string>& command, Clock::time_point until, int runner)
{
    const std::unique_ptr<harness::Child> child = start_quietly(command);
    for (;;) {
        // Checked before the deadline, so a command that has ended by the last look counts by its
        // exit status and not as out of time.
        if (child->reap(false))
            return child->ended()->exit_status == 0 ? Ran::succeeded : Ran::unsuccessful;
        if (Clock::now() >= until)
            return Ran::out_of_time;
        // Serves as the pause of one step between looks, cut short when the runner's pidfd turns
        // readable; with -1, poll only sleeps.
        pollfd ended{runner, POLLIN, 0};
        if (::poll(&ended, 1, static_cast<int>(step.count())) == 1)
            return Ran::runner_ended;
    }
}

std::string why_not(const std::vector<std::string>& command, Ran ran, seconds given)
{
    switch (ran) {
    case Ran::succeeded:
        return "";
    case Ran::unsuccessful:
        return described(command) + " failed";
    case Ran::out_of_time:
        // The only case that uses `given`, which is for the message alone; run() itself goes by
        // its deadline.
        return described(command) + " did not end within " + std::to_string(given.count()) + " s";
    case Ran::runner_ended:
        return "its runner ended while " + described(command) + " ran";
    }
    return "";
}

} // namespace keeper
