#include <harness/guard.hpp>

#include <harness/folders.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace harness {
namespace {

using std::chrono::steady_clock;

int to_guard = -1;    // this process's end of the socket to its guard
pid_t guarded = -1;   // this process, as against a fork of it
std::string own_mark; // NAME=value

// What the guard is told, a message each: a folder to remove (its path, with
// descriptors of its parent and of itself), or that nothing of the guarded
// process is left running.
constexpr std::string_view remove_word = "remove ";
constexpr std::string_view nothing_left = "nothing-left";
// What the guard answers once it is running; anything else says why not.
constexpr std::string_view running = "running";

// Each wait of the stopping, and how long each kind of process is given.
constexpr std::chrono::milliseconds step{25};
constexpr std::chrono::seconds asked_time{2};
constexpr std::chrono::seconds guard_time{30};
// How long a fork of the guarded process, still without its program, is
// given to start it once the guarded process has gone.
constexpr std::chrono::milliseconds fork_time{1000};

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

// One message to the guard, with the descriptors `fds`.
void tell_guard(const std::string& message, const std::vector<int>& fds = {})
{
    iovec text{const_cast<char*>(message.data()), message.size()}; // NOLINT: sendmsg's type
    msghdr sent{};
    sent.msg_iov = &text;
    sent.msg_iovlen = 1;
    std::array<char, CMSG_SPACE(2 * sizeof(int))> control{};
    if (!fds.empty()) {
        sent.msg_control = control.data();
        sent.msg_controllen = CMSG_SPACE(fds.size() * sizeof(int));
        cmsghdr* header = CMSG_FIRSTHDR(&sent);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(fds.size() * sizeof(int));
        std::memcpy(CMSG_DATA(header), fds.data(), fds.size() * sizeof(int));
    }
    while (::sendmsg(to_guard, &sent, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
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

// The processes that hold the socket whose inode is `socket`, as /proc
// lists their descriptors.
std::vector<MarkedProcess> holders_of(ino_t socket)
{
    const std::string held = "socket:[" + std::to_string(socket) + "]";
    std::vector<MarkedProcess> found;
    for (const std::string& name : numbered_entries("/proc")) {
        Fd entry(::open(("/proc/" + name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const Fd fds(entry.open() ? ::openat(entry.get(), "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                  : -1);
        std::array<char, 64> link{};
        const auto holds = [&](const std::string& fd) {
            const ssize_t n = ::readlinkat(fds.get(), fd.c_str(), link.data(), link.size());
            return n > 0 && std::string_view(link.data(), static_cast<std::size_t>(n)) == held;
        };
        const std::vector<std::string> open =
            fds.open() ? numbered_entries(fds.get()) : std::vector<std::string>{};
        if (std::any_of(open.begin(), open.end(), holds))
            found.push_back({std::stoi(name), std::move(entry)});
    }
    return found;
}

// What is to be stopped, found afresh by each scan.
using Finder = std::function<std::vector<MarkedProcess>()>;

// What carries `mark`, and this process's children that are left: every
// orphan of what it started has become one.
std::vector<MarkedProcess> marked_and_children(const std::string& mark)
{
    std::vector<MarkedProcess> found = marked(mark);
    if (children_left())
        for (MarkedProcess& child : own_children())
            found.push_back(std::move(child));
    return found;
}

// Stops what `find` finds until a scan finds nothing: each is asked to
// end, and killed 2 s later; a guard is left to finish for 30 s.
void stop_found(const Finder& find)
{
    const auto started = steady_clock::now();
    std::set<int> asked;
    for (;;) {
        const std::vector<MarkedProcess> found = find();
        if (found.empty())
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
        stop_found([] { return marked_and_children(own_mark); });
    tell_guard(std::string(nothing_left));
}

// What the guarded process said: the folders to remove, and whether it
// left nothing running; and whether its socket ended, or is held still.
struct Told {
    std::vector<MadeFolder> folders;
    bool nothing_left = false;
    bool ended = false;
};

// Descriptors that came with a message, each closed unless taken.
std::vector<Fd> descriptors_of(msghdr& received)
{
    std::vector<Fd> fds;
    for (cmsghdr* header = CMSG_FIRSTHDR(&received); header != nullptr;
         header = CMSG_NXTHDR(&received, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
            continue;
        const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
            fds.emplace_back(fd);
        }
    }
    return fds;
}

// Is `folder` one of `told`? A folder told of again and again is held once.
bool already_told(const std::vector<MadeFolder>& told, int folder)
{
    struct stat seen {};
    struct stat other {};
    return ::fstat(folder, &seen) == 0
           && std::any_of(told.begin(), told.end(), [&](const MadeFolder& made) {
                  return ::fstat(made.folder(), &other) == 0 && other.st_dev == seen.st_dev
                         && other.st_ino == seen.st_ino;
              });
}

// Takes one message, waiting for it unless `flags` says otherwise; whether
// one came (not the end, nor none yet).
bool take_message(int from_guarded, Told& told, int flags)
{
    std::array<char, 8192> text{};
    iovec into{text.data(), text.size()};
    alignas(cmsghdr) std::array<char, CMSG_SPACE(2 * sizeof(int))> control{};
    msghdr received{};
    received.msg_iov = &into;
    received.msg_iovlen = 1;
    received.msg_control = control.data();
    received.msg_controllen = control.size();
    ssize_t n = 0;
    while ((n = ::recvmsg(from_guarded, &received, flags | MSG_CMSG_CLOEXEC)) < 0
           && errno == EINTR) {
    }
    told.ended = n == 0 || (n < 0 && errno != EAGAIN);
    if (n <= 0)
        return false;
    std::vector<Fd> fds = descriptors_of(received);
    const std::string_view message(text.data(), static_cast<std::size_t>(n));
    if (message == nothing_left)
        told.nothing_left = true;
    else if (message.substr(0, remove_word.size()) == remove_word && fds.size() == 2
             && (received.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0
             && !already_told(told.folders, fds[1].get()))
        told.folders.emplace_back(std::string(message.substr(remove_word.size())),
                                  std::move(fds[0]), std::move(fds[1]));
    return true;
}

// Goes on taking messages until the socket ends or `time` has passed.
void read_for(int from_guarded, Told& told, std::chrono::milliseconds time)
{
    const auto until = steady_clock::now() + time;
    while (!told.ended) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - steady_clock::now());
        pollfd watched{from_guarded, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&watched, 1, static_cast<int>(left.count())) == 0)
            return;
        take_message(from_guarded, told, MSG_DONTWAIT);
    }
}

// What the guarded process says until its socket ends, or until it has gone
// (its pidfd, `gone`) while something else still holds the socket: a fork
// of it that never started a program, say, which no mark shows.
Told read_until_the_end(int from_guarded, int gone)
{
    Told told;
    for (;;) {
        std::array<pollfd, 2> watched{{{from_guarded, POLLIN, 0}, {gone, POLLIN, 0}}};
        if (::poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR)
            return told;
        if (watched[1].revents != 0) {
            // Its own descriptors closed as it ended: what it said is there.
            while (take_message(from_guarded, told, MSG_DONTWAIT)) {
            }
            return told;
        }
        if (watched[0].revents != 0 && !take_message(from_guarded, told, 0) && told.ended)
            return told;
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
// does not wait for this one too, and that the socket from the guarded
// process ends when the guarded process does. The socket becomes 3, the
// answer 4 (`answer` follows it there) and the guarded process's pidfd 5.
// Returns what failed, or nothing.
std::string ready_guard(int from_guarded, int& answer, pid_t guarded_pid)
{
    // Taken while the guarded process waits for the answer: it is that one.
    const int gone = static_cast<int>(::syscall(SYS_pidfd_open, guarded_pid, 0));
    if (gone < 0)
        return std::string("pidfd_open: ") + std::strerror(errno);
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
    // The socket and the pipe were made above 2, the answer after the
    // socket, and the pidfd after both: none is moved onto another.
    if (::dup2(from_guarded, 3) != 3 || ::dup2(answer, 4) != 4 || ::dup2(gone, 5) != 5)
        return std::string("dup2: ") + std::strerror(errno);
    answer = 4;
    if (!close_from(6))
        return std::string("closing the guarded process's descriptors: ") + std::strerror(errno);
    return "";
}

// The inode of a socket's end, as /proc names what holds it.
ino_t inode_of(int fd)
{
    struct stat seen {};
    return ::fstat(fd, &seen) == 0 ? seen.st_ino : 0;
}

[[noreturn]] void guard(int from_guarded, int answer, const std::string& mark, pid_t guarded_pid,
                        ino_t theirs)
{
    const std::string failed = ready_guard(from_guarded, answer, guarded_pid);
    write_fully(answer, failed.empty() ? running : failed);
    if (!failed.empty())
        ::_exit(1);
    ::close(answer);

    Told told = read_until_the_end(3, 5);
    // The guarded process has gone. What still holds its end of the socket
    // is a fork of it that has not started its program, and so shows no
    // mark: one about to start it is given a moment; one that never will is
    // stopped. Once the socket has ended, everything started carries the
    // mark.
    read_for(3, told, fork_time);
    if (!told.ended) {
        stop_found([theirs] { return holders_of(theirs); });
        read_for(3, told, asked_time);
    }
    if (!told.nothing_left)
        stop_found([&mark] { return marked(mark); });
    for (const MadeFolder& folder : told.folders)
        static_cast<void>(folder.remove());
    ::_exit(0);
}

// Starts the guard, forked twice so as to be no child of this process,
// which is about to adopt every orphan of its own; returns what it answered.
std::string start_guard(const std::string& mark, Fd& to_it)
{
    std::array<int, 2> ends{};
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends.data()) != 0)
        fail("socketpair");
    const Fd from_guarded(ends[0]);
    Fd ours(ends[1]);
    auto [answers, answer] = make_pipe();
    const pid_t guarded_pid = ::getpid();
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
        guard(from_guarded.get(), answer.get(), mark, guarded_pid, inode_of(ours.get()));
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
    stop_found([&mark] { return marked(mark); });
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

void guard_removes(const MadeFolder& folder)
{
    if (to_guard >= 0)
        tell_guard(std::string(remove_word) + folder.path(), {folder.parent(), folder.folder()});
}

} // namespace harness
