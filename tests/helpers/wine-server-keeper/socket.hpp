// The keeper's socket, beside the lock, through which `stop` asks the
// keeper to stop.
//
// Offers the socket reached, as `stop` and a next run's keeper reach it,
// and listened on and answered, as the keeper does. Promises that the
// keeper says yes only to a `stop` that its own runner started, as this
// user: another run's `stop` is told 'n' and stops nothing. Asks its
// caller to work in the lock's folder (lock.hpp): the socket is named
// there, as a build folder's path may be longer than a socket's address
// can be; and to listen only while it holds the lock.
#pragma once

#include <harness/descriptors.hpp>

namespace keeper {

// The socket's name, in the lock's folder.
inline constexpr const char* socket_name = "wineserver.socket";

// The keeper's socket, connected; closed if no keeper listens.
harness::Fd reach_keeper();

// Listens on the keeper's socket, made anew: only the holder of the lock
// calls this, so an old one is a dead keeper's. Closed if it cannot.
harness::Fd listen_for_stop();

// Answers one who asks the keeper to stop: yes when it was started by this
// keeper's runner and is this user. Whether to stop. Only a `stop` asks; a
// next run's keeper only looks whether this one listens, and says nothing.
bool answer(int listening, int runner_pid);

} // namespace keeper
