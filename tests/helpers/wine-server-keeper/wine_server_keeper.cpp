// The Wine server keeper, which keeps the wineserver that the Wine cases
// share, in the prefix of $WINEPREFIX:
//
//   greeting-wine-server-keeper start <wineserver> <wine> <log> <lock>
//   greeting-wine-server-keeper stop <lock>
//   greeting-wine-server-keeper forget <prefix>
//
// `start` returns once the server is up, with Wine's services and its
// desktop, and leaves a keeper behind, a daemon: it holds <lock> for as
// long as it lives, and stops the server and all it started when `stop` is
// run by the same test runner, or when that runner ends first (interrupted,
// say); either way it then removes the server's folder from the temporary
// folder, and Wine's folder in the user's runtime folder where its server
// made it and nothing else is in it. (Debian's Wine keeps a prefix's server
// there whenever the runtime folder exists; the cases on the shared server
// are many, in every test program, so its processes are not given a view
// without it, as a console window case's are.) `stop` returns once the
// keeper is gone, so that the next run's server never meets this one's
// leftovers.
//
// The server, the services and the desktop are the keeper's, started by it
// and marked as its own, holding none of the runner's descriptors: no case
// starts them, so none stops them while others use them.
//
// The keeper is guarded as every run is: however it ends, killed included,
// its guard stops everything it started and removes the server's folder,
// and holds the lock until it has, so that no later run takes the lock
// while anything of this one's server is left. No pid namespace ends them
// by the kernel's hand: Wine's server signals its clients by their pids,
// and the cases' programs, its clients, run outside any namespace of the
// keeper's. A `stop` that finds the keeper had already gone fails, saying
// so, once it has stopped and removed what was left.
//
// Every wait ends. Wine is given GREETING_WINE_START_TIME seconds (90
// unless set) to start, and no longer than the runner lives; `start` and
// `stop` wait for the keeper's word a bounded time; the keeper's own end is
// bounded too. What a start given up left is stopped and removed.
//
// Two runs of one build folder share its prefix, so only one can have the
// server: the second run's `start` fails at once, saying so, and its `stop`
// touches nothing. `stop` asks the keeper, through a socket beside the
// lock, rather than stopping anything itself, and the keeper does as asked
// only for the runner it belongs to. Nothing stops a server that no keeper
// of the build folder started (one started by hand, say).
//
// The keeper's protocol, one letter a message:
//   - on the ready pipe, from the keeper to `start`: 'l', it holds the lock
//     (within 70 s); then 'u', Wine is up, or 'f' and why it is not (within
//     GREETING_WINE_START_TIME + 5 s). Instead of 'l': 'b', another run's
//     keeper holds the lock, or '!' and why the keeper could not start. The
//     pipe's end before a word: the keeper has gone; `start` fails, saying
//     so, as it does when a word is late.
//   - on the socket beside the lock, from `stop` to the keeper: 'q', stop.
//     The keeper answers 's', it is stopping (`stop` then waits for the
//     lock, within 60 s), or 'n', the asker is not its runner's (`stop`
//     leaves it alone and succeeds). No one listening: the keeper has gone,
//     or never was; `stop` then looks at the lock. No answer within 5 s:
//     `stop` fails, saying so.
//   - in the lock, from the keeper to whoever takes the lock next: its
//     mark, with the lock's identity, while it runs; emptied once it has
//     finished. A mark found there is a killed keeper's: what carries it is
//     stopped.
//
// `forget` removes the folder that an ended server left in the temporary
// folder (the build does, after making the prefix).
#include "wine_server_folder.hpp"

