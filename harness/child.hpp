// A started program's life, from its start to its reaping: the one place
// that signals, waits for and reaps what the harness starts.
#pragma once

#include "descriptors.hpp"
#include "spawn.hpp"

#include <optional>

#include <sys/types.h>

namespace harness {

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
    // Killed with its process group, and reaped, if it is still running.
    ~Child();

    // Not yet reaped: true of a zombie too.
    bool unreaped() const { return !ended_; }
    pid_t pid() const { return pid_; }
    // Readable once it has ended; none on a kernel without pidfds.
    const std::optional<Fd>& pidfd() const { return pidfd_; }

    // To it and its process group, which is its own (spawn() gives it a
    // session), while it is unreaped: until then its pid, and so the group's
    // number, is no other's. Once it is reaped, this does nothing.
    void signal_all(int sig) const;
    // Has it ended? Looked at without reaping it.
    bool has_ended() const;
    // Reaps it, waiting for its end with `wait`; whether it has been reaped.
    bool reap(bool wait);
    const std::optional<Ended>& ended() const { return ended_; }

private:
    pid_t pid_;
    std::optional<Fd> pidfd_;
    std::optional<Ended> ended_;
};

} // namespace harness
