/*
 * Opens a process's folder in /proc once and reads everything else about it relative to that
 * descriptor, so later reads cannot slip to a newer process with the same pid. The accessors parse
 * the kernel's text files or follow its links, and answer with an empty value or -1 where nothing
 * could be read. Threads, descriptors and processes are all found by listing a folder and keeping
 * the numeric names. Such a list may be stale by the time it is walked, so each walk skips what
 * has gone since.
 */
#include <harness/proc_entry.hpp>

#include <algorithm>
#include <array>
#include <sstream>

#include <fcntl.h>
#include <sys/pidfd.h>
#include <unistd.h>

namespace harness {
namespace {

constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// The names of a folder's entries that are numbers: /proc's processes, a
// process's threads or descriptors.
std::vector<std::string> numbered_entries(int folder)
{
    std::vector<std::string> numbered = names_in(folder);
    numbered.erase(std::remove_if(numbered.begin(), numbered.end(),
                                  [](const std::string& name) {
                                      // An empty name holds no non-digit either, so it needs its
                                      // own test to be dropped.
                                      return name.empty()
                                             || name.find_first_not_of("0123456789")
                                                    != std::string::npos;
                                  }),
                   numbered.end());
    return numbered;
}

std::vector<std::string> numbered_entries(const char* path)
{
    const Fd folder(::open(path, directory_flags));
    return folder.open() ? numbered_entries(folder.get()) : std::vector<std::string>{};
}

} // namespace

std::optional<ProcEntry> ProcEntry::of(pid_t pid)
{
    Fd entry(::open(("/proc/" + std::to_string(pid)).c_str(), directory_flags));
    if (!entry.open())
        return std::nullopt;
    return ProcEntry(pid, std::move(entry));
}

ProcEntry ProcEntry::self()
{
    // Through /proc/self, which names this process in the /proc it is read
    // from, whatever pid namespace this process is in.
    Fd entry = open_checked("/proc/self", O_RDONLY | O_DIRECTORY);
    std::array<char, 32> link{};
    const ssize_t n = ::readlink("/proc/self", link.data(), link.size() - 1);
    // The link's text is the pid as this /proc numbers it, which getpid() need not match when
    // /proc belongs to another pid namespace; getpid() serves only when the link cannot be read.
    const pid_t own =
        n > 0 ? std::stoi(std::string(link.data(), static_cast<std::size_t>(n))) : ::getpid();
    return {own, std::move(entry)};
}

std::string ProcEntry::name() const
{
    std::string name = read_below(entry_.get(), "comm");
    if (!name.empty() && name.back() == '\n')
        name.pop_back();
    return name;
}

pid_t ProcEntry::parent() const
{
    const std::string stat = read_below(entry_.get(), "stat");
    // With "42 (a) b) S 7 ...", the last ')' is the one after b, which leaves " S 7 ...": state S,
    // parent 7. Searching for the first ')' would take part of the name for the state.
    const auto name_end = stat.rfind(')'); // the name may hold anything
    if (name_end == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(name_end + 1));
    char state = 0;
    pid_t parent = -1;
    fields >> state >> parent;
    return parent;
}

std::string ProcEntry::working_folder() const
{
    std::array<char, 4096> link{};
    // readlinkat() adds no terminating NUL, so the string is built from the length it returns.
    const ssize_t n = ::readlinkat(entry_.get(), "cwd", link.data(), link.size());
    return n > 0 ? std::string(link.data(), static_cast<std::size_t>(n)) : std::string();
}

std::vector<std::string> ProcEntry::command_line() const
{
    std::vector<std::string> arguments;
    std::istringstream listed(read_below(entry_.get(), "cmdline"));
    // Each argument ends in a NUL, so "ls\0-l\0" gives two arguments and no empty third, while an
    // empty argument between others is kept.
    for (std::string argument; std::getline(listed, argument, '\0');)
        arguments.push_back(argument);
    return arguments;
}

std::string ProcEntry::environment() const
{
    std::string environment = read_below(entry_.get(), "environ");
    if (!environment.empty())
        return environment;
    const Fd threads(::openat(entry_.get(), "task", directory_flags));
    if (!threads.open())
        return environment;
    // The first thread to give anything settles it, and the rest are not read. A process whose
    // environment really is empty comes through here too, and stays empty.
    for (const std::string& thread : numbered_entries(threads.get()))
        if (environment.empty())
            environment = read_below(threads.get(), thread + "/environ");
    return environment;
}

std::vector<ProcEntry> ProcEntry::children() const
{
    std::vector<ProcEntry> children;
    const Fd threads(::openat(entry_.get(), "task", directory_flags));
    if (!threads.open())
        return children;
    // The kernel lists a child under the thread that started it, so reading the first thread alone
    // would miss some.
    for (const std::string& thread : numbered_entries(threads.get())) {
        std::istringstream listed(read_below(threads.get(), thread + "/children"));
        for (pid_t child_pid = 0; listed >> child_pid;)
            if (std::optional<ProcEntry> child = of(child_pid))
                children.push_back(std::move(*child));
    }
    return children;
}

std::vector<std::string> ProcEntry::opened() const
{
    std::vector<std::string> targets;
    const Fd fds(::openat(entry_.get(), "fd", directory_flags));
    if (!fds.open())
        return targets;
    for (const std::string& fd : numbered_entries(fds.get())) {
        std::array<char, 4096> link{};
        const ssize_t n = ::readlinkat(fds.get(), fd.c_str(), link.data(), link.size());
        // A descriptor closed since the listing fails here and is left out; one file open on two
        // descriptors appears twice.
        if (n > 0)
            targets.emplace_back(link.data(), static_cast<std::size_t>(n));
    }
    return targets;
}

bool ProcEntry::holds_socket(ino_t socket) const
{
    const std::vector<std::string> targets = opened();
    // The whole text must match, closing bracket included, so inode 47 is not found in
    // "socket:[4711]".
    return std::find(targets.begin(), targets.end(), "socket:[" + std::to_string(socket) + "]")
           != targets.end();
}

// True of a zombie too: the kernel accepts a signal for a process that has ended but is not yet
// reaped.
bool ProcEntry::signal(int sig) const
{
    return signal_pidfd(entry_.get(), sig);
}

std::vector<ProcEntry> processes_where(const std::function<bool(const ProcEntry&)>& wanted)
{
    std::vector<ProcEntry> found;
    // Taken from /proc rather than getpid(), so that it is comparable with the names listed below.
    const pid_t self = ProcEntry::self().pid();
    for (const std::string& name : numbered_entries("/proc")) {
        const pid_t pid = std::stoi(name);
        if (pid == self)
            continue;
        // A process that ended since the listing gives none, and `wanted` is not called for it.
        // One that `wanted` turns down is closed before the next is opened.
        if (std::optional<ProcEntry> process = ProcEntry::of(pid); process && wanted(*process))
            found.push_back(std::move(*process));
    }
    return found;
}

std::optional<Fd> open_pidfd(pid_t pid)
{
    // Close-on-exec already: pidfd_open() sets it on every pidfd it makes.
    const int fd = ::pidfd_open(pid, 0);
    // On failure errno must stay as pidfd_open() left it: PidNamespace::enter() reports it.
    return fd >= 0 ? std::optional<Fd>(Fd(fd)) : std::nullopt;
}

bool signal_pidfd(int pidfd, int sig)
{
    return ::pidfd_send_signal(pidfd, sig, nullptr, 0) == 0;
}

} // namespace harness
