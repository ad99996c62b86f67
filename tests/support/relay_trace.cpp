/*
 * Turns the trace of one thread into steps by following its calls and returns on a stack of kinds.
 * One table of functions serves both to say what Wine should trace and to sort what it traced, so
 * the two cannot drift apart. A call becomes a step only if no call of its kind is already under
 * way.
 */
#include "relay_trace.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <sstream>

namespace support::relay_trace {
namespace {

// Each call that counts, by its name: its kind, and which argument tells
// its count or time (-1: none does).
struct Kind {
    const char* kind;
    int argument;
};
// The native waits take their time through a pointer, so their argument in the trace is an address
// and they get -1.
const std::map<std::string, Kind> kinds = {
    {"WriteFile", {"write", 2}},
    {"WriteConsoleA", {"write", 2}},
    {"WriteConsoleW", {"write", 2}},
    {"NtWriteFile", {"write", 6}},
    {"_write", {"write", 2}},
    {"Sleep", {"wait", 0}},
    {"SleepEx", {"wait", 0}},
    {"WaitForSingleObject", {"wait", 1}},
    {"WaitForSingleObjectEx", {"wait", 1}},
    {"WaitForMultipleObjects", {"wait", 3}},
    {"WaitForMultipleObjectsEx", {"wait", 3}},
    {"SignalObjectAndWait", {"wait", 2}},
    {"NtDelayExecution", {"wait", -1}},
    {"NtWaitForSingleObject", {"wait", -1}},
    {"NtWaitForMultipleObjects", {"wait", -1}},
    {"ReadFile", {"read", -1}},
    {"ReadConsoleA", {"read", -1}},
    {"ReadConsoleW", {"read", -1}},
    {"NtReadFile", {"read", -1}},
    {"_read", {"read", -1}},
    {"timeBeginPeriod", {"tick", 0}},
    {"timeEndPeriod", {"untick", 0}},
};

// A traced call of one thread: whether it is a call or a return, its
// function's name without its DLL's, and its arguments.
struct Traced {
    bool call;
    std::string function;
    std::vector<std::string> arguments;
};

// The arguments between the parentheses of "DLL.Function(a,b,c)"; where the
// list is cut short, only those known whole.
std::vector<std::string> arguments_of(const std::string& called)
{
    std::vector<std::string> arguments;
    const auto open = called.find('(');
    if (open == std::string::npos)
        return arguments;
    const auto close = called.find(')', open);
    std::istringstream list(called.substr(open + 1, close - open - 1));
    for (std::string argument; std::getline(list, argument, ',');)
        arguments.push_back(argument);
    // With no closing parenthesis the last argument may lack digits: "Sleep(0000" gives none
    // rather than a wait of 0.
    if (close == std::string::npos && !arguments.empty())
        arguments.pop_back();
    return arguments;
}

// "1.234:0024:Call KERNEL32.Sleep(000000c8) ret=140001234", if of `thread`.
std::optional<Traced> parse_traced(const std::string& line, const std::string& thread)
{
    const std::string mark = ":" + thread + ":";
    const auto at = line.find(mark);
    // The thread must be the second field, right after the first colon; the same text further
    // along the line does not count.
    if (at == std::string::npos || line.find(':') != at)
        return std::nullopt;
    std::istringstream rest(line.substr(at + mark.size()));
    std::string what;
    std::string called;
    // This stops at the first blank, so a list with a blank in it reaches arguments_of cut short
    // there.
    rest >> what >> called;
    if (what != "Call" && what != "Ret")
        return std::nullopt;
    const auto open = called.find('(');
    // The search runs back from the parenthesis, so a dot among the arguments is not taken for the
    // end of the DLL's name.
    const auto dot = called.rfind('.', open);
    const auto name = dot == std::string::npos ? 0 : dot + 1;
    return Traced{what == "Call", called.substr(name, open - name), arguments_of(called)};
}

// A hexadecimal argument's value, -1 if it is none.
long long hexadecimal(const std::string& argument)
{
    // The wide type keeps ffffffff as 4294967295, apart from the -1 that means no value; 000000c8
    // gives 200.
    long long value = -1;
    const auto [end, error] =
        std::from_chars(argument.data(), argument.data() + argument.size(), value, 16);
    return error == std::errc() && end == argument.data() + argument.size() ? value : -1;
}

} // namespace

std::string relay_include()
{
    std::string included;
    for (const auto& [function, kind] : kinds)
        included += (included.empty() ? "" : ";") + function;
    return included;
}

std::string first_thread(const std::string& trace)
{
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);)
        if (line.find(":trace:loaddll:") != std::string::npos
            && line.find("greeting.exe\" at ") != std::string::npos) {
            // The thread lies between the first two colons, after the time: "0.100:0024:trace:..."
            // gives "0024".
            const auto from = line.find(':') + 1;
            return line.substr(from, line.find(':', from) - from);
        }
    return "";
}

std::vector<Step> program_steps(const std::string& trace, const std::string& thread)
{
    std::vector<Step> steps;
    std::vector<std::string> open; // the kinds of the calls under way
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        const auto traced = parse_traced(line, thread);
        if (!traced)
            continue;
        const auto known = kinds.find(traced->function);
        const std::string kind = known == kinds.end() ? "" : known->second.kind;
        if (!traced->call) {
            // A return takes off the top entry without comparing names, which relies on a thread's
            // calls ending in the reverse of their order. One whose call came before the trace
            // began finds the stack empty and is passed over.
            if (!open.empty())
                open.pop_back();
            continue;
        }
        // NtWriteFile within WriteFile adds nothing, as "write" is already open, but a write
        // within a wait is a step of its own.
        if (!kind.empty() && std::find(open.begin(), open.end(), kind) == open.end()) {
            Step step{kind, -1, line};
            const int argument = known->second.argument;
            if (argument >= 0 && static_cast<std::size_t>(argument) < traced->arguments.size())
                step.value = hexadecimal(traced->arguments[static_cast<std::size_t>(argument)]);
            steps.push_back(step);
        }
        // Calls of no known kind go on the stack too, as "", so that their returns take off their
        // own entry and not that of the call around them.
        open.push_back(kind);
    }
    return steps;
}

} // namespace support::relay_trace
