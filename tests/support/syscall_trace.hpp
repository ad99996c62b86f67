// The reader of a program's calls to the system as a tracer shows them, a
// call a line: strace ("write(1, \"I\", 1) = 1"), with or without the
// process of each line (-f: "[pid 123] " or "123 ") and the time (-t, -tt,
// -ttt), and qemu's user-mode emulator ("123 write(1,0x3f0,1) = 1"). A call
// that strace cut in two because another process's line came in between
// ("write(1, \"I\", 1 <unfinished ...>", later "<... write resumed>) = 1")
// is read as one; a line that is no call (a signal, an exit, the tracer's
// own notes) is left out; a last line cut short is read as far as it goes.
#pragma once

#include <string>
#include <vector>

namespace support::syscall_trace {

// One call and the numbers of it that matter here, -1 where there are none.
struct Call {
    long pid = 0; // the process that made it, where the trace names one
    std::string name;
    long fd = -1;    // the first argument
    long count = -1; // a write's last argument
    long long sleep_ns = -1;
    std::string line; // as traced: both lines of a call cut in two
    std::string text; // the call alone, without its process and time, joined
};

// Every call of the trace, in the order they were made.
std::vector<Call> read_calls(const std::string& trace);

// The calls that show the typing and the wait: writes to the standard
// streams, sleeps, and reads of standard input. (A sanitizer's runtime
// writes to descriptors of its own; with standard output closed, the loader
// reads the libraries through descriptor 1 before the program starts.)
std::vector<Call> typing_calls(const std::string& trace);

// A file that a call named, and the call.
struct FileCall {
    std::string path; // absolute, or relative where the trace does not say from where
    std::string line; // the call's, as traced
};

// The files that the calls of a trace made with strace -f -y change (made,
// written, renamed, removed, linked, or given another mode, owner, time or
// attribute), each call that succeeded: a call's paths, relative ones
// joined to the folder of the descriptor they are named from (-y shows it:
// AT_FDCWD</folder>, 3</folder>) or to the process's working folder, as
// the trace last showed it (its AT_FDCWD, its chdir and fchdir, its
// parent's when it was made; to follow those, trace %process and fchdir
// too); /proc/<pid>/cwd/... as that process's folder; each path made
// plain (no "..") and strace's escapes undone ("\303\251" is "é"); the
// file of the descriptor a call changes through (fchmod(3</file>, ...)).
// A file opened for reading only, and a symbolic link's target, are no
// change.
std::vector<FileCall> changes(const std::vector<Call>& calls);

// The files that the calls of a trace made with strace -f -y opened, for
// reading or writing: each open that succeeded, by the file of the
// descriptor it returned ("= 3</file>").
std::vector<FileCall> opened(const std::vector<Call>& calls);

} // namespace support::syscall_trace