#include <harness/daemon.hpp>
#include <harness/descriptors.hpp>
#include <harness/folders.hpp>
#include <harness/guard.hpp>
#include <harness/marks.hpp>
#include <harness/proc_entry.hpp>
#include <harness/process.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using harness::Fd;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// The keeper's socket, in the lock's folder, which each side works in: a
// build folder's path may be longer than a socket's address can be.
constexpr const char* socket_name = "wineserver.socket";
// What `stop` asks, what the keeper answers, and what it tells `start`:
// that it holds the lock, then that Wine is up or why it is not.
constexpr char stop_request = 'q';
constexpr char stopping = 's';
constexpr char not_yours = 'n';
constexpr char locked = 'l';
constexpr char up = 'u';
constexpr char busy = 'b';
constexpr char failed = 'f';
constexpr const char* busy_message = "another run of this build folder is using its Wine server; "
                                     "its Wine cases cannot run beside it";

// How long each wait may last. The keeper waits for one that is finishing
// (lock_time) and stops what a killed one left (up to 32 s) before it says
// that it holds the lock; `start` allows for both. A keeper answers `stop`
// at once, and finishes well within finish_time.
constexpr seconds default_wine_start_time{90};
constexpr seconds lock_time{30};
constexpr seconds locking_time = lock_time + seconds(40);
constexpr seconds word_margin{5};
constexpr seconds answer_time{5};
constexpr seconds finish_time{60};
constexpr seconds kill_time{10};
constexpr seconds orphan_time{2};
constexpr milliseconds step{20};

void say(const std::string& text)
{
    static_cast<void>(std::fputs(("greeting-wine-server-keeper: " + text + "\n").c_str(), stderr));
}

int remaining_ms(Clock::time_point until)
{
    const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1'000'000));
}

// How long Wine is given to start: GREETING_WINE_START_TIME seconds.
seconds wine_start_time()
{
    const char* set = std::getenv("GREETING_WINE_START_TIME");
    char* end = nullptr;
    const long given = set == nullptr ? 0 : std::strtol(set, &end, 10);
    return given > 0 && *end == '\0' ? seconds(given) : default_wine_start_time;
}

// How a command that the keeper ran ended.
enum class Ran { succeeded, unsuccessful, out_of_time, runner_ended };

std::string described(const std::vector<std::string>& command)
{
    std::string line;
    for (const std::string& word : command)
        line += (line.empty() ? "" : " ") + word;
    return line;
}

// A command, started with its output to ours. One that cannot be started
// throws std::system_error, saying which and why.
std::unique_ptr<harness::Child> start_quietly(const std::vector<std::string>& command)
{
    const harness::Command line(command, {}, "");
    const Fd nothing = harness::open_checked("/dev/null", O_RDONLY);
    return std::make_unique<harness::Child>(
        line, harness::Descriptors{nothing.get(), STDOUT_FILENO, STDERR_FILENO, -1});
}

// Runs a command, its output to ours, until it ends or `until`, or until
// the runner (-1: none) ends; one that has not ended by then is killed.
// What it leaves running carries the mark.
Ran run(const std::vector<std::string>& command, Clock::time_point until, int runner = -1)
{
    const std::unique_ptr<harness::Child> child = start_quietly(command);
    for (;;) {
        if (child->reap(false))
            return child->ended()->exit_status == 0 ? Ran::succeeded : Ran::unsuccessful;
        if (Clock::now() >= until)
            return Ran::out_of_time;
        pollfd ended{runner, POLLIN, 0};
        if (::poll(&ended, 1, static_cast<int>(step.count())) == 1)
            return Ran::runner_ended;
    }
}

// Why a command of Wine's start did not do its part, or nothing.
std::string why_not(const std::vector<std::string>& command, Ran ran, seconds given)
{
    switch (ran) {
    case Ran::succeeded:
        return "";
    case Ran::unsuccessful:
        return described(command) + " failed";
    case Ran::out_of_time:
        return described(command) + " did not end within " + std::to_string(given.count()) + " s";
    case Ran::runner_ended:
        return "its runner ended while " + described(command) + " ran";
    }
    return "";
}

// Whether all of `text` is of `allowed`, and it has `size` characters.
bool is_of(std::string_view text, std::size_t size, std::string_view allowed)
{
    return text.size() == size && text.find_first_not_of(allowed) == std::string_view::npos;
}

