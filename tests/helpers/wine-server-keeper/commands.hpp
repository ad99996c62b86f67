// The keeper's three commands, as its command line names them
// (arguments.hpp), each giving the program's exit status.
//
// start: leaves the keeper behind as a daemon (keeper.hpp) and returns
// once it has said that Wine is up (0), or why not (1). stop: asks the
// keeper, through its socket, to stop, and returns once it is gone (0);
// another run's keeper it leaves alone (0); one that does not answer in
// time, or had already gone, fails (1). forget: removes the server's
// folders that an ended server left. Promises that each returns within a
// bound (protocol.hpp). Asks its caller to run `start` and `stop` from the
// same test runner: the keeper stops only for its own runner's `stop`.
#pragma once

#include "arguments.hpp"

namespace keeper {

int start(const Arguments& given);
int stop(const Arguments& given);
int forget(const Arguments& given);

} // namespace keeper
