// The wineserver that the Wine cases share, in the prefix of $WINEPREFIX:
//
//   greeting-wine-server start <wineserver> <wine> <log> <lock>
//   greeting-wine-server stop <wineserver> <lock>
//
// `start` returns once the server is up, with Wine's services, and leaves a
// keeper behind: it holds <lock> for as long as it lives, and stops the
// server and all it started if the test runner that started it ends before
// `stop` has been run (interrupted, say); either way it then removes the
// server's folder from the temporary folder. `stop` stops the server and
// returns once the keeper is gone, so that the next run's server never
// meets this one's leftovers.
#include "descriptors.hpp"
#include "guard.hpp"
#include "spawn.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using harness::Fd;

// Runs a command to its end, its output to ours; its exit status, or -1.
int run(const std::vector<std::string>& command)
{
    const harness::Command line(command, {}, "");
    const Fd nothing = harness::open_checked("/dev/null", O_RDONLY);
    const pid_t pid = harness::spawn(line, {nothing.get(), STDOUT_FILENO, STDERR_FILENO, -1});
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The folder that Wine keeps the server's socket in, in the temporary
// folder: Debian's Wine names it in the prefix's file "wineserver".
std::filesystem::path server_folder()
{
    const char* prefix = std::getenv("WINEPREFIX");
    std::ifstream named(std::string(prefix != nullptr ? prefix : "") + "/wineserver");
    std::string name;
    if (!std::getline(named, name) || name.empty() || name.find('/') != std::string::npos)
        return {};
    const char* tmp = std::getenv("TMPDIR");
    return std::filesystem::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") / name;
}

void remove_server_folder()
{
    const std::filesystem::path folder = server_folder();
    std::error_code ignored;
    if (!folder.empty())
        std::filesystem::remove_all(folder, ignored);
}

// Holds <lock> once no one else does, waiting up to `timeout` for that.
Fd hold(const std::string& lock, std::chrono::milliseconds timeout)
{
    Fd fd(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (fd.open() && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (std::chrono::steady_clock::now() >= until)
            return Fd();
        ::poll(nullptr, 0, 20);
    }
    return fd;
}

// Until the runner ends or every process of the server's has: the server
// and the services are this keeper's children, as the subreaper of the
// daemons that they become.
void watch(int runner, const std::string& wineserver)
{
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &child, nullptr);
    const Fd ended(::signalfd(-1, &child, SFD_CLOEXEC));
    for (;;) {
        pid_t reaped = 0;
        while ((reaped = ::waitpid(-1, nullptr, WNOHANG)) > 0) {
        }
        if (reaped < 0 && errno == ECHILD)
            return;
        std::array<pollfd, 2> watched{{{runner, POLLIN, 0}, {ended.get(), POLLIN, 0}}};
        if (::poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR)
            return;
        if (watched[0].revents != 0) {
            run({wineserver, "--kill"});
            return;
        }
        signalfd_siginfo info{};
        static_cast<void>(::read(ended.get(), &info, sizeof info));
    }
}

[[noreturn]] void keep(int runner, const std::vector<std::string>& args, Fd ready)
{
    const std::string& wineserver = args[2];
    ::setsid();
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
        static_cast<void>(std::signal(sig, SIG_IGN));
    const Fd log(::open(args[4].c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    const Fd nothing = harness::open_checked("/dev/null", O_RDONLY);
    ::dup2(nothing.get(), STDIN_FILENO);
    ::dup2(log.get(), STDOUT_FILENO);
    ::dup2(log.get(), STDERR_FILENO);
    const Fd lock = hold(args[5], std::chrono::minutes(1)); // a last run's keeper finishing
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);

    // Marked, so that whatever is left of it at the end can be found.
    const std::string mark = "wine-server-" + std::to_string(::getpid());
    ::setenv(harness::mark_variable, mark.c_str(), 1);
    // Debian's wineserver exits the moment its last client does, and a case
    // starting just then would fail: this one stays until it is stopped. The
    // services are started here, so that they are the server's and no case's.
    const bool up =
        run({wineserver, "--persistent"}) == 0 && run({args[3], "cmd", "/c", "exit"}) == 0;
    static_cast<void>(::write(ready.get(), up ? "1" : "0", 1));
    ready.reset();
    if (up)
        watch(runner, wineserver);
    else
        run({wineserver, "--kill"});
    harness::stop_marked(std::string(harness::mark_variable) + "=" + mark);
    while (::waitpid(-1, nullptr, 0) > 0) {
    }
    remove_server_folder();
    ::_exit(0);
}

int start(const std::vector<std::string>& args)
{
    harness::prepare_process();
    const Fd runner(static_cast<int>(::syscall(SYS_pidfd_open, ::getppid(), 0)));
    if (!runner.open()) {
        std::perror("greeting-wine-server: pidfd_open");
        return 1;
    }
    auto [ready, ours] = harness::make_pipe();
    const pid_t keeper = ::fork();
    if (keeper < 0)
        return 1;
    if (keeper == 0) {
        ready.reset();
        keep(runner.get(), args, std::move(ours));
    }
    ours.reset();
    char up = '0';
    const bool said = ::read(ready.get(), &up, 1) == 1;
    return said && up == '1' ? 0 : 1;
}

int stop(const std::vector<std::string>& args)
{
    harness::prepare_process();
    run({args[2], "--kill"});
    const Fd lock = hold(args[3], std::chrono::seconds(30));
    remove_server_folder(); // if no keeper was there to
    return lock.open() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv, argv + argc);
    if (args.size() == 6 && args[1] == "start")
        return start(args);
    if (args.size() == 4 && args[1] == "stop")
        return stop(args);
    std::fputs("usage: greeting-wine-server start <wineserver> <wine> <log> <lock>\n"
               "       greeting-wine-server stop <wineserver> <lock>\n",
               stderr);
    return 2;
}
