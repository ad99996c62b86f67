#include <harness/guard.hpp>

#include <harness/daemon.hpp>
#include <harness/folders.hpp>
#include <harness/marks.hpp>
#include <harness/proc_entry.hpp>
#include <harness/process.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace harness {
namespace {

using std::chrono::steady_clock;

int to_guard = -1;    // this process's end of the socket to its guard
pid_t guarded = -1;   // this process, as against a fork of it
std::string own_mark; // NAME=value

// How long a process that holds the guarded process's end of the socket
// is given to end once asked.
constexpr std::chrono::seconds holders_time{2};
// How long the guarded process waits for its guard's answer.
constexpr std::chrono::seconds answer_time{60};
// How long a fork of the guarded process, still without its program, is
// given to start it once the guarded process has gone.
constexpr std::chrono::milliseconds fork_time{1000};

// One message to the guard, with the descriptors `fds`.
void tell_guard(const std::string& message, const std::vector<int>& fds = {})
{
    iovec text{const_cast<char*>(message.data()), message.size()}; // NOLINT: sendmsg's type
    msghdr sent{};
    sent.msg_iov = &text;
    sent.msg_iovlen = 1;
    // Room for a folder's two descriptors, the most a message carries.
    alignas(cmsghdr) std::array<char, CMSG_SPACE(2 * sizeof(int))> control{};
    if (!fds.empty()) {
        if (fds.size() > 2)
            return;
        sent.msg_control = control.data();
        sent.msg_controllen = CMSG_SPACE(fds.size() * sizeof(int));
        cmsghdr* header = CMSG_FIRSTHDR(&sent);
        if (header == nullptr)
            return;
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(fds.size() * sizeof(int));
        std::memcpy(CMSG_DATA(header), fds.data(), fds.size() * sizeof(int));
    }
    while (::sendmsg(to_guard, &sent, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

// What carries `mark`, and this process's children that are left: every
// orphan of what it started has become one.
std::vector<ProcEntry> marked_and_children(const std::string& mark)
{
    std::vector<ProcEntry> found = marked(mark);
    if (reap_ended_children())
        for (ProcEntry& child : ProcEntry::self().children())
            found.push_back(std::move(child));
    return found;
}

// The processes that hold the socket whose inode is `socket`.
std::vector<ProcEntry> holders_of(ino_t socket)
{
    return processes_where(
        [socket](const ProcEntry& process) { return process.holds_socket(socket); });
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
    if (reap_ended_children())
        stop_found([] { return marked_and_children(own_mark); });
    tell_guard(std::string(guard_protocol::nothing_left));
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
    if (message == guard_protocol::nothing_left)
        told.nothing_left = true;
    else if (message.substr(0, guard_protocol::remove.size()) == guard_protocol::remove
             && fds.size() == 2 && (received.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0
             && !already_told(told.folders, fds[1].get()))
        told.folders.emplace_back(std::string(message.substr(guard_protocol::remove.size())),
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

// The inode of a socket's end, as /proc names what holds it.
ino_t inode_of(int fd)
{
    struct stat seen {};
    return ::fstat(fd, &seen) == 0 ? seen.st_ino : 0;
}

// The guard's life, once readied: until the guarded process has gone, then
// the stopping of what it left and the removal of its folders.
void guard(int from_guarded, Fd answer, const std::string& mark, pid_t guarded_pid, ino_t theirs)
{
    // Taken while the guarded process waits for the answer: it is that one.
    const std::optional<Fd> gone = open_pidfd(guarded_pid);
    if (!gone) {
        write_all(answer.get(), std::string("pidfd_open: ") + std::strerror(errno));
        return;
    }
    write_all(answer.get(), guard_protocol::running);
    answer.reset();

    Told told = read_until_the_end(from_guarded, gone->get());
    // The guarded process has gone. What still holds its end of the socket
    // is a fork of it that has not started its program, and so shows no
    // mark: one about to start it is given a moment; one that never will is
    // stopped. Once the socket has ended, everything started carries the
    // mark.
    read_for(from_guarded, told, fork_time);
    if (!told.ended) {
        stop_found([theirs] { return holders_of(theirs); });
        read_for(from_guarded, told, holders_time);
    }
    if (!told.nothing_left)
        stop_found([&mark] { return marked(mark); });
    for (const MadeFolder& folder : told.folders)
        static_cast<void>(folder.remove());
}

// Starts the guard, a daemon, and so no child of this process, which is
// about to adopt every orphan of its own; returns what it answered.
std::string start_guard(const std::string& mark, const std::vector<int>& held, Fd& to_it)
{
    std::array<int, 2> ends{};
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends.data()) != 0)
        fail("socketpair");
    const Fd from_guarded(ends[0]);
    Fd ours(ends[1]);
    const pid_t guarded_pid = ::getpid();
    const ino_t theirs = inode_of(ours.get());
    std::vector<int> kept = held;
    kept.push_back(from_guarded.get());
    const Fd answers = start_daemon({guard_name, "", kept}, [&](Fd answer) {
        guard(from_guarded.get(), std::move(answer), mark, guarded_pid, theirs);
    });
    std::string said =
        read_to_end_within(answers.get(), answer_time)
            .value_or("no answer within " + std::to_string(answer_time.count()) + " s");
    if (const std::string why = daemon_failure(said); !why.empty())
        said = why;
    to_it = std::move(ours);
    return said;
}

} // namespace

namespace {

// Starts this process's guard and marks this process; see guard.hpp.
void start_guarding(const std::vector<int>& held)
{
    prepare_process();
    // The mark is the guard's to look for, and this process's to hand on
    // from the moment the guard runs: the guard itself does not carry it.
    own_mark = make_mark();
    Fd to_it;
    const std::string answer = start_guard(own_mark, held, to_it);
    if (answer != guard_protocol::running)
        throw std::runtime_error("the tests' guard did not start"
                                 + (answer.empty() ? std::string() : ": " + answer));
    to_guard = to_it.release();
    guarded = ::getpid();
    // Whatever leaves the process that started it (Wine's daemons do) comes
    // to this one, so that at its end it knows whether anything is left.
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
        fail("prctl");
    hand_on(own_mark);
    if (std::atexit(end_guarded) != 0)
        fail("atexit");
}

} // namespace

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
    start_guarding({});
}

void guard_this_daemon(const std::vector<int>& held)
{
    if (to_guard < 0)
        start_guarding(held);
}

void guard_removes(const MadeFolder& folder)
{
    if (to_guard >= 0)
        tell_guard(std::string(guard_protocol::remove) + folder.path(),
                   {folder.parent(), folder.folder()});
}

} // namespace harness
