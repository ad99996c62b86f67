#include <harness/process.hpp>

#include <harness/descriptors.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace harness {

// A test runner may start us with standard input closed.
void prepare_process()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (int fd = 0; fd <= 2; ++fd)
            if (::fcntl(fd, F_GETFD) == -1)
                if (::open("/dev/null", O_RDWR) != fd) // lands on the lowest free: fd
                    fail("/dev/null");
        static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
    });
}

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

// What the child tells its parent, on a pipe that its exec closes, when it
// cannot become the program: which step failed, and errno.
enum class Step : int { directory, priority, exec };
struct Failed {
    Step step;
    int error;
};

[[noreturn]] void report(int to_parent, Step step)
{
    const Failed failed{step, errno};
    static_cast<void>(::write(to_parent, &failed, sizeof failed));
    ::_exit(127);
}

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
void lower_priority(const Command& command, bool own_session, int to_parent)
{
    if (::setpriority(PRIO_PROCESS, 0, ::getpriority(PRIO_PROCESS, 0) + command.nicer()) != 0)
        report(to_parent, Step::priority);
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
[[noreturn]] void become_program(const Command& command, const Descriptors& descriptors,
                                 int to_parent)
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
        report(to_parent, Step::directory);
    if (command.nicer() != 0)
        lower_priority(command, own_session, to_parent);
    ::execve(command.argv()[0], command.argv(), command.envp());
    report(to_parent, Step::exec);
}

// What a failed start is called, as an error message opens.
std::string failed_start(const Command& command, Step step)
{
    const std::string program = command.argv()[0];
    switch (step) {
    case Step::directory:
        return "cannot start " + program + " in " + command.directory();
    case Step::priority:
        return "cannot start " + program + " at a lower priority";
    case Step::exec:
        break;
    }
    return "cannot start " + program;
}

} // namespace

pid_t spawn(const Command& command, const Descriptors& descriptors)
{
    // Above 2, where prepare_process() keeps the standard streams, so that
    // none of them lands on it.
    auto [from_child, to_parent] = make_pipe();
    const pid_t pid = ::fork();
    if (pid < 0)
        fail("fork");
    if (pid == 0)
        become_program(command, descriptors, to_parent.get());
    to_parent.reset();
    std::array<char, sizeof(Failed)> heard{};
    ssize_t n = 0;
    while ((n = ::read(from_child.get(), heard.data(), heard.size())) < 0 && errno == EINTR) {
    }
    if (n != static_cast<ssize_t>(heard.size()))
        return pid; // its exec closed the pipe: it runs
    Failed failed{};
    std::memcpy(&failed, heard.data(), sizeof failed);
    wait_for(pid);
    throw std::system_error(failed.error, std::generic_category(),
                            failed_start(command, failed.step));
}

} // namespace harness
