// A guest leaves nothing behind: every process that a process of the tests
// or the benchmark starts, and everything those start in turn (Wine's
// server and services, display servers), ends when it does, however it ends
// (its own exit, an interrupt, a test runner's timeout, SIGKILL), and so do
// the folders it asked to have removed. And it touches nothing else.
//
// It works by a mark: a variable in the environment, which every program
// started from here inherits and passes on, Wine's included, even to the
// daemons that leave their parent's session. A guard process, which outlives
// the one it guards, stops every process that carries the mark once the
// guarded one has gone, through a pidfd taken from the /proc entry whose
// environment showed the mark, so that a pid used again meanwhile by some
// other process is never signalled. It knows the guarded one has gone by a
// pidfd of it; a fork of it that has started no program yet, and so shows
// no mark, holds the guarded process's end of the socket to the guard,
// and is found by that.
#pragma once

#include <harness/descriptors.hpp>
#include <harness/folders.hpp>

#include <string>
#include <vector>

namespace harness {

// The variable that carries the marks: each guarded process adds its own to
// those it was started with.
inline constexpr const char* mark_variable = "GREETING_GUARD";

// The name a guard gives itself. Another guard that finds it among what it
// stops waits for it to finish its own clean-up rather than stopping it.
inline constexpr const char* guard_name = "greeting-guard";

// Starts this process's guard, returning once it is known to be running,
// and marks this process, so that whatever it starts is marked too; and has
// this process end when the one that started it does (a test runner
// stopped on its own, say). It also becomes the parent of every orphan of
// what it starts, so that at a normal exit it stops what is left itself.
// Call it first thing in main, before any thread is started; a second call
// does nothing. Throws std::runtime_error when the guard cannot start.
void guard_this_process();

// Once this process has ended, its guard removes `folder` with everything
// in it, as MadeFolder::remove() does, through descriptors of its own on
// the very folder and its parent. Without a guard, this does nothing.
void guard_removes(const MadeFolder& folder);

// Adds a new mark, unique on this machine, to those this process was
// started with, so that everything it starts from now on carries it;
// returns it as NAME=value, for stop_marked.
std::string add_mark();

// A process that carries a mark, held by its /proc entry, which signals
// reach it through.
struct MarkedProcess {
    int pid;
    Fd entry;
};

// The processes, other than this one, whose environment holds `mark`
// (NAME=value), or NAME with that value among the ones it lists, separated
// by colons; not those that have ended and wait to be reaped.
std::vector<MarkedProcess> marked(const std::string& mark);

// Stops every process whose environment holds `mark` (NAME=value), other
// than this one: asked to end first (a display server removes its socket
// then), killed if it has not within 2 s. A guard among them is left 30 s
// to finish first.
void stop_marked(const std::string& mark);

} // namespace harness
