// Marks, and the stopping of what carries one: how the harness finds and
// ends everything that a run started, however far it strayed.
//
// A mark is a variable in the environment (NAME=value, the value 32 random
// hexadecimal digits), which every program started from a marked process
// inherits and passes on, Wine's included, even to the daemons that leave
// their parent's session. Marks pile up: a marked process that adds its own
// hands on both, colon-separated, so a mark finds what a test started and
// everything those started in turn.
//
// Offers new marks, the search for what carries one, and the one policy
// for stopping processes. Promises that only a process whose environment
// holds the mark is ever found, and that a process found is signalled
// through its /proc entry (ProcEntry), never by a pid that may have been
// used again; that every stop ends within a bound (asked, then killed
// 2 s later; a guard left 30 s to finish its own clean-up first). Asks its
// caller to add a mark before it starts what the mark is to find: a
// program shows the environment it was started with.
#pragma once

#include <harness/proc_entry.hpp>

#include <functional>
#include <string>
#include <vector>

namespace harness {

// The variable that carries the marks.
inline constexpr const char* mark_variable = "GREETING_GUARD";

// The name a guard gives itself. Another guard that finds it among what it
// stops waits for it to finish its own clean-up rather than stopping it.
inline constexpr const char* guard_name = "greeting-guard";

// A new mark, unique on this machine, as NAME=value; not yet handed on.
std::string make_mark();

// Adds `mark` (NAME=value) to those this process was started with, so that
// everything it starts from now on carries it.
void hand_on(const std::string& mark);

// make_mark(), handed on; returns it, for marked() and stop_marked().
std::string add_mark();

// The processes, other than this one, whose environment holds `mark`
// (NAME=value), or NAME with that value among the ones it lists, separated
// by colons; not those that have ended and wait to be reaped.
std::vector<ProcEntry> marked(const std::string& mark);

// What is to be stopped, found afresh by each look.
using Finder = std::function<std::vector<ProcEntry>()>;

// Stops what `find` finds until a look finds nothing: each is asked to end
// (a display server removes its socket then), killed if it has not within
// 2 s; a guard among them is left 30 s to finish first.
void stop_found(const Finder& find);

// stop_found() of what carries `mark`.
void stop_marked(const std::string& mark);

} // namespace harness
