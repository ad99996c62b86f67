/*
 * Starts a daemon by forking twice, so that it is no child of the starter, and gives the starter
 * the read end of a pipe on which the daemon reports. The daemon first leaves the session, ignores
 * the usual stopping signals and swaps its descriptors; a failure there goes down the pipe behind
 * a marker, which daemon_failure strips. Otherwise the body receives the write end and says what
 * it likes.
 */
#include <harness/daemon.hpp>

#include <harness/process.hpp>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <tuple>

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace harness {
namespace {

// Readies this process as a daemon; what failed, or nothing.
std::string ready_daemon(const DaemonSetup& setup, int ready)
{
    if (::setsid() < 0)
        return std::string("setsid: ") + std::strerror(errno);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
        static_cast<void>(std::signal(sig, SIG_IGN));
    if (!setup.name.empty())
        ::prctl(PR_SET_NAME, setup.name.c_str());
    const Fd nothing(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!nothing.open())
        return std::string("/dev/null: ") + std::strerror(errno);
    const Fd logged(setup.log.empty() ? -1
                                      : ::open(setup.log.c_str(),
                                               O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!setup.log.empty() && !logged.open())
        return setup.log + ": " + std::strerror(errno);
    const int out = logged.open() ? logged.get() : nothing.get();
    if (::dup2(nothing.get(), STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0
        || ::dup2(out, STDERR_FILENO) < 0)
        return std::string("dup2: ") + std::strerror(errno);
    // With no log, logged is -1 here; close_all_but drops that value.
    std::vector<int> kept = setup.kept;
    kept.push_back(ready);
    kept.push_back(nothing.get());
    kept.push_back(logged.get());
    if (!close_all_but(kept))
        return std::string("closing its starter's descriptors: ") + std::strerror(errno);
    return "";
}

[[noreturn]] void become_daemon(const DaemonSetup& setup, Fd ready,
                                const std::function<void(Fd ready)>& body)
{
    const std::string failed = ready_daemon(setup, ready.get());
    if (!failed.empty()) {
        write_all(ready.get(), daemon_failed + failed);
        ::_exit(1);
    }
    // The body's return ends the process through _exit, so exit handlers and buffered output
    // copied from the starter by fork do not run here.
    body(std::move(ready));
    ::_exit(0);
}

} // namespace

std::string daemon_failure(std::string_view said)
{
    if (said.empty() || said.front() != daemon_failed)
        return "";
    return std::string(said.substr(1));
}

Fd start_daemon(const DaemonSetup& setup, const std::function<void(Fd ready)>& body)
{
    Fd ours;
    Fd theirs;
    std::tie(ours, theirs) = make_pipe();
    const pid_t between = ::fork();
    if (between < 0)
        fail("fork");
    if (between == 0) {
        ours.reset();
        const pid_t daemon = ::fork();
        if (daemon < 0) {
            write_all(theirs.get(), daemon_failed + std::string("fork: ") + std::strerror(errno));
            ::_exit(1);
        }
        if (daemon != 0)
            ::_exit(0);
        become_daemon(setup, std::move(theirs), body);
    }
    // While this copy of the write end stayed open, a reader of ours would never see the end of
    // the pipe.
    theirs.reset();
    // The process between exits at once, so this wait is short and leaves no zombie.
    wait_for(between);
    return ours;
}

} // namespace harness
