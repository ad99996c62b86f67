// The wineserver that the Wine cases share, in the prefix of $WINEPREFIX:
//
//   greeting-wine-server start <wineserver> <wine> <log> <lock>
//   greeting-wine-server stop <wineserver> <lock>
//   greeting-wine-server forget <prefix>
//
// `start` returns once the server is up, with Wine's services, and leaves a
// keeper behind: it holds <lock> for as long as it lives, and stops the
// server and all it started when `stop` is run by the same test runner, or
// when that runner ends first (interrupted, say); either way it then
// removes the server's folder from the temporary folder. `stop` returns
// once the keeper is gone, so that the next run's server never meets this
// one's leftovers.
//
// Two runs of one build folder share its prefix, so only one can have the
// server: the second run's `start` fails at once, saying so, and its `stop`
// touches nothing. `stop` asks the keeper, through a socket beside the
// lock, rather than stopping anything itself, and the keeper does as asked
// only for the runner it belongs to.
//
// `forget` removes the folder that an ended server left in the temporary
// folder (the build does, after making the prefix).
#include "descriptors.hpp"
#include "folders.hpp"
#include "guard.hpp"
#include "spawn.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using harness::Fd;
using std::chrono::milliseconds;

// The keeper's socket, in the lock's folder, which each side works in: a
// build folder's path may be longer than a socket's address can be.
constexpr const char* socket_name = "wineserver.socket";
// What `stop` asks, what the keeper answers, and what it tells `start`.
constexpr char stop_request = 'q';
constexpr char stopping = 's';
constexpr char not_yours = 'n';
constexpr char up = 'u';
constexpr char busy = 'b';
constexpr char failed = 'f';
constexpr const char* busy_message =
    "greeting-wine-server: another run of this build folder is using its Wine server; "
    "its Wine cases cannot run beside it";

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

// Removes the folder that Wine kept a prefix's server socket in, named in
// the prefix's file "wineserver" (Debian's Wine makes it with mkdtemp): only
// a name of that form, for a directory of this user's directly in the
// temporary folder, reached without a link.
void forget_server_folder(const std::string& prefix)
{
    std::ifstream named(prefix + "/wineserver");
    std::string name;
    if (!std::getline(named, name) || !std::regex_match(name, std::regex("wine-[A-Za-z0-9]{6}")))
        return;
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + name;
    const auto id = harness::identify_folder(folder);
    if (id && id->owner == ::getuid())
        harness::remove_folder(folder, *id);
}

void forget_server_folder()
{
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix != nullptr && *prefix != '\0')
        forget_server_folder(prefix);
}

// Holds <lock> once no one else does, waiting up to `timeout` for that.
Fd hold(const std::string& lock, milliseconds timeout)
{
    Fd fd(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (fd.open() && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (std::chrono::steady_clock::now() >= until)
            return {};
        std::this_thread::sleep_for(milliseconds(20));
    }
    return fd;
}

sockaddr_un socket_address()
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    static_cast<void>(std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_name));
    return address;
}

// The keeper's socket, connected; closed if no keeper listens.
Fd reach_keeper()
{
    Fd connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un address = socket_address();
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
    const auto* generic = reinterpret_cast<const sockaddr*>(&address);
    if (connection.open() && ::connect(connection.get(), generic, sizeof address) != 0)
        connection.reset();
    return connection;
}

// Listens on the keeper's socket, made anew: only the holder of the lock
// calls this, so an old one is a dead keeper's.
Fd listen_for_stop()
{
    ::unlink(socket_name);
    Fd listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un address = socket_address();
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
    const auto* generic = reinterpret_cast<const sockaddr*>(&address);
    if (!listening.open() || ::bind(listening.get(), generic, sizeof address) != 0
        || ::listen(listening.get(), 4) != 0)
        return {};
    return listening;
}

// The parent of a process, from its /proc entry; -1 if it has gone.
int parent_of(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto name_end = line.rfind(')'); // the name may hold anything
    if (name_end == std::string::npos)
        return -1;
    std::istringstream fields(line.substr(name_end + 1));
    char state = 0;
    int parent = -1;
    fields >> state >> parent;
    return parent;
}

// Answers one who asks the keeper to stop: yes when it was started by this
// keeper's runner and is this user. Whether to stop. Only a `stop` asks; a
// next run's keeper only looks whether this one listens, and says nothing.
bool answer(int listening, int runner_pid)
{
    const Fd asking(::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC));
    ucred peer{};
    socklen_t size = sizeof peer;
    if (!asking.open() || ::getsockopt(asking.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return false;
    pollfd request{asking.get(), POLLIN, 0};
    char asked = 0;
    if (::poll(&request, 1, 1000) != 1 || ::read(asking.get(), &asked, 1) != 1
        || asked != stop_request)
        return false;
    // The one asking waits for the answer, so its parent is still the one
    // that started it.
    const bool ours = peer.uid == ::getuid() && parent_of(peer.pid) == runner_pid;
    const char said = ours ? stopping : not_yours;
    static_cast<void>(::write(asking.get(), &said, 1));
    return ours;
}

// Until the runner ends, or asks through `stop`, or every process of the
// server's has ended: the server and the services are this keeper's
// children, as the subreaper of the daemons that they become.
void watch(int runner, int runner_pid, int listening)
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
        std::array<pollfd, 3> watched{
            {{runner, POLLIN, 0}, {ended.get(), POLLIN, 0}, {listening, POLLIN, 0}}};
        if (::poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR)
            return;
        if (watched[0].revents != 0)
            return;
        if (watched[2].revents != 0 && answer(listening, runner_pid))
            return;
        if (watched[1].revents != 0) {
            signalfd_siginfo info{};
            static_cast<void>(::read(ended.get(), &info, sizeof info));
        }
    }
}

