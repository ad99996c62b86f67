#include "spawn.hpp"

#include "descriptors.hpp"

#include <algorithm>
#include <csignal>
#include <utility>

#include <sys/ioctl.h>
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
                 std::string directory)
    : arguments_(std::move(arguments)), added_(std::move(added)), directory_(std::move(directory))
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
    ::setsid();
    if (descriptors.terminal >= 0)
        ::ioctl(descriptors.terminal, TIOCSCTTY, 0);

    place(descriptors.in, STDIN_FILENO);
    place(descriptors.out, STDOUT_FILENO);
    place(descriptors.err, STDERR_FILENO);

    if (*command.directory() != '\0' && ::chdir(command.directory()) != 0)
        ::_exit(127);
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
