#include <harness/process.hpp>

#include <harness/descriptors.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <utility>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace harness {

// Is `inherited` (NAME=value) one that an added variable replaces?
bool Command::overridden(std::string_view inherited) const
{
    const std::string_view name = inherited.substr(0, inherited.find('=') + 1);
    return std::any_of(added_.begin(), added_.end(), [name](const std::string& variable) {
        return std::string_view(variable).substr(0, name.size()) == name;
    });
}

Command::Command(std::vector<std::string> arguments, std::vector<std::string> added,
                 std::string directory, int nicer, Session session)
    : arguments_(std::move(arguments)), added_(std::move(added)), directory_(std::move(directory)),
      nicer_(nicer), nicer_text_(std::to_string(nicer)), session_(session)
{
    for (std::string& argument : arguments_)
        argv_.push_back(argument.data());
    argv_.push_back(nullptr);
    for (std::string& variable : added_)
        envp_.push_back(variable.data());
    for (char** inherited = environ; *inherited != nullptr; ++inherited)
        if (!overridden(*inherited))
            envp_.push_back(*inherited);
    envp_.push_back(nullptr);
}

namespace {

void place(int fd, int target)
{
    if (fd >= 0)
        ::dup2(fd, target);
    else
        ::close(target);
}

// The program's priority lowered by command.nicer(). In a session of its
// own, where the kernel schedules each session as a group (autogroup), it
// is in a group of its own, which nice alone would order only against
// itself: that group is made as nice as well. The kernel takes that from
// other than root ten times a second at most, so it waits its turn, two
// seconds at the most.
void lower_priority(const Command& command, bool own_session)
{
    if (::setpriority(PRIO_PROCESS, 0, ::getpriority(PRIO_PROCESS, 0) + command.nicer()) != 0)
        ::_exit(127);
    if (!own_session)
        return;
    const int group = ::open("/proc/self/autogroup", O_WRONLY | O_CLOEXEC);
    if (group < 0)
        return; // a kernel without autogroups
    const std::string& nice = command.nicer_text();
    for (int tries = 0; tries < 100; ++tries) {
        if (::write(group, nice.data(), nice.size()) >= 0 || errno != EAGAIN)
            break;
        const struct timespec turn {
            0, 20'000'000
        };
        ::nanosleep(&turn, nullptr);
    }
    ::close(group);
}

// What the child does between fork and exec: only async-signal-safe calls.
[[noreturn]] void become_program(const Command& command, const Descriptors& descriptors)
{
    // Default dispositions and no blocked signals, whatever the test runner
    // had: an interrupt must act on the program as it would from a shell.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    for (int sig : {SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU})
        ::sigaction(sig, &default_action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    // A session of its own, with the pseudo-terminal as its controlling
    // terminal, so that a ^C typed there interrupts it as on a real console.
    // Background work without one takes a process group of its own instead
    // and stays in our session, and so, where the kernel schedules each
    // session as a group, in our group, where nice alone orders it below us.
    const bool own_session = descriptors.terminal >= 0 || command.own_session();
    if (own_session)
        ::setsid();
    else
        ::setpgid(0, 0);
    if (descriptors.terminal >= 0)
        ::ioctl(descriptors.terminal, TIOCSCTTY, 0);

    place(descriptors.in, STDIN_FILENO);
    place(descriptors.out, STDOUT_FILENO);
    place(descriptors.err, STDERR_FILENO);

    if (*command.directory() != '\0' && ::chdir(command.directory()) != 0)
        ::_exit(127);
    if (command.nicer() != 0)
        lower_priority(command, own_session);
    ::execve(command.argv()[0], command.argv(), command.envp());
    ::_exit(127);
}

} // namespace

pid_t spawn(const Command& command, const Descriptors& descriptors)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        fail("fork");
    if (pid == 0)
        become_program(command, descriptors);
    return pid;
}

} // namespace harness
