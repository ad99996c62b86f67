#include <harness/process.hpp>

#include <harness/proc_entry.hpp>

#include <cerrno>
#include <csignal>

#include <sys/resource.h>
#include <sys/wait.h>

namespace harness {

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

void Child::signal_all(int sig)
{
    if (!unreaped())
        return;
    // Through its pidfd first, which reaches it before its setsid() or
    // setpgid() too, while it is in our group. ESRCH there: another's wait
    // has reaped it, and its pid, and so its group's number, may be another
    // process's now.
    if (pidfd_) {
        if (!signal_pidfd(pidfd_->get(), sig) && errno == ESRCH) {
            ended_ = Ended{};
            return;
        }
    } else {
        ::kill(pid_, sig);
    }
    ::kill(-pid_, sig);
}

bool Child::has_ended() const
{
    if (!unreaped())
        return true;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return errno == ECHILD; // reaped by another's wait
    return info.si_pid == pid_;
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
    Ended how;
    if (reaped < 0 && errno == ECHILD) { // reaped by another's wait
        ended_ = how;
        return true;
    }
    if (reaped != pid_)
        fail("wait4");
    if (WIFEXITED(status))
        how.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        how.signal = WTERMSIG(status);
    how.cpu_us = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1'000'000L
                 + usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
    how.peak_rss_kib = usage.ru_maxrss;
    ended_ = how;
    return true;
}

bool reap_ended_children()
{
    pid_t reaped = 0;
    while ((reaped = ::waitpid(-1, nullptr, WNOHANG)) > 0) {
    }
    return !(reaped < 0 && errno == ECHILD);
}

std::optional<int> wait_for(pid_t pid, bool wait)
{
    int status = 0;
    pid_t reaped = 0;
    while ((reaped = ::waitpid(pid, &status, wait ? 0 : WNOHANG)) < 0 && errno == EINTR) {
    }
    if (reaped <= 0)
        return std::nullopt;
    return status;
}

} // namespace harness
