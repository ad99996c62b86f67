/*
 * Marks processes through an environment variable, so that programs started with it can be found
 * and ended later. add_mark() draws a random mark and puts it into this process's own environment,
 * which programs started afterwards inherit. marked() scans /proc for it, and stop_marked()
 * repeats that scan, signalling what it finds, until nothing is left or time runs out.
 */
#include <harness/marks.hpp>

#include <harness/descriptors.hpp>
#include <harness/random.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <set>
#include <string_view>
#include <thread>

namespace harness {
namespace {

using std::chrono::steady_clock;

// Each wait of the stopping, and how long each kind of process is given.
constexpr std::chrono::milliseconds step{25};
constexpr std::chrono::seconds asked_time{2};
constexpr std::chrono::seconds guard_time{30};

// Does the environment (NUL after each variable) hold `mark` (NAME=value),
// or NAME with `value` among the ones its value lists?
bool environment_holds(std::string_view environment, const std::string& mark)
{
    // The '=' stays in the name, so that M= does not match a variable M2=.
    const std::string name = mark.substr(0, mark.find('=') + 1);
    const std::string value = ':' + mark.substr(name.size()) + ':';
    while (!environment.empty()) {
        const std::string_view variable = environment.substr(0, environment.find('\0'));
        environment.remove_prefix(std::min(variable.size() + 1, environment.size()));
        if (variable.substr(0, name.size()) == name) {
            // Colons at both ends make the search match whole values: 12:ab becomes :12:ab:, which
            // holds :ab: but not :b:.
            const std::string values = ':' + std::string(variable.substr(name.size())) + ':';
            if (values.find(value) != std::string::npos)
                return true;
        }
    }
    return false;
}

} // namespace

std::string make_mark()
{
    return std::string(mark_variable) + "=" + random_characters(32, hexadecimal_digits);
}

void hand_on(const std::string& mark)
{
    const std::string value = mark.substr(mark.find('=') + 1);
    const char* outer = std::getenv(mark_variable);
    const std::string marks = outer != nullptr && *outer != '\0' ? outer + (":" + value) : value;
    // A Command gathers its environment when constructed, so a mark added later does not reach its
    // program.
    if (::setenv(mark_variable, marks.c_str(), 1) != 0)
        fail("setenv");
}

std::string add_mark()
{
    std::string mark = make_mark();
    hand_on(mark);
    return mark;
}

std::vector<ProcEntry> marked(const std::string& mark)
{
    return processes_where([&mark](const ProcEntry& process) {
        return environment_holds(process.environment(), mark);
    });
}

// Searches anew each round, which also catches processes started meanwhile. An ordinary process
// gets one SIGTERM, then SIGKILL every round from 2 seconds on; one named guard_name gets nothing
// until 30.
void stop_found(const Finder& find)
{
    const auto started = steady_clock::now();
    std::set<pid_t> asked;
    for (;;) {
        const std::vector<ProcEntry> found = find();
        if (found.empty())
            return;
        const auto waited = steady_clock::now() - started;
        for (const ProcEntry& process : found) {
            if (process.name() == guard_name) {
                if (waited >= guard_time)
                    process.signal(SIGKILL);
            } else if (waited >= asked_time) {
                process.signal(SIGKILL);
            } else if (asked.insert(process.pid()).second) {
                process.signal(SIGTERM);
            }
        }
        if (waited >= guard_time + asked_time)
            return; // what a SIGKILL cannot end, nothing here can
        std::this_thread::sleep_for(step);
    }
}

void stop_marked(const std::string& mark)
{
    stop_found([&mark] { return marked(mark); });
}

} // namespace harness
