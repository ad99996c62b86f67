// A pid namespace for what a daemon starts: the kernel's own guarantee that
// it all ends with the daemon, however the daemon ends.
//
// Offers PidNamespace: from its making on, every process that this one
// starts is in a new pid namespace, whose first process is a small reaper
// of this one's, made here. The reaper ends when this process does, or when
// the PidNamespace ends, and with it, killed by the kernel, everything in
// the namespace: nothing started here outlives this process, not even when
// it is killed. The processes in it keep the pids this process sees them
// by, and are signalled and read through /proc as any other.
//
// Promises nothing where the kernel does not allow it: making one needs
// CAP_SYS_ADMIN (root, or a container's root); elsewhere enter() returns
// none and says why, and the caller falls back on the marks. Asks its
// caller to be a process with one thread, which starts none from then on
// (a process whose children go to another pid namespace cannot), and to
// end it only once what it started has been asked to end: its end kills.
#pragma once

#include <harness/descriptors.hpp>

#include <optional>
#include <string>

#include <sys/types.h>

namespace harness {

class PidNamespace {
public:
    // The namespace, or none with `why_not` said.
    static std::optional<PidNamespace> enter(std::string& why_not);
    PidNamespace(PidNamespace&& other) noexcept;
    PidNamespace& operator=(PidNamespace&&) = delete;
    PidNamespace(const PidNamespace&) = delete;
    PidNamespace& operator=(const PidNamespace&) = delete;
    // Ends the namespace, and everything in it, and reaps its reaper, with
    // every child of this process's in it (the kernel waits for them): a
    // Child among them then finds itself reaped.
    ~PidNamespace();

private:
    PidNamespace(pid_t reaper, Fd pidfd) : reaper_(reaper), pidfd_(std::move(pidfd)) {}

    pid_t reaper_;
    Fd pidfd_;
};

} // namespace harness
