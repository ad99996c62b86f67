/*
 * Builds the command lines that the benchmark compares, and holds the typing loop behind one of
 * them. all_contenders looks each outside tool up on PATH, and one that isn't there keeps its
 * place in the list with an empty command. The floor contender runs the benchmark's own binary
 * again with --floor, which leads to type_at_the_floor.
 */
#include "contenders.hpp"

#include "expected_message.hpp"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <sstream>

#include <unistd.h>

namespace bench {

using expected::message;

int type_at_the_floor()
{
    for (const char c : message) {
        [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, &c, 1);
        // The unslept remainder is written back into pause, so a sleep cut short by a signal
        // resumes with what is left.
        timespec pause{0, std::chrono::nanoseconds(expected::pause).count()};
        while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, &pause) != 0) {
        }
    }
    return 0;
}

namespace {

std::optional<std::string> on_path(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        // An empty PATH entry means the current directory.
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

// The command with the tool found on PATH, or none.
std::vector<std::string> installed(const std::string& tool, std::vector<std::string> arguments)
{
    const auto path = on_path(tool);
    if (!path)
        return {};
    arguments.insert(arguments.begin(), *path);
    return arguments;
}

} // namespace

std::vector<Contender> all_contenders(const std::string& greeting, const std::string& self)
{
    // r is m without its first character, and cutting r off the end of m leaves that character:
    // abc prints a and goes on with bc.
    const std::string sh_loop =
        "m=$1; while [ -n \"$m\" ]; do r=${m#?}; printf '%s' \"${m%\"$r\"}\";"
        " m=$r; sleep 0.2; done";
    const std::string python_loop =
        "import sys, time\n"
        "for c in sys.argv[1]:\n"
        "    sys.stdout.write(c); sys.stdout.flush(); time.sleep(0.2)\n";
    return {
        {"greeting", {greeting}, ""},
        {"floor", {self, "--floor"}, ""},
        {"pv", installed("pv", {"-qL", "5"}), message},
        {"sh", installed("sh", {"-c", sh_loop, "sh", message}), ""},
        {"python3", installed("python3", {"-c", python_loop, message}), ""},
    };
}

} // namespace bench
