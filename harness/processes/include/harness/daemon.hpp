// Daemons: the harness's own processes that outlive whoever starts them
// (the guard, the Wine server keeper).
//
// Offers start_daemon(), which runs a function as a daemon: forked twice,
// so as to be no child of its starter (which may be about to adopt every
// orphan of its own); in a session of its own; deaf to what ends its
// starter's tests (SIGINT, SIGTERM, SIGHUP, SIGQUIT, a ^C to their process
// group) and to SIGPIPE; its standard input /dev/null and its output and
// errors appended to a log, or /dev/null; holding none of its starter's
// descriptors but those it is told to keep, so that no one waiting for the
// end of one of the starter's pipes waits for the daemon too.
//
// Promises that start_daemon() returns once the process between has ended
// (no zombie of it is left), handing back the read end of the daemon's
// ready pipe, whose write end only the daemon holds: the daemon answers
// there, in a protocol of its own, once it is running, and its end closes
// the pipe. A daemon that could not be readied says so there instead:
// `daemon_failed`, then why. Asks its caller to call it before starting
// any thread, and to read the ready pipe with a bound.
#pragma once

#include <harness/descriptors.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace harness {

struct DaemonSetup {
    std::string name;      // as the kernel keeps it (15 characters); empty: the program's
    std::string log;       // its output and errors, appended; empty: /dev/null
    std::vector<int> kept; // its starter's descriptors that it keeps
};

// What a daemon that could not be readied writes first on its ready pipe.
inline constexpr char daemon_failed = '!';

// Why a daemon could not be readied, from what it wrote on its ready pipe;
// empty when it said anything else.
std::string daemon_failure(std::string_view said);

// Runs `body` as a daemon, given the ready pipe's write end; the daemon
// exits with 0 when `body` returns. Throws std::system_error when the
// first fork fails.
Fd start_daemon(const DaemonSetup& setup, const std::function<void(Fd ready)>& body);

} // namespace harness
