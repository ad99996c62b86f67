#include "syscall_trace.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <string>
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
    joined.text = begun + parts.text.substr(end + resumed.size());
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
    call.text = parts.text;
    if (cut_short)
        reading.cut[parts.pid] = {reading.calls.size(), parts.text};
    reading.calls.push_back(std::move(call));
}

// ---- The files a call changes -------------------------------------------

// An argument as strace -y writes it: a string, or a descriptor with its
// file ("3</a/b>", "AT_FDCWD</a>"), escapes undone; or anything else.
struct Argument {
    enum class Kind { string, descriptor, other } kind = Kind::other;
    std::string text;
};

// strace's escapes: \ooo in octal, \xhh, and \n, \t, \", \\.
std::string unescaped(const std::string& text)
{
    std::string plain;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '\\' || at + 1 == text.size()) {
            plain += text[at];
            continue;
        }
        const char next = text[++at];
        if (next >= '0' && next <= '7') {
            const std::size_t digits =
                std::min<std::size_t>(3, text.find_first_not_of("01234567", at) - at);
            plain += static_cast<char>(std::stoi(text.substr(at, digits), nullptr, 8));
            at += digits - 1;
        } else if (next == 'x' && at + 2 < text.size()) {
            plain += static_cast<char>(std::stoi(text.substr(at + 1, 2), nullptr, 16));
            at += 2;
        } else {
            plain += next == 'n' ? '\n' : next == 't' ? '\t' : next;
        }
    }
    return plain;
}

// The end of what starts at `at` and ends at the first `close` not escaped.
std::size_t end_of(const std::string& text, std::size_t at, char close)
{
    for (; at < text.size() && text[at] != close; ++at)
        if (text[at] == '\\')
            ++at;
    return at;
}

// The arguments of a call's text, up to its result.
std::vector<Argument> arguments_of(const std::string& text)
{
    std::vector<Argument> arguments;
    const auto result = text.rfind(" = "); // after the arguments, padded
    for (std::size_t at = text.find('(') + 1; at < result && at < text.size(); ++at) {
        if (text[at] == '"') {
            const auto close = end_of(text, at + 1, '"');
            arguments.push_back(
                {Argument::Kind::string, unescaped(text.substr(at + 1, close - at - 1))});
            at = close;
        } else if (text[at] == '<') {
            const auto close = end_of(text, at + 1, '>');
            arguments.push_back(
                {Argument::Kind::descriptor, unescaped(text.substr(at + 1, close - at - 1))});
            at = close;
        } else if (text[at] == ',') {
            if (arguments.empty() || arguments.back().kind != Argument::Kind::other)
                arguments.push_back({});
        }
    }
    return arguments;
}

const std::set<std::string> named_changes = {
    "creat",     "mkdir",    "mkdirat",   "rename",      "renameat",    "renameat2",
    "unlink",    "unlinkat", "rmdir",     "link",        "linkat",      "symlink",
    "symlinkat", "truncate", "mknod",     "mknodat",     "chmod",       "fchmodat",
    "chown",     "lchown",   "fchownat",  "utime",       "utimes",      "utimensat",
    "futimesat", "setxattr", "lsetxattr", "removexattr", "lremovexattr"};
const std::set<std::string> descriptor_changes = {"fchmod", "fchown", "fsetxattr", "fremovexattr",
                                                  "ftruncate"};

bool opens_to_write(const Call& call)
{
    if (call.name != "open" && call.name != "openat" && call.name != "openat2")
        return false;
    for (const char* flag : {"O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC"})
        if (call.text.find(flag) != std::string::npos)
            return true;
    return false;
}

// The paths a call changes, each as `folder` (the process's working
// folder, where known) makes it.
std::vector<std::string> changed_by(const Call& call, const std::string& folder)
{
    std::vector<std::string> paths;
    const std::vector<Argument> arguments = arguments_of(call.text);
    if (descriptor_changes.contains(call.name)) {
        if (!arguments.empty() && arguments.front().kind == Argument::Kind::descriptor)
            paths.push_back(arguments.front().text);
        return paths;
    }
    if (!named_changes.contains(call.name) && !opens_to_write(call))
        return paths;
    // A link's target is written into it, not changed.
    const bool skip_first = call.name == "symlink" || call.name == "symlinkat";
    bool skipped = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const Argument& argument = arguments[i];
        if (argument.kind != Argument::Kind::string)
            continue;
        if (skip_first && !skipped) {
            skipped = true;
            continue;
        }
        if (argument.text.rfind('/', 0) == 0)
            paths.push_back(argument.text);
        else if (i > 0 && arguments[i - 1].kind == Argument::Kind::descriptor)
            paths.push_back(arguments[i - 1].text + "/" + argument.text);
        else
            paths.push_back(folder.empty() ? argument.text : folder + "/" + argument.text);
    }
    // utimensat(3</file>, NULL, ...) changes the descriptor's file.
    if (paths.empty() && call.name == "utimensat" && !arguments.empty()
        && arguments.front().kind == Argument::Kind::descriptor)
        paths.push_back(arguments.front().text);
    return paths;
}

} // namespace

std::vector<FileCall> changes(const std::vector<Call>& calls)
{
    std::vector<FileCall> found;
    std::map<long, std::string> folders; // each process's working folder, as last seen
    for (const Call& call : calls) {
        if (const auto at = call.text.find("AT_FDCWD<"); at != std::string::npos)
            folders[call.pid] =
                unescaped(call.text.substr(at + 9, end_of(call.text, at + 9, '>') - at - 9));
        const auto result = call.text.rfind(" = ");
        if (result == std::string::npos || call.text.compare(result, 6, " = -1 ") == 0)
            continue;
        for (std::string& path : changed_by(call, folders[call.pid]))
            found.push_back({std::move(path), call.line});
    }
    return found;
}

std::vector<FileCall> opened(const std::vector<Call>& calls)
{
    std::vector<FileCall> found;
    for (const Call& call : calls) {
        const auto result = call.text.rfind(" = ");
        if ((call.name != "open" && call.name != "openat" && call.name != "openat2"
             && call.name != "creat")
            || result == std::string::npos)
            continue;
        const auto file = call.text.find('<', result);
        if (file != std::string::npos)
            found.push_back(
                {unescaped(call.text.substr(file + 1, end_of(call.text, file + 1, '>') - file - 1)),
                 call.line});
    }
    return found;
}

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
