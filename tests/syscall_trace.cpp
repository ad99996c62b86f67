#include "syscall_trace.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>
#include <utility>

namespace support::syscall_trace {
namespace {

const std::string unfinished = " <unfinished ...>";
const std::string resumed_from = "<... ";
const std::string resumed = " resumed>";

// The number that follows `key` in `text`, -1 if none does.
long long number_after(const std::string& text, const std::string& key)
{
    const auto at = text.find(key);
    if (at == std::string::npos)
        return -1;
    const auto digits = text.find_first_of("0123456789", at + key.size());
    return digits == at + key.size() ? std::stoll(text.substr(digits)) : -1;
}

bool is_name(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
    });
}

// A call as the tracer writes it after its prefix: "name(arguments) = result".
Call parse_call(const std::string& text)
{
    Call call;
    const auto open = text.find('(');
    if (open == std::string::npos || !is_name(text.substr(0, open)))
        return call;
    call.name = text.substr(0, open);
    call.fd = number_after(text, call.name + "(");
    std::string packed = text;
    packed.erase(std::remove(packed.begin(), packed.end(), ' '), packed.end());
    if (const auto result = packed.rfind(")="); result != std::string::npos) {
        const auto comma = packed.rfind(',', result);
        if (comma != std::string::npos)
            call.count = number_after(packed.substr(comma, result - comma), ",");
    }
    const long long seconds = number_after(packed, "tv_sec=");
    const long long nanoseconds = number_after(packed, "tv_nsec=");
    if (seconds >= 0 && nanoseconds >= 0)
        call.sleep_ns = seconds * 1'000'000'000 + nanoseconds;
    return call;
}

// A line's process, where it names one, and the call that follows.
struct Parts {
    long pid = 0;
    std::string text;
};

// The word of `line` at `at`, up to the next blank.
std::string word_at(const std::string& line, std::size_t at)
{
    return line.substr(at, line.find(' ', at) - at);
}

bool made_of(const std::string& word, const char* characters)
{
    return !word.empty() && word.find_first_not_of(characters) == std::string::npos;
}

// The process ("[pid 123] " from strace -f, "123 " from qemu or strace -f
// -o) and the time (strace -t, -tt, -ttt) read off the front of a line.
Parts split_prefix(const std::string& line)
{
    Parts parts;
    std::size_t at = line.find_first_not_of(' ');
    if (at != std::string::npos && line.compare(at, 5, "[pid ") == 0) {
        const auto close = line.find(']', at);
        const auto number = line.find_first_not_of(' ', at + 5);
        parts.pid = static_cast<long>(number_after(line.substr(number, close - number), ""));
        at = close == std::string::npos ? close : line.find_first_not_of(' ', close + 1);
    } else if (at != std::string::npos && made_of(word_at(line, at), "0123456789")
               && line.find(' ', at) != std::string::npos) {
        parts.pid = static_cast<long>(number_after(word_at(line, at), ""));
        at = line.find_first_not_of(' ', line.find(' ', at));
    }
    // A time has a colon or a point in it: "12:34:56", "12:34:56.789012", "1700000000.123456".
    if (const std::string time = at == std::string::npos ? "" : word_at(line, at);
        made_of(time, "0123456789:.") && time.find_first_of(":.") != std::string::npos)
        at = line.find_first_not_of(' ', at + time.size());
    parts.text = at == std::string::npos ? "" : line.substr(at);
    return parts;
}

// The calls read so far, and the text of each process's call that is cut
// short and waits for the rest, with where it stands among them.
struct Reading {
    std::vector<Call> calls;
    std::map<long, std::pair<std::size_t, std::string>> cut;
};

// "<... name resumed>rest": the rest joined to the call it ends. One whose
// beginning the trace does not hold is known by its name alone.
void resume(Reading& reading, const Parts& parts, const std::string& line)
{
    const auto end = parts.text.find(resumed);
    const auto waiting = reading.cut.find(parts.pid);
    if (waiting == reading.cut.end()) {
        Call call;
        call.pid = parts.pid;
        call.name = parts.text.substr(resumed_from.size(), end - resumed_from.size());
        call.line = line;
        reading.calls.push_back(std::move(call));
        return;
    }
    const auto& [at, begun] = waiting->second;
    Call joined = parse_call(begun + parts.text.substr(end + resumed.size()));
    joined.pid = parts.pid;
    joined.line = reading.calls[at].line + "\n" + line;
    reading.calls[at] = std::move(joined);
    reading.cut.erase(waiting);
}

void read_line(Reading& reading, const std::string& line)
{
    Parts parts = split_prefix(line);
    if (parts.text.rfind(resumed_from, 0) == 0 && parts.text.find(resumed) != std::string::npos) {
        resume(reading, parts, line);
        return;
    }
    const bool cut_short =
        parts.text.size() >= unfinished.size()
        && parts.text.compare(parts.text.size() - unfinished.size(), unfinished.size(), unfinished)
               == 0;
    if (cut_short)
        parts.text.resize(parts.text.size() - unfinished.size());
    Call call = parse_call(parts.text);
    if (call.name.empty())
        return;
    call.pid = parts.pid;
    call.line = line;
    if (cut_short)
        reading.cut[parts.pid] = {reading.calls.size(), parts.text};
    reading.calls.push_back(std::move(call));
}

} // namespace

std::vector<Call> read_calls(const std::string& trace)
{
    Reading reading;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);)
        read_line(reading, line);
    return std::move(reading.calls);
}

std::vector<Call> typing_calls(const std::string& trace)
{
    std::vector<Call> calls;
    for (Call& call : read_calls(trace)) {
        const bool sleep = call.name == "nanosleep" || call.name == "clock_nanosleep";
        const bool output = call.name == "write" && (call.fd == 1 || call.fd == 2);
        if (output || (call.name == "read" && call.fd == 0) || sleep)
            calls.push_back(std::move(call));
    }
    return calls;
}

} // namespace support::syscall_trace
