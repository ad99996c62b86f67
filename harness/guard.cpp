#include "guard.hpp"

#include "descriptors.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace harness {
namespace {

int to_guard = -1;    // the write end of the pipe to this process's guard
std::string own_mark; // NAME=value

// What the guard is told, a line each: a path to remove, or this empty line
// when nothing of the guarded process is left running.
const std::string nothing_left = "\n";

void tell_guard(const std::string& line)
{
    write_all(Fd(::dup(to_guard)), line);
}

// Ending normally, this process stops what is left of it itself, so that
// whoever waits for it to end finds nothing of it running afterwards. Every
// orphan of what it started has become its child: with none left, there is
// nothing to look for, and its guard is told so.
void end_guarded()
{
    pid_t reaped = 0;
    while ((reaped = ::waitpid(-1, nullptr, WNOHANG)) > 0) {
    }
    if (reaped < 0 && errno == ECHILD)
        tell_guard(nothing_left);
    else
        stop_marked(own_mark);
}

// The names of a /proc folder's processes or threads.
std::vector<std::string> entries(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* listed = ::opendir(folder.c_str());
    if (listed == nullptr)
        return names;
    while (const dirent* entry = ::readdir(listed)) {
        const std::string name = entry->d_name;
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
            names.push_back(name);
    }
    ::closedir(listed);
    return names;
}

// The environment of a process (or thread) as /proc shows it, NUL after
// each variable; empty when it cannot be read.
std::string environment_of(const std::string& process)
{
    std::ifstream file(process + "/environ", std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Does the environment (NUL after each variable) hold `mark` (NAME=value),
// or NAME with `value` among the ones its value lists?
bool holds(const std::string& environment, const std::string& mark)
{
    const std::string name = mark.substr(0, mark.find('=') + 1);
    const std::string value = mark.substr(name.size());
    for (std::size_t at = 0; at < environment.size();) {
        const std::size_t end = std::min(environment.find('\0', at), environment.size());
        if (environment.compare(at, name.size(), name) == 0) {
            const std::string values =
                ':' + environment.substr(at + name.size(), end - at - name.size()) + ':';
            if (values.find(':' + value + ':') != std::string::npos)
                return true;
        }
        at = end + 1;
    }
    return false;
}

void pause_ms(int ms)
{
    ::poll(nullptr, 0, ms);
}

// What the guarded process said until it had gone (then the pipe from it
// ends): the paths to remove, and whether it left nothing running.
struct Told {
    std::vector<std::string> paths;
    bool nothing_left = false;
};
Told told_until_the_end(int from_guarded)
{
    Told told;
    std::string unread;
    std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t n = ::read(from_guarded, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return told;
        unread.append(buffer.data(), static_cast<std::size_t>(n));
        for (auto end = unread.find('\n'); end != std::string::npos; end = unread.find('\n')) {
            if (end == 0)
                told.nothing_left = true;
            else
                told.paths.push_back(unread.substr(0, end));
            unread.erase(0, end + 1);
        }
    }
}

// The guard itself: out of the guarded process's session and deaf to what
// ends it (a ^C to its process group), and holding none of its descriptors,
// so that a test runner waiting for the guarded process's output to close
// does not wait for this one too.
[[noreturn]] void guard(int from_guarded, const std::string& mark)
{
    ::setsid();
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
        static_cast<void>(std::signal(sig, SIG_IGN));
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd)
        ::dup2(null, fd);
    ::dup2(from_guarded, 3);
    ::close_range(4, ~0U, 0);

    const Told told = told_until_the_end(3);
    if (!told.nothing_left)
        stop_marked(mark);
    for (const std::string& path : told.paths) {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    ::_exit(0);
}

} // namespace

// The processes, other than this one, whose environment holds `mark`. A
// process whose first thread has ended while others go on (Wine's do) is
// read through one of those.
std::vector<int> marked(const std::string& mark)
{
    std::vector<int> found;
    for (const std::string& name : entries("/proc")) {
        const pid_t pid = std::stoi(name);
        const std::string process = "/proc/" + name;
        std::string environment = environment_of(process);
        const std::string threads = process + "/task/";
        if (environment.empty())
            for (const std::string& thread : entries(threads))
                if (environment.empty())
                    environment = environment_of(threads + thread);
        if (pid != ::getpid() && holds(environment, mark))
            found.push_back(pid);
    }
    return found;
}

void guard_this_process()
{
    if (to_guard >= 0)
        return;
    // A test runner that is stopped on its own (a CI job's timeout) takes
    // its tests with it; the guard then does the rest.
    const pid_t parent = ::getppid();
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        fail("prctl");
    if (::getppid() != parent) // it went before the line above
        static_cast<void>(::raise(SIGKILL));

    prepare_process();
    const std::string value =
        std::to_string(::getpid()) + "-"
        + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    own_mark = std::string(mark_variable) + "=" + value;
    auto [from_guarded, ours] = make_pipe();
    const pid_t pid = ::fork();
    if (pid < 0)
        fail("fork");
    if (pid == 0) {
        // Its parent goes at once: the guard is no child of this process,
        // which is about to adopt every orphan of its own.
        if (::fork() != 0)
            ::_exit(0);
        guard(from_guarded.get(), own_mark);
    }
    ::waitpid(pid, nullptr, 0);
    to_guard = ours.release();
    // Whatever leaves the process that started it (Wine's daemons do) comes
    // to this one, so that at its end it knows whether anything is left.
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
        fail("prctl");
    // Added to the marks it was started with: a guarded process that a test
    // starts is that test's too, and so is everything it starts.
    const char* outer = std::getenv(mark_variable);
    const std::string marks = outer != nullptr && *outer != '\0' ? outer + (":" + value) : value;
    if (::setenv(mark_variable, marks.c_str(), 1) != 0)
        fail("setenv");
    if (std::atexit(end_guarded) != 0)
        fail("atexit");
}

void guard_removes(const std::string& path)
{
    if (to_guard >= 0)
        tell_guard(path + "\n");
}

void stop_marked(const std::string& mark)
{
    std::vector<pid_t> found = marked(mark);
    for (const pid_t pid : found)
        ::kill(pid, SIGTERM);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!found.empty() && std::chrono::steady_clock::now() < until) {
        pause_ms(20);
        found = marked(mark);
    }
    // Killed, and again whatever they started meanwhile.
    for (int round = 0; round < 100 && !found.empty(); ++round) {
        for (const pid_t pid : found)
            ::kill(pid, SIGKILL);
        pause_ms(20);
        found = marked(mark);
    }
}

} // namespace harness
