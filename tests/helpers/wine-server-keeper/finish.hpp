// The keeper's finish: the server stopped with all it started, and its
// folders removed.
//
// Offers finish(), which stops only a server of the keeper's own: it asks
// the server to end, stops every process that carries the keeper's mark,
// and reaps every child, one that carries no mark (a daemon that cleared
// its environment) given a moment to end, then asked to, then killed.
// Promises that it returns within a bound (kill_time, then orphan_time a
// step: protocol.hpp), with no child of the keeper's left, and that it
// removes Wine's folder in the runtime folder only where the keeper's
// server made it and nothing else is in it. Asks its caller to hold the
// lock until it has returned.
#pragma once

#include "wine_start.hpp"

#include <string>

namespace keeper {

// Stops the server with all it started and removes its folder: only a
// server of its own. A server that cannot be asked to end is stopped by its
// mark alone.
void finish(Keeping& keeping, const std::string& mark);

} // namespace keeper
