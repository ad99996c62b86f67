#include "syscall_trace.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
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
    call.text = text;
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

// Where what opens at `at` (a string's '"', a file's '<') closes.
std::size_t close_of(const std::string& text, std::size_t at)
{
    return end_of(text, at + 1, text[at] == '"' ? '"' : '>');
}

// What `text` holds from the mark at `at` to its close, escapes undone.
std::string enclosed(const std::string& text, std::size_t at)
{
    return unescaped(text.substr(at + 1, close_of(text, at) - at - 1));
}

// Where a call's result starts, after the ")" that closes its arguments
// (strings and descriptors' files may hold anything); npos if it has none.
std::size_t result_of(const std::string& text)
{
    int depth = 0;
    for (std::size_t at = text.find('('); at < text.size(); ++at) {
        if (text[at] == '"' || text[at] == '<')
            at = close_of(text, at);
        else if (text[at] == '(')
            ++depth;
        else if (text[at] == ')' && --depth == 0) {
            const auto equals = text.find_first_not_of(' ', at + 1);
            return equals != std::string::npos && text.compare(equals, 2, "= ") == 0
                       ? equals + 2
                       : std::string::npos;
        }
    }
    return std::string::npos;
}

// The arguments of a call's text.
std::vector<Argument> arguments_of(const std::string& text, std::size_t result)
{
    std::vector<Argument> arguments;
    bool taken = false; // the argument under way has its string or descriptor
    for (std::size_t at = text.find('(') + 1; at < result && at < text.size(); ++at) {
        if (text[at] == '"' || text[at] == '<') {
            if (!taken)
                arguments.push_back(
                    {text[at] == '"' ? Argument::Kind::string : Argument::Kind::descriptor,
                     enclosed(text, at)});
            taken = true;
            at = close_of(text, at);
        } else if (text[at] == ',') {
            if (!taken)
                arguments.push_back({});
            taken = false;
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
const std::set<std::string> new_processes = {"fork", "vfork", "clone", "clone3"};

bool is_open(const Call& call)
{
    return call.name == "open" || call.name == "openat" || call.name == "openat2";
}

bool opens_to_write(const Call& call)
{
    if (!is_open(call))
        return false;
    const std::array<const char*, 4> flags = {"O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC"};
    return std::ranges::any_of(
        flags, [&call](const char* flag) { return call.text.find(flag) != std::string::npos; });
}

// The process number that `text` starts with, 0 if none.
long process_in(const std::string& text)
{
    const long long number = number_after(text, "");
    return number < 0 ? 0 : static_cast<long>(number);
}

// What the trace has shown of each process's working folder: the folder
// of its calls' AT_FDCWD, its chdir and fchdir, and its parent's when it
// was made.
class Folders {
public:
    // `path` as the process `pid` names it: relative ones from its working
    // folder (left relative where the trace has not shown it), and
    // /proc/<pid>/cwd as the folder of that process.
    std::string resolved(long pid, const std::string& path) const
    {
        std::string whole = path;
        if (path.rfind("/proc/", 0) == 0) {
            const auto end = path.find('/', 6);
            const std::string rest = end == std::string::npos ? "" : path.substr(end);
            const auto holder = folders_.find(process_in(path.substr(6, end - 6)));
            if (holder != folders_.end() && (rest == "/cwd" || rest.rfind("/cwd/", 0) == 0))
                whole = holder->second + rest.substr(4);
        } else if (path.rfind('/', 0) != 0) {
            const auto folder = folders_.find(pid);
            if (folder == folders_.end())
                return path;
            whole = folder->second + "/" + path;
        }
        return std::filesystem::path(whole).lexically_normal().string();
    }

    // What a call that succeeded, with its arguments and its result, shows.
    void note(const Call& call, const std::vector<Argument>& arguments, const std::string& result)
    {
        if (const auto at = call.text.find("AT_FDCWD<"); at != std::string::npos)
            folders_[call.pid] = enclosed(call.text, at + 8);
        if (call.name == "chdir" && !arguments.empty())
            folders_[call.pid] = resolved(call.pid, arguments.front().text);
        if (call.name == "fchdir" && !arguments.empty())
            folders_[call.pid] = arguments.front().text;
        if (new_processes.contains(call.name) && folders_.contains(call.pid))
            folders_[process_in(result)] = folders_[call.pid];
    }

private:
    std::map<long, std::string> folders_;
};

// The paths a call changes, each as its process names it.
std::vector<std::string> changed_by(const Call& call, const std::vector<Argument>& arguments,
                                    const Folders& folders)
{
    std::vector<std::string> paths;
    if (descriptor_changes.contains(call.name)) {
        if (!arguments.empty() && arguments.front().kind == Argument::Kind::descriptor)
            paths.push_back(folders.resolved(call.pid, arguments.front().text));
        return paths;
    }
    if (!named_changes.contains(call.name) && !opens_to_write(call))
        return paths;
    // A link's target is written into it, not changed.
    bool target = call.name == "symlink" || call.name == "symlinkat";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const Argument& argument = arguments[i];
        if (argument.kind != Argument::Kind::string || std::exchange(target, false))
            continue;
        if (argument.text.rfind('/', 0) != 0 && i > 0
            && arguments[i - 1].kind == Argument::Kind::descriptor)
            paths.push_back(
                folders.resolved(call.pid, arguments[i - 1].text + "/" + argument.text));
        else
            paths.push_back(folders.resolved(call.pid, argument.text));
    }
    // utimensat(3</file>, NULL, ...) changes the descriptor's file.
    if (paths.empty() && call.name == "utimensat" && !arguments.empty()
        && arguments.front().kind == Argument::Kind::descriptor)
        paths.push_back(folders.resolved(call.pid, arguments.front().text));
    return paths;
}

} // namespace

std::vector<FileCall> changes(const std::vector<Call>& calls)
{
    std::vector<FileCall> found;
    Folders folders;
    for (const Call& call : calls) {
        const auto result = result_of(call.text);
        if (result == std::string::npos || call.text.compare(result, 3, "-1 ") == 0)
            continue;
        const std::vector<Argument> arguments = arguments_of(call.text, result);
        for (std::string& path : changed_by(call, arguments, folders))
            found.push_back({std::move(path), call.line});
        folders.note(call, arguments, call.text.substr(result));
    }
    return found;
}

std::vector<FileCall> opened(const std::vector<Call>& calls)
{
    std::vector<FileCall> found;
    for (const Call& call : calls) {
        const auto result = result_of(call.text);
        const bool opens = is_open(call) || call.name == "creat";
        const auto file = result == std::string::npos ? result : call.text.find('<', result);
        if (opens && file != std::string::npos)
            found.push_back({enclosed(call.text, file), call.line});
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