// A folder name that mkdtemp made of "wine-XXXXXX".
bool is_server_folder_name(std::string_view name)
{
    const std::string_view stem = "wine-";
    return name.substr(0, stem.size()) == stem
           && is_of(name.substr(std::min(stem.size(), name.size())), 6,
                    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
}

// A mark as the keeper writes it in the lock: NAME=value, the value 32
// lowercase hexadecimal digits.
bool is_keeper_mark(std::string_view mark)
{
    const std::string name = std::string(harness::mark_variable) + "=";
    return mark.substr(0, name.size()) == name
           && is_of(mark.substr(std::min(name.size(), mark.size())), 32, "0123456789abcdef");
}

std::string temporary_folder()
{
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

// The directory `path`, held, if it is this user's and reached without a
// link.
std::optional<harness::MadeFolder> held_if_ours(const std::string& path)
{
    const auto id = harness::identify_folder(path);
    if (!id || id->owner != ::getuid())
        return std::nullopt;
    return harness::hold_folder(path, *id);
}

// The folders a prefix's server works in, held, wherever Wine kept them:
// - the one named in the prefix's file "wineserver" (Debian's Wine makes it
//   with mkdtemp): only a name of that form, directly in the temporary
//   folder;
// - in the user's runtime folder, where there is one, the one named after
//   the prefix itself.
std::vector<harness::MadeFolder> server_folders(const std::string& prefix)
{
    std::vector<harness::MadeFolder> folders;
    std::ifstream named(prefix + "/wineserver");
    std::string name;
    if (std::getline(named, name) && is_server_folder_name(name))
        if (auto held = held_if_ours(temporary_folder() + "/" + name))
            folders.push_back(std::move(*held));
    if (const auto server = wine_server_folder::in_runtime_folder(prefix))
        if (auto held = held_if_ours(server->in + "/" + server->name))
            folders.push_back(std::move(*held));
    return folders;
}

// Removes the server's folders of a prefix.
void forget_server_folder(const std::string& prefix)
{
    for (const harness::MadeFolder& folder : server_folders(prefix))
        static_cast<void>(folder.remove());
}

const char* wine_prefix()
{
    const char* prefix = std::getenv("WINEPREFIX");
    return prefix != nullptr && *prefix != '\0' ? prefix : nullptr;
}

void forget_server_folder()
{
    if (const char* prefix = wine_prefix())
        forget_server_folder(prefix);
}

// Has the keeper's guard remove the server's folders once the keeper has
// ended, should it end before it removes them itself.
void have_the_guard_forget_server_folder()
{
    if (const char* prefix = wine_prefix())
        for (const harness::MadeFolder& folder : server_folders(prefix))
            harness::guard_removes(folder);
}

// The lock file, opened; closed if it cannot be, having said why unless
// it is only not there to be opened (errno tells).
Fd open_lock(const std::string& lock, const std::string& named, int flags)
{
    Fd fd(::open(lock.c_str(), O_RDWR | O_CLOEXEC | flags, 0644));
    const int error = errno;
    if (!fd.open() && !(error == ENOENT && (flags & O_CREAT) == 0))
        say("cannot open the lock " + named + ": " + std::strerror(error));
    errno = error;
    return fd;
}

// Takes the lock once no one else holds it, waiting up to `timeout` for
// that, and no longer than the runner (-1: none) lives; whether it did.
bool hold(int lock, milliseconds timeout, int runner = -1)
{
    const auto until = Clock::now() + timeout;
    while (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        pollfd ended{runner, POLLIN, 0};
        if (Clock::now() >= until || ::poll(&ended, 1, static_cast<int>(step.count())) == 1)
            return false;
    }
    return true;
}

// What `fd` gives, up to `most` bytes or its end, within `until`; whether
// that came in time.
struct Heard {
    std::string text;
    bool in_time = true;
};

Heard hear(int fd, std::size_t most, Clock::time_point until)
{
    Heard heard;
    std::array<char, 256> buffer{};
    while (heard.text.size() < most) {
        pollfd readable{fd, POLLIN, 0};
        const int ready = ::poll(&readable, 1, remaining_ms(until));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            heard.in_time = false;
            return heard;
        }
        const ssize_t n =
            ::read(fd, buffer.data(), std::min(buffer.size(), most - heard.text.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return heard;
        heard.text.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return heard;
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
    // Not blocking: with the keeper's backlog full (it takes no one while
    // Wine starts, nor at all once stopped), a connection fails at once
    // rather than waiting for the keeper.
    Fd connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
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
    const auto asker = harness::ProcEntry::of(peer.pid);
    const bool ours = peer.uid == ::getuid() && asker && asker->parent() == runner_pid;
    const char said = ours ? stopping : not_yours;
    static_cast<void>(::write(asking.get(), &said, 1));
    return ours;
}

// Until the runner ends, or asks through `stop`.
void watch(int runner, int runner_pid, int listening)
{
    for (;;) {
        std::array<pollfd, 2> watched{{{runner, POLLIN, 0}, {listening, POLLIN, 0}}};
        if (::poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR)
            return;
        if (watched[0].revents != 0)
            return;
        if (watched[1].revents != 0 && answer(listening, runner_pid))
            return;
    }
}

// The lock, if this run may have the server: at once when it is free; a
// while when a keeper that no longer listens is finishing; never while
// another run's keeper listens.
bool take_lock(int lock, int runner)
{
    return hold(lock, milliseconds(0)) || (!reach_keeper().open() && hold(lock, lock_time, runner));
}

// The keeper writes its mark in the lock, with the lock's own identity, and
// empties it once nothing of its is left. A mark found there is a killed
// keeper's (a copied build folder's lock is another file), and what
// carries it, provably that keeper's, is stopped.
std::string lock_identity(int lock)
{
    struct stat seen {};
    if (::fstat(lock, &seen) != 0)
        return "";
    return std::to_string(seen.st_dev) + " " + std::to_string(seen.st_ino) + " ";
}

// The mark that a keeper that was killed left in the lock; empty if none.
std::string killed_keepers_mark(int lock)
{
    std::array<char, 256> buffer{};
    const ssize_t n = ::pread(lock, buffer.data(), buffer.size(), 0);
    const std::string written(buffer.data(), static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    const std::string identity = lock_identity(lock);
    std::string mark = written.substr(std::min(identity.size(), written.size()));
    if (identity.empty() || written.compare(0, identity.size(), identity) != 0
        || !is_keeper_mark(mark))
        return "";
    return mark;
}

// Stops what a keeper that was killed left, and its server's folder, saying
// what it found still running; whether the keeper left a mark. Its guard
// holds the lock until it has stopped everything, so only a keeper whose
// guard was killed too leaves anything running.
bool stop_what_a_killed_keeper_left(int lock)
{
    const std::string mark = killed_keepers_mark(lock);
    if (mark.empty())
        return false;
    if (const std::size_t left = harness::marked(mark).size(); left > 0) {
        say("stopping " + std::to_string(left) + " processes that a keeper that was killed left");
        harness::stop_marked(mark);
    }
    // Its folder, unless a server on the prefix runs (one started by hand
    // since, say), whose folder it may be by now.
    const char* prefix = wine_prefix();
    if (prefix == nullptr || harness::marked(std::string("WINEPREFIX=") + prefix).empty())
        forget_server_folder();
    return true;
}

void write_mark(int lock, const std::string& mark)
{
    const std::string written = mark.empty() ? "" : lock_identity(lock) + mark;
    if (::ftruncate(lock, 0) != 0
        || ::pwrite(lock, written.data(), written.size(), 0)
               != static_cast<ssize_t>(written.size()))
        say(std::string("cannot write the lock: ") + std::strerror(errno));
}

// What the keeper was given, and what it holds.
struct Keeping {
    std::string wineserver;
    std::string wine;
    int runner = -1;
    int runner_pid = -1;
    Clock::time_point until;     // Wine's start has to be done by then
    bool server_started = false; // a server of this keeper's may be running
    std::unique_ptr<harness::Child> desktop;
    // Wine's folder in the runtime folder, where its server is to make it:
    // removed again once the server has gone, if nothing else is in it.
    std::string wine_folder_made;
};

// Wine's folder in the user's runtime folder, where the user has one and
// it is not there yet; empty otherwise.
std::string wine_folder_to_be_made()
{
    const char* prefix = wine_prefix();
    const auto server =
        prefix != nullptr ? wine_server_folder::in_runtime_folder(prefix) : std::nullopt;
    struct stat seen {};
    return server && ::lstat(server->in.c_str(), &seen) != 0 && errno == ENOENT ? server->in : "";
}

// Starts the server, the session's services and the desktop; why not, or
// nothing. Debian's wineserver exits the moment its last client does, and
// a case starting just then would fail: this one stays until it is
// stopped. A server already running on the prefix is not this keeper's.
std::string start_wine(Keeping& keeping)
{
    const std::vector<std::string> server = {keeping.wineserver, "--persistent"};
    keeping.wine_folder_made = wine_folder_to_be_made();
    const Ran ran = run(server, keeping.until, keeping.runner);
    keeping.server_started = ran != Ran::unsuccessful;
    // Its folder is the guard's to remove from now on, should the keeper be
    // killed before it does so itself.
    if (keeping.server_started)
        have_the_guard_forget_server_folder();
    if (ran != Ran::succeeded)
        return why_not(server, ran, wine_start_time())
               + (ran == Ran::unsuccessful ? " (another server on the prefix?)" : "");
    // The first program on a new server starts the session's services.
    const std::vector<std::string> booting = {keeping.wine, "cmd", "/c", "exit"};
    if (std::string why =
            why_not(booting, run(booting, keeping.until, keeping.runner), wine_start_time());
        !why.empty())
        return why;
    // Wine starts its desktop for the first program that needs it, which
    // would make it that program's case's, and closes it a moment after
    // the last program on it has gone. Started through Wine's start, which
    // waits for it on the desktop, it stays.
    keeping.desktop = start_quietly({keeping.wine, "explorer.exe", "/desktop"});
    // The shell needs the desktop: it is up once this has found it.
    const std::vector<std::string> shell = {keeping.wine, "start", "/wait", "cmd", "/c", "exit"};
    return why_not(shell, run(shell, keeping.until, keeping.runner), wine_start_time());
}

// Sends `sig` to this process's children. Says which.
void signal_children(int sig)
{
    for (const harness::ProcEntry& child : harness::ProcEntry::self().children()) {
        say("process " + std::to_string(child.pid()) + " (" + child.name()
            + ") carries no mark; sending " + sigabbrev_np(sig));
        child.signal(sig);
    }
}

// Reaps this process's children within `time`; whether none is left.
bool reaped_within(seconds time)
{
    const auto until = Clock::now() + time;
    while (harness::reap_ended_children()) {
        if (Clock::now() >= until)
            return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

// Reaps every child, once those marked have been stopped: one that carries
// no mark (a daemon that cleared its environment) is given a moment to
// end, then asked to, then killed.
void reap_children()
{
    for (const int sig : {0, SIGTERM, SIGKILL}) {
        if (sig != 0)
            signal_children(sig);
        if (reaped_within(orphan_time))
            return;
    }
}

// Stops the server with all it started and removes its folder: only a
// server of its own. A server that cannot be asked to end is stopped by its
// mark alone.
void finish(Keeping& keeping, const std::string& mark)
{
    if (keeping.server_started) {
        try {
            run({keeping.wineserver, "--kill"}, Clock::now() + kill_time);
        } catch (const std::exception& error) {
            say(std::string("the server was not asked to end: ") + error.what());
        }
    }
    harness::stop_marked(mark);
    keeping.desktop.reset();
    reap_children();
    if (keeping.server_started)
        forget_server_folder();
    // Not while another's server is in it: rmdir removes only an empty one.
    if (!keeping.wine_folder_made.empty())
        static_cast<void>(::rmdir(keeping.wine_folder_made.c_str()));
}

// Guards the keeper as every run is guarded, its guard holding the lock
// until it has stopped all the keeper started; why not, or nothing.
std::string guard_the_keeper(int lock)
{
    try {
        harness::guard_this_daemon({lock});
        return "";
    } catch (const std::exception& error) {
        return error.what();
    }
}

// start_wine(), with a command that cannot be started said to be just that.
std::string start_wine_or_say_why(Keeping& keeping)
{
    try {
        return start_wine(keeping);
    } catch (const std::exception& error) {
        return error.what();
    }
}

// Starts the server and keeps it until it is to stop, then stops it with
// all it started and removes its folder, all while holding the lock.
void keep(Keeping keeping, Fd lock, Fd ready)
{
    if (!take_lock(lock.get(), keeping.runner)) {
        static_cast<void>(::write(ready.get(), &busy, 1));
        return;
    }
    stop_what_a_killed_keeper_left(lock.get());
    static_cast<void>(::write(ready.get(), &locked, 1));
    keeping.until = Clock::now() + wine_start_time();
    std::string why = guard_the_keeper(lock.get());
    // Marked, so that whatever is left of it at the end can be found.
    const std::string mark = harness::add_mark();
    write_mark(lock.get(), mark);
    Fd listening = listen_for_stop();
    if (why.empty())
        why = listening.open()
                  ? start_wine_or_say_why(keeping)
                  : std::string("cannot listen on ") + socket_name + ": " + std::strerror(errno);
    const std::string word = why.empty() ? std::string(1, up) : failed + why;
    if (!why.empty())
        say("the Wine server did not start: " + why);
    static_cast<void>(::write(ready.get(), word.data(), word.size()));
    ready.reset();
    if (why.empty())
        watch(keeping.runner, keeping.runner_pid, listening.get());
    // No longer listening: a next run's keeper, finding the lock held, waits
    // for this one to finish instead of taking it for a run going on.
    listening.reset();
    ::unlink(socket_name);
    finish(keeping, mark);
    write_mark(lock.get(), "");
}

// The lock's folder, to work in, and the lock's name in it.
std::string enter_lock_folder(const std::string& lock)
{
    const auto slash = lock.find_last_of('/');
    if (slash != std::string::npos && ::chdir(lock.substr(0, slash + 1).c_str()) != 0) {
        std::perror("greeting-wine-server-keeper: chdir");
        std::exit(1);
    }
    return slash == std::string::npos ? lock : lock.substr(slash + 1);
}

// What the keeper told `start`, said; whether Wine is up.
bool told(int ready)
{
    Heard heard = hear(ready, 1, Clock::now() + locking_time);
    if (heard.text == std::string(1, harness::daemon_failed)) {
        const Heard why = hear(ready, 4096, Clock::now() + answer_time);
        say("the keeper could not start: " + harness::daemon_failure(heard.text + why.text));
        return false;
    }
    if (heard.in_time && heard.text == std::string(1, locked)) {
        const seconds given = wine_start_time() + word_margin;
        heard = hear(ready, 4096, Clock::now() + given);
        if (!heard.in_time) {
            say("the keeper did not answer within " + std::to_string(given.count()) + " s");
            return false;
        }
    } else if (!heard.in_time) {
        say("the keeper did not take the lock within " + std::to_string(locking_time.count())
            + " s");
        return false;
    }
    if (heard.text == std::string(1, up))
        return true;
    if (heard.text == std::string(1, busy))
        say(busy_message);
    else if (!heard.text.empty() && heard.text[0] == failed)
        say("the Wine server did not start: " + heard.text.substr(1));
    else
        say("the keeper ended before Wine was up");
    return false;
}

// The command line, read: which command, and what it is given.
struct Arguments {
    enum class Command { start, stop, forget };
    Command command = Command::start;
    std::string wineserver; // start
    std::string wine;       // start
    std::string log;        // start
    std::string lock;       // start, stop
    std::string prefix;     // forget
};

// The command line as the usage gives it; none when it is not.
std::optional<Arguments> read_arguments(const std::vector<std::string>& args)
{
    Arguments given;
    if (args.size() == 6 && args[1] == "start") {
        given.command = Arguments::Command::start;
        given.wineserver = args[2];
        given.wine = args[3];
        given.log = args[4];
        given.lock = args[5];
    } else if (args.size() == 3 && args[1] == "stop") {
        given.command = Arguments::Command::stop;
        given.lock = args[2];
    } else if (args.size() == 3 && args[1] == "forget") {
        given.command = Arguments::Command::forget;
        given.prefix = args[2];
    } else {
        return std::nullopt;
    }
    return given;
}

int start(const Arguments& given)
{
    harness::prepare_process();
    const std::string lock_name = enter_lock_folder(given.lock);
    const int runner_pid = ::getppid();
    const std::optional<Fd> runner = harness::open_pidfd(runner_pid);
    if (!runner) {
        std::perror("greeting-wine-server-keeper: pidfd_open");
        return 1;
    }
    Fd lock = open_lock(lock_name, given.lock, O_CREAT);
    if (!lock.open())
        return 1;
    // A daemon, and so no descendant of this one: a CTest timeout of the
    // start, which kills every descendant, leaves the keeper to finish what
    // it began, and to stop it with the run.
    const Fd ready =
        harness::start_daemon({"", given.log, {runner->get(), lock.get()}}, [&](Fd theirs) {
            keep({given.wineserver, given.wine, runner->get(), runner_pid, {}, false, nullptr, {}},
                 std::move(lock), std::move(theirs));
        });
    lock.reset();
    return told(ready.get()) ? 0 : 1;
}

int stop(const Arguments& given)
{
    harness::prepare_process();
    const std::string lock = enter_lock_folder(given.lock);
    if (const Fd keeper = reach_keeper(); keeper.open()) {
        static_cast<void>(::write(keeper.get(), &stop_request, 1));
        const Heard said = hear(keeper.get(), 1, Clock::now() + answer_time);
        if (!said.in_time) {
            say("the keeper did not answer within " + std::to_string(answer_time.count()) + " s");
            return 1;
        }
        if (said.text == std::string(1, not_yours)) {
            say("the Wine server is another run's; left alone");
            return 0;
        }
    }
    // Once the lock is free, no keeper is left. No lock: none ever was.
    const Fd held = open_lock(lock, given.lock, 0);
    if (!held.open())
        return errno == ENOENT ? 0 : 1;
    if (!hold(held.get(), finish_time)) {
        say("the keeper did not end within " + std::to_string(finish_time.count()) + " s");
        return 1;
    }
    // A keeper that finished emptied the lock: one that left its mark there
    // ended otherwise, killed, say, before this stop could ask it.
    if (stop_what_a_killed_keeper_left(held.get())) {
        write_mark(held.get(), "");
        say("the keeper had already gone when it was to be stopped");
        return 1;
    }
    return 0;
}

int forget(const Arguments& given)
{
    forget_server_folder(given.prefix);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::optional<Arguments> given = read_arguments({argv, argv + argc});
    if (given) {
        switch (given->command) {
        case Arguments::Command::start:
            return start(*given);
        case Arguments::Command::stop:
            return stop(*given);
        case Arguments::Command::forget:
            return forget(*given);
        }
    }
    static_cast<void>(
        std::fputs("usage: greeting-wine-server-keeper start <wineserver> <wine> <log> <lock>\n"
                   "       greeting-wine-server-keeper stop <lock>\n"
                   "       greeting-wine-server-keeper forget <prefix>\n",
                   stderr));
    return 2;
}
