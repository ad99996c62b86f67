// The guard: a guest leaves nothing behind.
//
// Offers guard_this_process(), for a program of the tests or the
// benchmark, and guard_this_daemon(), for a daemon of theirs. Promises that
// every process the guarded one starts, and everything those start in turn
// (Wine's server and services, display servers), ends when it does,
// however it ends (its own exit, an interrupt, a test runner's timeout,
// SIGKILL), and so do the folders it asked to have removed; and that it
// touches nothing else. Asks its caller to guard itself first thing in
// main, before any thread is started, and to start its programs through
// the harness (process.hpp), or at least to let them inherit the
// environment.
//
// It works by a mark (marks.hpp) that the guarded process hands on. A guard
// process, a daemon that outlives the one it guards, stops every process
// that carries the mark once the guarded one has gone, through a /proc
// entry (ProcEntry), so that a pid used again meanwhile by some other
// process is never signalled. It knows the guarded one has gone by a pidfd
// of it; a fork of it that has started no program yet, and so shows no
// mark, holds the guarded process's end of the socket to the guard, and is
// found by that.
//
// What the guard cannot promise: once the guard itself is killed, and then
// the guarded process too, what the guarded process started is left. The
// kernel's own guarantee, a pid namespace that ends everything in it when
// its first process does, is not at hand for any of the harness's users: a
// process whose children go to another pid namespace can start no thread,
// and the tests and the benchmark start threads; and the Wine server that
// the keeper starts signals its clients, the cases' programs, by their
// pids, which no process inside such a namespace can reach. A namespace
// made around a whole test run, where the server and its clients are all
// inside, closes the gap from outside (tests/scripts/read-only-run.sh).
//
// The guard's protocol, on a SOCK_SEQPACKET socket, one message a packet:
//   - "running", or why not: the guard's answer on its ready pipe once it is
//     readied (daemon.hpp); the guarded process waits for it, 60 s at the
//     most, and throws unless it is "running". Its end before an answer is
//     a guard that could not start.
//   - "remove <path>", with descriptors of the folder's parent and of the
//     folder: sent by the guarded process (guard_removes()); unanswered.
//     The guard holds the folder from then on and removes it once the
//     guarded process has gone. Sent to a guard that has gone, it is lost,
//     and so is the removal.
//   - "nothing-left": sent by the guarded process at its normal exit, once
//     it has stopped what it started; unanswered. The guard then looks for
//     nothing by the mark. Without it, the guard looks.
//   - the socket's end, once every holder of the guarded process's end has
//     gone: the guarded process has gone, and no fork of it that has yet to
//     start its program is left. A guarded process whose guard has gone
//     notices nothing; what it starts is then stopped by nothing but its
//     own end (and its starter's guard, whose mark it carries too).
#pragma once

#include <harness/folders.hpp>

#include <string_view>
#include <vector>

namespace harness {

// The words of the guard's protocol.
namespace guard_protocol {
inline constexpr std::string_view running = "running";
inline constexpr std::string_view remove = "remove ";
inline constexpr std::string_view nothing_left = "nothing-left";
} // namespace guard_protocol

// Starts this process's guard, returning once it is known to be running,
// and marks this process, so that whatever it starts is marked too; and has
// this process end when the one that started it does (a test runner
// stopped on its own, say). It also becomes the parent of every orphan of
// what it starts, so that at a normal exit it stops what is left itself.
// A second call does nothing. Throws std::runtime_error when the guard
// cannot start.
void guard_this_process();

// As guard_this_process(), for a daemon, whose life is not its starter's:
// it does not end when its parent does. The guard holds `held` (a lock,
// say) until it has stopped everything, so that whoever waits for it waits
// for the end of all the daemon started. A daemon ends by _exit, and so
// says "nothing-left" to no one: its guard looks by the mark.
void guard_this_daemon(const std::vector<int>& held);

// Once this process has ended, its guard removes `folder` with everything
// in it, as MadeFolder::remove() does, through descriptors of its own on
// the very folder and its parent. Without a guard, this does nothing.
void guard_removes(const MadeFolder& folder);

} // namespace harness
