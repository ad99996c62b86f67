// The reader of Wine's relay trace (WINEDEBUG=+timestamp,+relay,+loaddll),
// which shows every call a Windows program makes into the system's DLLs,
// thread by thread, each line after its time and its thread
// ("1.234:0024:Call KERNEL32.Sleep(000000c8) ret=140001234", then "...:Ret
// KERNEL32.Sleep() retval=..."), the lines of every thread of every process
// of the run mixed together. What it reads of one thread is its steps: the
// calls that write, wait or read, each counted once at its outermost
// (WriteFile within fflush, NtWaitForMultipleObjects within
// WaitForSingleObject), whichever of them the runtime uses. A last line cut
// short is read as far as it goes.
#pragma once

#include <string>
#include <vector>

namespace support::relay_trace {

// A call that writes, waits or reads.
struct Step {
    std::string kind;     // write, wait, read, tick, untick
    long long value = -1; // a write's count, a wait's milliseconds, the tick's
    std::string line;
};

// The functions whose calls are steps, as Wine's RelayInclude setting lists
// the only ones to trace: a whole relay trace is some 90 000 calls, and
// slows every Wine program of a busy machine.
std::string relay_include();

// The thread that loaded greeting.exe ("0024:trace:loaddll:... Loaded
// L"...\greeting.exe" at ..."), as the trace names it; empty if none did.
std::string first_thread(const std::string& trace);

// The steps of `thread`, in order.
std::vector<Step> program_steps(const std::string& trace, const std::string& thread);

} // namespace support::relay_trace
