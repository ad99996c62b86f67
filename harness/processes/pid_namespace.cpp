#include <harness/pid_namespace.hpp>

#include <harness/proc_entry.hpp>
#include <harness/process.hpp>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace harness {
namespace {

// The namespace's first process: it adopts every orphan in the namespace
// and lets the kernel reap them (SIGCHLD ignored), and ends once the
// process that made it has, through that one's pidfd.
[[noreturn]] void reap_until_gone(int maker)
{
    static_cast<void>(std::signal(SIGCHLD, SIG_IGN));
    ::prctl(PR_SET_NAME, "greeting-reaper");
    close_all_but({maker});
    pollfd gone{maker, POLLIN, 0};
    while (::poll(&gone, 1, -1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
}

} // namespace

std::optional<PidNamespace> PidNamespace::enter(std::string& why_not)
{
    std::optional<Fd> self = open_pidfd(::getpid());
    if (!self) {
        why_not = std::string("pidfd_open: ") + std::strerror(errno);
        return std::nullopt;
    }
    if (::unshare(CLONE_NEWPID) != 0) {
        why_not = std::string("unshare(CLONE_NEWPID): ") + std::strerror(errno);
        return std::nullopt;
    }
    const pid_t first = ::fork();
    if (first < 0)
        fail("fork");
    if (first == 0)
        reap_until_gone(self->get());
    std::optional<Fd> pidfd = open_pidfd(first);
    return PidNamespace(first, pidfd ? std::move(*pidfd) : Fd());
}

PidNamespace::PidNamespace(PidNamespace&& other) noexcept
    : reaper_(std::exchange(other.reaper_, -1)), pidfd_(std::move(other.pidfd_))
{
}

PidNamespace::~PidNamespace()
{
    if (reaper_ < 0)
        return;
    if (pidfd_.open())
        signal_pidfd(pidfd_.get(), SIGKILL);
    // The kernel ends the namespace once every process in it is reaped, and
    // this process's own children in it are its own to reap.
    reap_until(reaper_);
}

} // namespace harness
