// The keeper itself, the daemon that `start` leaves behind.
//
// Offers keep(), the daemon's body: it takes the lock, stops what a killed
// keeper left, has itself guarded and marked, listens on the socket,
// starts Wine, tells `start` each step on the ready pipe (protocol.hpp),
// keeps the server until its runner ends or asks through `stop`, then
// finishes (finish.hpp) and empties the lock. Promises that it holds the
// lock from before Wine's start until all of it is stopped, that it never
// takes the lock while another run's keeper listens, and that every wait
// of its has a bound but the one for its runner. Asks its caller to run
// it as a daemon (harness/daemon.hpp) in the lock's folder, with a pidfd
// of the runner in `keeping`.
#pragma once

#include "wine_start.hpp"

#include <harness/descriptors.hpp>

namespace keeper {

// Starts the server and keeps it until it is to stop, then stops it with
// all it started and removes its folder, all while holding the lock.
void keep(Keeping keeping, harness::Fd lock, harness::Fd ready);

} // namespace keeper
