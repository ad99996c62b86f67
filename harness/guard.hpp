// A guest leaves nothing behind: every process that a process of the tests
// or the benchmark starts, and everything those start in turn (Wine's
// server and services, display servers), ends when it does, however it ends
// (its own exit, an interrupt, a test runner's timeout, SIGKILL), and so do
// the folders it asked to have removed.
//
// It works by a mark: a variable in the environment, which every program
// started from here inherits and passes on, Wine's included, even to the
// daemons that leave their parent's session. A guard process, which outlives
// the one it guards, stops every process that carries the mark once the
// guarded one has gone.
#pragma once

#include <string>
#include <vector>

namespace harness {

// The variable that carries the marks: each guarded process adds its own to
// those it was started with.
inline constexpr const char* mark_variable = "GREETING_GUARD";

// Starts this process's guard and marks this process, so that whatever it
// starts is marked too; and has this process end when the one that started
// it does (a test runner stopped on its own, say). It also becomes the
// parent of every orphan of what it starts, so that at a normal exit it
// knows whether anything is left, and stops it, before it is seen to end.
// Call it first thing in main, before any thread is started; a second call
// does nothing.
void guard_this_process();

// Once this process has ended, its guard removes `path` with everything in
// it, if it is still there. Without a guard, this does nothing.
void guard_removes(const std::string& path);

// The processes, other than this one, whose environment holds `mark`
// (NAME=value), or NAME with that value among the ones it lists, separated
// by colons; not those that have ended and wait to be reaped.
std::vector<int> marked(const std::string& mark);

// Stops every process whose environment holds `mark` (NAME=value), other
// than this one: asked to end first (a display server removes its socket
// then), killed if it has not within 2 s.
void stop_marked(const std::string& mark);

} // namespace harness
