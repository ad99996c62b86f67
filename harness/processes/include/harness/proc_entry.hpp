// Other processes, known by their /proc entries: the one place in the
// harness and its tests that reads what another process is, or signals one
// that it did not start itself.
//
// Offers a process held by its open /proc entry: its name, parent, command
// line and environment read through that entry, its children listed, and
// signals sent through it, as through a pidfd. Promises that a process so
// held is never confused with another: while the entry is open, a signal
// sent through it reaches that process or none, even once its pid has been
// used again. Every read of a process that has gone, or is not this user's
// to read, comes back empty rather than failing. Asks its caller to hold
// an entry no longer than it needs it: each holds a descriptor.
#pragma once

#include <harness/descriptors.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace harness {

class ProcEntry {
public:
    // The process `pid` as this process's /proc shows it; none if it is
    // not there.
    static std::optional<ProcEntry> of(pid_t pid);
    // This process itself.
    static ProcEntry self();

    pid_t pid() const { return pid_; }
    // Its name as the kernel keeps it: the first 15 characters of its
    // program's file name, or what it named itself.
    std::string name() const;
    // Its parent's pid; -1 once it has gone.
    pid_t parent() const;
    // The folder it works in; empty once it has gone.
    std::string working_folder() const;
    // Its arguments, the program's path first.
    std::vector<std::string> command_line() const;
    // Its environment, NUL after each variable. A process whose first
    // thread has ended while others go on (Wine's do) is read through one
    // of those.
    std::string environment() const;
    // Its children, as its threads list them: an unreaped child's pid is
    // no other's, so these are sure.
    std::vector<ProcEntry> children() const;
    // What its descriptors are open on, as /proc names it: a file's path,
    // "socket:[<inode>]", "pipe:[<inode>]" and the like.
    std::vector<std::string> opened() const;
    // Does one of its descriptors hold the socket whose inode is `socket`?
    bool holds_socket(ino_t socket) const;
    // Sends `sig` (0: only looks whether it is there); whether it was sent.
    bool signal(int sig) const;

private:
    ProcEntry(pid_t pid, Fd entry) : pid_(pid), entry_(std::move(entry)) {}

    pid_t pid_;
    Fd entry_;
};

// The processes this process's /proc lists, this one left out, that
// `wanted` takes; only those are held open.
std::vector<ProcEntry> processes_where(const std::function<bool(const ProcEntry&)>& wanted);

// A pidfd of the process `pid`; none on a kernel without them, or when it
// has gone.
std::optional<Fd> open_pidfd(pid_t pid);

// Sends `sig` through a pidfd (a /proc entry is one); whether it was sent.
bool signal_pidfd(int pidfd, int sig);

} // namespace harness
