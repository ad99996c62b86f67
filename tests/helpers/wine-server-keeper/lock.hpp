// The lock beside the build folder's prefix, which the keeper holds for as
// long as it lives, and the mark it keeps in it.
//
// Offers the lock opened, taken within a bound, and the keeper's mark
// written into it or emptied. The mark is written with the lock's own
// identity (its device and inode), so that a copied build folder's lock,
// another file, never names this one's keeper. Promises that a mark found
// there is a killed keeper's, and that what carries it, provably that
// keeper's, is what stop_what_a_killed_keeper_left() stops. Asks its
// caller to work in the lock's folder (enter_lock_folder()), where the
// keeper's socket is too, and to call the last two only while it holds
// the lock.
#pragma once

#include <harness/descriptors.hpp>

#include "protocol.hpp"

#include <string>

namespace keeper {

// Works in the lock's folder, and gives the lock's name in it; exits,
// having said why, if it cannot.
std::string enter_lock_folder(const std::string& lock);

// The lock file, opened, `named` as given on the command line; closed if
// it cannot be, having said why unless it is only not there to be opened
// (errno tells).
harness::Fd open_lock(const std::string& lock, const std::string& named, int flags);

// Takes the lock once no one else holds it, waiting up to `timeout` for
// that, and no longer than the runner (-1: none) lives; whether it did.
bool hold(int lock, milliseconds timeout, int runner = -1);

// Writes the keeper's `mark` into the lock; empty: empties it.
void write_mark(int lock, const std::string& mark);

// Stops what a keeper that was killed left, and its server's folder, saying
// what it found still running; whether the keeper left a mark. Its guard
// holds the lock until it has stopped everything, so only a keeper whose
// guard was killed too leaves anything running.
bool stop_what_a_killed_keeper_left(int lock);

} // namespace keeper