// The lock, if this run may have the server: at once when it is free; a
// while when a keeper that no longer listens is finishing; never while
// another run's keeper listens.
Fd take_lock(const std::string& lock)
{
    Fd held = hold(lock, milliseconds(0));
    if (held.open() || reach_keeper().open())
        return held;
    return hold(lock, std::chrono::seconds(30));
}

void become_keeper(const std::vector<std::string>& args)
{
    ::setsid();
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
        static_cast<void>(std::signal(sig, SIG_IGN));
    const Fd log(::open(args[4].c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    const Fd nothing = harness::open_checked("/dev/null", O_RDONLY);
    ::dup2(nothing.get(), STDIN_FILENO);
    ::dup2(log.get(), STDOUT_FILENO);
    ::dup2(log.get(), STDERR_FILENO);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

// Starts the server and keeps it until it is to stop, then stops it with
// all it started and removes its folder, all while holding the lock.
[[noreturn]] void keep(int runner, int runner_pid, const std::vector<std::string>& args, Fd ready)
{
    const std::string& wineserver = args[2];
    const Fd lock = take_lock(args[5]);
    if (!lock.open()) {
        static_cast<void>(::write(ready.get(), &busy, 1));
        ::_exit(1);
    }
    become_keeper(args);
    Fd listening = listen_for_stop();
    // Marked, so that whatever is left of it at the end can be found.
    const std::string mark = harness::add_mark();
    // Debian's wineserver exits the moment its last client does, and a case
    // starting just then would fail: this one stays until it is stopped. The
    // services are started here, so that they are the server's and no case's.
    const bool started = listening.open() && run({wineserver, "--persistent"}) == 0
                         && run({args[3], "cmd", "/c", "exit"}) == 0;
    static_cast<void>(::write(ready.get(), started ? &up : &failed, 1));
    ready.reset();
    if (started)
        watch(runner, runner_pid, listening.get());
    // No longer listening: a next run's keeper, finding the lock held, waits
    // for this one to finish instead of taking it for a run going on.
    listening.reset();
    ::unlink(socket_name);
    run({wineserver, "--kill"});
    harness::stop_marked(mark);
    while (::waitpid(-1, nullptr, 0) > 0) {
    }
    forget_server_folder();
    ::_exit(0);
}

// The lock's folder, to work in, and the lock's name in it.
std::string enter_lock_folder(const std::string& lock)
{
    const auto slash = lock.find_last_of('/');
    if (slash != std::string::npos && ::chdir(lock.substr(0, slash + 1).c_str()) != 0) {
        std::perror("greeting-wine-server: chdir");
        std::exit(1);
    }
    return slash == std::string::npos ? lock : lock.substr(slash + 1);
}

int start(std::vector<std::string> args)
{
    harness::prepare_process();
    args[5] = enter_lock_folder(args[5]);
    const int runner_pid = ::getppid();
    const Fd runner(static_cast<int>(::syscall(SYS_pidfd_open, runner_pid, 0)));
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
        keep(runner.get(), runner_pid, args, std::move(ours));
    }
    ours.reset();
    char said = failed;
    if (::read(ready.get(), &said, 1) != 1)
        said = failed;
    if (said == busy)
        static_cast<void>(std::fputs((std::string(busy_message) + "\n").c_str(), stderr));
    else if (said != up)
        static_cast<void>(
            std::fputs("greeting-wine-server: the Wine server did not start\n", stderr));
    return said == up ? 0 : 1;
}

int stop(const std::vector<std::string>& args)
{
    harness::prepare_process();
    const std::string lock = enter_lock_folder(args[3]);
    const Fd keeper = reach_keeper();
    char said = stopping;
    if (keeper.open() && ::write(keeper.get(), &stop_request, 1) == 1
        && ::read(keeper.get(), &said, 1) == 1 && said == not_yours) {
        static_cast<void>(std::fputs(
            "greeting-wine-server: the Wine server is another run's; left alone\n", stderr));
        return 0;
    }
    // Once the lock is free, no keeper is left; what a killed one left, the
    // holder of the lock may end.
    const Fd held = hold(lock, std::chrono::seconds(60));
    if (!held.open()) {
        static_cast<void>(std::fputs("greeting-wine-server: the keeper did not end\n", stderr));
        return 1;
    }
    if (!keeper.open()) {
        run({args[2], "--kill"});
        forget_server_folder();
    }
    return 0;
}

int forget(const std::vector<std::string>& args)
{
    forget_server_folder(args[2]);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv, argv + argc);
    if (args.size() == 6 && args[1] == "start")
        return start(args);
    if (args.size() == 4 && args[1] == "stop")
        return stop(args);
    if (args.size() == 3 && args[1] == "forget")
        return forget(args);
    static_cast<void>(
        std::fputs("usage: greeting-wine-server start <wineserver> <wine> <log> <lock>\n"
                   "       greeting-wine-server stop <wineserver> <lock>\n"
                   "       greeting-wine-server forget <prefix>\n",
                   stderr));
    return 2;
}
