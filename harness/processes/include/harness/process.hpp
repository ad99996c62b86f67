// Programs that the harness starts, from their start to their reaping.
//
// Offers Command (a program's command line, environment, folder and
// priority), spawn() and Child, which starts one as a shell would (its own
// descriptors, default signal dispositions, no blocked signals, a session
// of its own, or for background work a process group of its own) and is
// the one place that waits for, signals and reaps what it started.
// Promises that a program that cannot be started is reported, with its
// path and the reason (exec's or chdir's error), as a std::system_error
// from spawn() or Child's constructor, once the failed child is reaped;
// that a Child that goes unreaped is killed with its process group and
// reaped; and that a signal reaches the Child's own process or none. Asks
// its caller to call prepare_process() first (Child and the runs do), and
// not to reap a Child's process by other means.
#pragma once

#include <harness/descriptors.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace harness {

// Makes this process ready to run programs, once: descriptors 0 to 2 taken
// (on /dev/null where they were closed), so that no pipe of a run lands on
// them, and SIGPIPE ignored, so that writing to a program that has ended
// comes back as an error instead of ending us.
void prepare_process();

// A command line and environment as execve takes them, laid out before the
// fork so that the child has nothing left to build.
class Command {
public:
    // Where the program is scheduled. `by_nicer`: where it is no nicer than
    // us, in a session of its own (and so, where the kernel schedules each
    // session as a group, in a group of its own), as a run of the program
    // is; where it is nicer, as `ours`: in a process group of its own in our
    // session and group, where nice orders it among us, as background work
    // is. A program given a terminal has a session of its own regardless.
    enum class Session { by_nicer, ours };

    // `added` (NAME=value) replaces an inherited variable of the same name:
    // a program that reads its environment in another order (Wine, which
    // passes it on) sees one value, not two. `nicer` lowers the program's
    // priority by that much, as nice(1) does.
    Command(std::vector<std::string> arguments, std::vector<std::string> added,
            std::string directory, int nicer = 0, Session session = Session::by_nicer);
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;
    ~Command() = default;

    char* const* argv() const { return argv_.data(); }
    char* const* envp() const { return envp_.data(); }
    const char* directory() const { return directory_.c_str(); }
    int nicer() const { return nicer_; }
    bool own_session() const { return session_ == Session::by_nicer && nicer_ == 0; }
    const std::string& nicer_text() const { return nicer_text_; }

private:
    bool overridden(std::string_view inherited) const;

    std::vector<std::string> arguments_;
    std::vector<std::string> added_;
    std::string directory_; // empty: ours
    int nicer_;
    std::string nicer_text_; // as /proc/self/autogroup takes it
    Session session_;
    std::vector<char*> argv_;
    std::vector<char*> envp_;
};

// What the program gets as its descriptors 0, 1 and 2 (-1: closed), and the
// pseudo-terminal that becomes its controlling terminal (-1: none).
struct Descriptors {
    int in;
    int out;
    int err;
    int terminal;
};

// Forks and starts the program. Throws std::system_error, naming the
// program and why, when it cannot be started.
pid_t spawn(const Command& command, const Descriptors& descriptors);

// A started program's life, from its start to its reaping: the one place
// that signals, waits for and reaps what the harness starts.
class Child {
public:
    // How it ended, once reaped.
    struct Ended {
        int exit_status = -1; // when it exited
        int signal = 0;       // when a signal ended it
        long cpu_us = 0;      // user plus system, with its reaped children
        long peak_rss_kib = 0;
    };

    // Starts the program (spawn()).
    Child(const Command& command, const Descriptors& descriptors);
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // Killed with its process group, and reaped, unless it has been reaped.
    ~Child();

    // Not yet reaped: true of a zombie too.
    bool unreaped() const { return !ended_; }
    pid_t pid() const { return pid_; }
    // Readable once it has ended; none on a kernel without pidfds.
    const std::optional<Fd>& pidfd() const { return pidfd_; }

    // To it and its process group, which is its own (spawn() gives it a
    // session or a group), while it is unreaped: until then its pid, and so
    // the group's number, is no other's. Once it is reaped, here or by
    // another's wait (its pidfd tells), this does nothing.
    void signal_all(int sig);
    // Has it ended? Looked at without reaping it; true once another's wait
    // has reaped it.
    bool has_ended() const;
    // Reaps it, waiting for its end with `wait`; whether it has been reaped.
    // One that something else reaped (a loop of reap_ended_children()) has
    // ended, with neither status nor signal known.
    bool reap(bool wait);
    const std::optional<Ended>& ended() const { return ended_; }

private:
    pid_t pid_;
    std::optional<Fd> pidfd_;
    std::optional<Ended> ended_;
};

// Reaps every child of this process that has ended, whoever started it (an
// orphan that a subreaper adopted, say); whether any child is left.
bool reap_ended_children();

// Waits for the child `pid`, started otherwise than through Child (a plain
// fork), and reaps it; its wait status. None when it is none of ours, or,
// with `wait` false, while it is still running.
std::optional<int> wait_for(pid_t pid, bool wait = true);

} // namespace harness
