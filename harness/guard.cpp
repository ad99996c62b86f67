#include "guard.hpp"

#include "folders.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace harness {
namespace {

using std::chrono::steady_clock;

int to_guard = -1;    // the write end of the pipe to this process's guard
pid_t guarded = -1;   // this process, as against a fork of it
std::string own_mark; // NAME=value

// What the guard is told, a line each: a folder to remove, or that nothing
// of the guarded process is left running.
constexpr std::string_view remove_word = "remove ";
constexpr std::string_view nothing_left = "nothing-left";
// What the guard answers once it is running; anything else says why not.
constexpr std::string_view running = "running";

// Each wait of the stopping, and how long each kind of process is given.
constexpr std::chrono::milliseconds step{25};
constexpr std::chrono::seconds asked_time{2};
constexpr std::chrono::seconds guard_time{30};

void write_fully(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

void tell_guard(const std::string& line)
{
    write_fully(to_guard, line + "\n");
}

// The names of a folder's entries that are numbers: /proc's processes, a
// process's threads or descriptors.
std::vector<std::string> numbered_entries(int folder)
{
    std::vector<std::string> numbered = names_in(folder);
    numbered.erase(std::remove_if(numbered.begin(), numbered.end(),
                                  [](const std::string& name) {
                                      return name.find_first_not_of("0123456789")
                                             != std::string::npos;
                                  }),
                   numbered.end());
    return numbered;
}

std::vector<std::string> numbered_entries(const char* path)
{
    const Fd folder(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return folder.open() ? numbered_entries(folder.get()) : std::vector<std::string>{};
}

// A file below an open /proc entry, whole; empty when it cannot be read
// (the process has gone, or it is not ours to read).
std::string read_below(int entry, const std::string& name)
{
    const Fd file(::openat(entry, name.c_str(), O_RDONLY | O_CLOEXEC));
    std::string contents;
    std::array<char, 4096> buffer{};
    ssize_t n = 0;
    while (file.open() && (n = ::read(file.get(), buffer.data(), buffer.size())) > 0)
        contents.append(buffer.data(), static_cast<std::size_t>(n));
    return contents;
}

// A process's environment as /proc shows it, NUL after each variable. A
// process whose first thread has ended while others go on (Wine's do) is
// read through one of those.
std::string environment_of(int entry)
{
    std::string environment = read_below(entry, "environ");
    if (!environment.empty())
        return environment;
    const Fd threads(::openat(entry, "task", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!threads.open())
        return environment;
    for (const std::string& thread : numbered_entries(threads.get()))
        if (environment.empty())
            environment = read_below(threads.get(), thread + "/environ");
    return environment;
}

// Does the environment (NUL after each variable) hold `mark` (NAME=value),
// or NAME with `value` among the ones its value lists?
bool environment_holds(std::string_view environment, const std::string& mark)
{
    const std::string name = mark.substr(0, mark.find('=') + 1);
    const std::string value = ':' + mark.substr(name.size()) + ':';
    while (!environment.empty()) {
        const std::string_view variable = environment.substr(0, environment.find('\0'));
        environment.remove_prefix(std::min(variable.size() + 1, environment.size()));
        if (variable.substr(0, name.size()) == name) {
            const std::string values = ':' + std::string(variable.substr(name.size())) + ':';
            if (values.find(value) != std::string::npos)
                return true;
        }
    }
    return false;
}

bool is_guard(const MarkedProcess& process)
{
    return read_below(process.entry.get(), "comm") == std::string(guard_name) + "\n";
}

void signal_process(const MarkedProcess& process, int sig)
{
    ::syscall(SYS_pidfd_send_signal, process.entry.get(), sig, nullptr, 0);
}

// This process's children, as the /proc entries of each of its threads
// list them: an unreaped child's pid is not used again, so these are sure.
std::vector<MarkedProcess> own_children()
{
    std::vector<MarkedProcess> children;
    for (const std::string& thread : numbered_entries("/proc/self/task")) {
        const Fd task(
            ::open(("/proc/self/task/" + thread).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        std::istringstream listed(task.open() ? read_below(task.get(), "children") : "");
        for (int pid = 0; listed >> pid;) {
            Fd entry(::open(("/proc/" + std::to_string(pid)).c_str(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (entry.open())
                children.push_back({pid, std::move(entry)});
        }
    }
    return children;
}

// Reaps what of this process's children has ended; whether any is left.
bool children_left()
{
    pid_t reaped = 0;
    while ((reaped = ::waitpid(-1, nullptr, WNOHANG)) > 0) {
    }
    return !(reaped < 0 && errno == ECHILD);
}

// Stops what carries `mark`, and with `children` this process's own
// children too, until a scan finds nothing: each is asked to end, and
// killed 2 s later; a guard is left to finish for 30 s.
//
// The one thing a scan cannot see is a fork of the guarded process that has
// not yet started its program, and so carries no mark: from the guard, such
// a child still holds the pipe (close-on-exec), so the guard searches only
// once every one has its mark; at a normal exit, they are among the
// children.
void stop_all(const std::string& mark, bool children)
{
    const auto started = steady_clock::now();
    std::set<int> asked;
    for (;;) {
        const bool left = children && children_left();
        std::vector<MarkedProcess> found = marked(mark);
        if (left)
            for (MarkedProcess& child : own_children())
                found.push_back(std::move(child));
        if (found.empty() && !left)
            return;
        const auto waited = steady_clock::now() - started;
        for (const MarkedProcess& process : found) {
            if (is_guard(process)) {
                if (waited >= guard_time)
                    signal_process(process, SIGKILL);
            } else if (waited >= asked_time) {
                signal_process(process, SIGKILL);
            } else if (asked.insert(process.pid).second) {
                signal_process(process, SIGTERM);
            }
        }
        if (waited >= guard_time + asked_time)
            return; // what a SIGKILL cannot end, nothing here can
        std::this_thread::sleep_for(step);
    }
}

// Ending normally, this process stops what is left of it itself, so that
// whoever waits for it to end finds nothing of it running afterwards. Every
// orphan of what it started has become its child: with none left, there is
// nothing to look for, and its guard is told so. A fork of it that ends
// says nothing: the guarded process itself may still be running.
void end_guarded()
{
    if (::getpid() != guarded)
        return;
    if (children_left())
        stop_all(own_mark, true);
    tell_guard(std::string(nothing_left));
}

// What the guarded process said until it had gone (then the pipe from it
// ends): the folders to remove, and whether it left nothing running.
struct Told {
    std::vector<std::pair<std::string, FolderId>> folders;
    bool nothing_left = false;
};

void take_line(const std::string& line, Told& told)
{
    if (line == nothing_left) {
        told.nothing_left = true;
        return;
    }
    if (line.compare(0, remove_word.size(), remove_word) != 0)
        return;
    std::istringstream fields(line.substr(remove_word.size()));
    FolderId id;
    std::string path;
    if (fields >> id.device >> id.inode >> id.owner && fields.get() == ' '
        && std::getline(fields, path) && !path.empty())
        told.folders.emplace_back(path, id);
}

Told read_until_the_end(int from_guarded)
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
            take_line(unread.substr(0, end), told);
            unread.erase(0, end + 1);
        }
    }
}

// Closes every descriptor from `first` on. Without close_range (a kernel
// before 5.9, or a container that forbids it), each one /proc lists.
bool close_from(int first)
{
    if (::close_range(static_cast<unsigned>(first), ~0U, 0) == 0)
        return true;
    const Fd listing(::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing.open())
        return false;
    for (const std::string& name : numbered_entries(listing.get())) {
        const int fd = std::stoi(name);
        if (fd >= first && fd != listing.get())
            ::close(fd);
    }
    return true;
}

// Readies the guard: out of the guarded process's session and deaf to what
// ends it (a ^C to its process group), and holding none of its descriptors,
// so that a test runner waiting for the guarded process's output to close
// does not wait for this one too, and that the pipe from the guarded
// process ends when the guarded process does. The pipe becomes 3 and the
// answer 4 (`answer` follows it there). Returns what failed, or nothing.
std::string ready_guard(int from_guarded, int& answer)
{
    if (::setsid() < 0)
        return std::string("setsid: ") + std::strerror(errno);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
        static_cast<void>(std::signal(sig, SIG_IGN));
    ::prctl(PR_SET_NAME, guard_name);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0)
        return std::string("/dev/null: ") + std::strerror(errno);
    for (int fd = 0; fd <= 2; ++fd)
        ::dup2(null, fd);
    // Both pipes were made above 2, the answer after the other: 3 is not it.
    if (::dup2(from_guarded, 3) != 3 || ::dup2(answer, 4) != 4)
        return std::string("dup2: ") + std::strerror(errno);
    answer = 4;
    if (!close_from(5))
        return std::string("closing the guarded process's descriptors: ") + std::strerror(errno);
    return "";
}

[[noreturn]] void guard(int from_guarded, int answer, const std::string& mark)
{
    const std::string failed = ready_guard(from_guarded, answer);
    write_fully(answer, failed.empty() ? running : failed);
    if (!failed.empty())
        ::_exit(1);
    ::close(answer);

    const Told told = read_until_the_end(3);
    if (!told.nothing_left)
        stop_all(mark, false);
    for (const auto& [path, id] : told.folders)
        remove_folder(path, id);
    ::_exit(0);
}

// Starts the guard, forked twice so as to be no child of this process,
// which is about to adopt every orphan of its own; returns what it answered.
std::string start_guard(const std::string& mark, Fd& to_it)
{
    auto [from_guarded, ours] = make_pipe();
    auto [answers, answer] = make_pipe();
    const pid_t between = ::fork();
    if (between < 0)
        fail("fork");
    if (between == 0) {
        const pid_t pid = ::fork();
        if (pid < 0) {
            write_fully(answer.get(), std::string("fork: ") + std::strerror(errno));
            ::_exit(1);
        }
        if (pid != 0)
            ::_exit(0);
        guard(from_guarded.get(), answer.get(), mark);
    }
    ::waitpid(between, nullptr, 0);
    answer.reset();
    std::string said;
    std::array<char, 256> buffer{};
    ssize_t n = 0;
    while ((n = ::read(answers.get(), buffer.data(), buffer.size())) > 0
           || (n < 0 && errno == EINTR))
        said.append(buffer.data(), static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    to_it = std::move(ours);
    return said;
}

std::string random_hex()
{
    std::array<unsigned char, 16> bytes{};
    if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
        fail("getrandom");
    std::string hex;
    for (const unsigned char byte : bytes) {
        hex += "0123456789abcdef"[byte >> 4];
        hex += "0123456789abcdef"[byte & 0xf];
    }
    return hex;
}

// Adds `value` to the marks this process was started with, for all it
// starts from now on: a guarded process that a test starts is that test's
// too, and so is everything it starts.
void hand_on(const std::string& value)
{
    const char* outer = std::getenv(mark_variable);
    const std::string marks = outer != nullptr && *outer != '\0' ? outer + (":" + value) : value;
    if (::setenv(mark_variable, marks.c_str(), 1) != 0)
        fail("setenv");
}

} // namespace

std::vector<MarkedProcess> marked(const std::string& mark)
{
    std::vector<MarkedProcess> found;
    const int self = ::getpid();
    for (const std::string& name : numbered_entries("/proc")) {
        const int pid = std::stoi(name);
        if (pid == self)
            continue;
        Fd entry(::open(("/proc/" + name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (entry.open() && environment_holds(environment_of(entry.get()), mark))
            found.push_back({pid, std::move(entry)});
    }
    return found;
}

void stop_marked(const std::string& mark)
{
    stop_all(mark, false);
}

std::string add_mark()
{
    const std::string value = random_hex();
    hand_on(value);
    return std::string(mark_variable) + "=" + value;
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
    // The mark is the guard's to look for, and this process's to hand on
    // from the moment the guard runs: the guard itself does not carry it.
    const std::string value = random_hex();
    own_mark = std::string(mark_variable) + "=" + value;
    Fd to_it;
    const std::string answer = start_guard(own_mark, to_it);
    if (answer != running)
        throw std::runtime_error("the tests' guard did not start"
                                 + (answer.empty() ? std::string() : ": " + answer));
    to_guard = to_it.release();
    guarded = ::getpid();
    // Whatever leaves the process that started it (Wine's daemons do) comes
    // to this one, so that at its end it knows whether anything is left.
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
        fail("prctl");
    hand_on(value);
    if (std::atexit(end_guarded) != 0)
        fail("atexit");
}

void guard_removes(const std::string& path)
{
    if (to_guard < 0)
        return;
    if (path.find('\n') != std::string::npos)
        throw std::invalid_argument("guard_removes: a line break in " + path);
    const std::optional<FolderId> id = identify_folder(path);
    if (!id)
        throw std::invalid_argument("guard_removes: not a folder: " + path);
    tell_guard(std::string(remove_word) + std::to_string(id->device) + " "
               + std::to_string(id->inode) + " " + std::to_string(id->owner) + " " + path);
}

} // namespace harness
