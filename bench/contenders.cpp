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

// The pause in seconds, as sleep(1) and Python's time.sleep() take it,
// without trailing zeros: "0.2", "0.25", "1".
std::string seconds_text(std::chrono::milliseconds pause)
{
    std::string text = std::to_string(pause.count() / 1000);
    if (const auto rest = pause.count() % 1000; rest != 0) {
        std::string digits = std::to_string(rest + 1000).substr(1);
        digits.erase(digits.find_last_not_of('0') + 1);
        text += "." + digits;
    }
    return text;
}

// pv types whole characters a second (-L takes an integer), which keeps
// the pause only where the pause divides a second evenly. Elsewhere
// (150 ms would be 6.67 a second) it is not run: at the nearest whole rate
// its overshoot would be the rounding's, not pv's.
Contender pv_contender()
{
    static_assert(expected::pause.count() > 0);
    const std::chrono::milliseconds second = std::chrono::seconds(1);
    if (second % expected::pause != std::chrono::milliseconds::zero())
        return {"pv",
                {},
                "",
                "not run: " + std::to_string(expected::pause.count())
                    + " ms a character is no whole rate a second"};
    return {"pv", installed("pv", {"-qL", std::to_string(second / expected::pause)}), message};
}

// The word as sh reads it back: bare where it holds nothing sh would read,
// in single quotes otherwise.
std::string quoted(const std::string& word)
{
    const bool bare = !word.empty()
                      && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                "abcdefghijklmnopqrstuvwxyz"
                                                "0123456789_./=+-:,@%")
                             == std::string::npos;
    if (bare)
        return word;
    std::string text = "'";
    for (const char c : word)
        text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
}

} // namespace

void print_commands(std::ostream& out, const std::vector<Contender>& contenders)
{
    for (const Contender& contender : contenders) {
        out << contender.name << ":";
        if (contender.command.empty())
            out << " (" << contender.not_run << ")";
        for (const std::string& word : contender.command)
            out << " " << quoted(word);
        if (!contender.command.empty() && !contender.input.empty())
            out << " (the message on its input)";
        out << "\n";
    }
}

std::vector<Contender> all_contenders(const std::string& greeting, const std::string& self)
{
    const std::string seconds = seconds_text(expected::pause);
    const std::string sh_loop =
        "m=$1; while [ -n \"$m\" ]; do r=${m#?}; printf '%s' \"${m%\"$r\"}\";"
        " m=$r; sleep "
        + seconds + "; done";
    const std::string python_loop = "import sys, time\n"
                                    "for c in sys.argv[1]:\n"
                                    "    sys.stdout.write(c); sys.stdout.flush(); time.sleep("
                                    + seconds + ")\n";
    return {
        {"greeting", {greeting}, ""},
        {"floor", {self, "--floor"}, ""},
        pv_contender(),
        {"sh", installed("sh", {"-c", sh_loop, "sh", message}), ""},
        {"python3", installed("python3", {"-c", python_loop, message}), ""},
    };
}

} // namespace bench
