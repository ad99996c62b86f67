/*
 * Starts a program, signals it together with its group, and reaps it once. The constructor spawns
 * and then opens a pidfd; a successful reap() fills ended_, after which signalling does nothing
 * and the other calls return true at once, because the pid may by then name another process. The
 * destructor kills before it waits, so the wait has an end.
 */
#include <harness/process.hpp>

#include <csignal>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace harness {
namespace {

std::optional<Fd> open_pidfd(pid_t pid)
{
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return Fd(static_cast<int>(fd));
    }
#else
    static_cast<void>(pid);
#endif
    return std::nullopt;
}

} // namespace

// pid_ is declared before pidfd_, so the spawn has happened when the pidfd is opened.
Child::Child(const Command& command, const Descriptors& descriptors)
    : pid_(spawn(command, descriptors)), pidfd_(open_pidfd(pid_))
{
}

Child::~Child()
{
    if (!unreaped())
        return;
    signal_all(SIGKILL);
    reap(true);
}

void Child::signal_all(int sig) const
{
    if (!unreaped())
        return;
    ::kill(-pid_, sig);
    // Before its setsid() or setpgid(), it is in our group: itself, through its pidfd
    // where there is one.
#ifdef SYS_pidfd_send_signal
    if (pidfd_ && ::syscall(SYS_pidfd_send_signal, pidfd_->get(), sig, nullptr, 0) == 0)
        return;
#endif
    ::kill(pid_, sig);
}

bool Child::has_ended() const
{
    if (!unreaped())
        return true;
    // Zeroed because waitid() also returns 0 when nothing has ended yet; si_pid then stays 0.
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0
           && info.si_pid == pid_;
}

bool Child::reap(bool wait)
{
    if (!unreaped())
        return true;
    int status = 0;
    rusage usage{};
    const pid_t reaped = ::wait4(pid_, &status, wait ? 0 : WNOHANG, &usage);
    if (reaped == 0)
        return false;
    if (reaped != pid_)
        fail("wait4");
    Ended how;
    if (WIFEXITED(status))
        how.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        how.signal = WTERMSIG(status);
    // For example, 1 s 200000 us of user time and 50000 us of system time give 1250000.
    how.cpu_us = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1'000'000L
                 + usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
    how.peak_rss_kib = usage.ru_maxrss;
    ended_ = how;
    return true;
}

} // namespace harness
