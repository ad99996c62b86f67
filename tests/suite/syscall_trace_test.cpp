// The reader of system-call traces, on traces of the program kept in
// data/, each made by running the tracer on it here and cut down to a few
// dozen lines, whole lines taken out and none changed:
//
// - strace-output-closed.txt: the Pauses cases' own command,
//     strace -qq -e trace=write,read,nanosleep,clock_nanosleep
//            -e signal=none -- build/dev/greeting >&-
//   with standard input a pipe that stays open, the run killed (SIGKILL)
//   in the wait: the loader's reads through descriptor 1, every write
//   failing (EBADF), the last line cut short by the kill.
// - strace-following-forks.txt: the program among other processes,
//     strace -f -tt -e trace=write,read,nanosleep,clock_nanosleep -- /bin/sh
//            -c '(sleep 25.6; echo) | build/dev/greeting >/dev/null &
//                i=0; while [ $i -lt 3000 ]; do echo x; i=$((i+1)); done
//                >/dev/null; wait'
//   its standard error: every line after its process and time, calls cut
//   in two by another process's line, signals, exits and strace's notes;
//   the shell is 28030, the subshell 28031, the program 28032 and the
//   sleep 28033.
// - qemu-strace-full-disk.txt: the arm64 build,
//     qemu-aarch64 -L /usr/aarch64-linux-gnu -strace
//            build/dev/tests/arm64/greeting >/dev/full
//   with standard input a pipe that stays open, killed in the wait: the
//   loader's calls, a call qemu does not know, every write failing
//   (ENOSPC), the last line cut short.
// - strace-changes.txt: the calls that change files, as the packing cases
//   trace them,
//     strace -f -y -qq -e trace=%file,%process,fchdir,fchmod,fchown,...
//            -e signal=none -- sh -c 'echo x > rel; chmod 600 rel; ...'
//   and the same of a python3 script that moves to another folder and
//   starts a shell there, both run in a folder "é d", and calls of cpack's
//   packing an RPM through /proc/<holder>/cwd: relative paths named from
//   the working folder, after a chdir and from "..", a process whose
//   folder the trace does not show, one started in its parent's, a failed
//   call, a link, a file changed through its descriptor, a file opened to
//   read, a name with " = -1 " in it, names with strace's escapes.
//
// The program's pauses in them are judged against the pause each trace was
// recorded with, kept beside it, not against the one the program has today.
#include "costs.hpp"
#include "recorded_with.hpp"
#include "syscall_trace.hpp"
#include "test_environment.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

namespace {

using support::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it here
using support::syscall_trace::Call;
using support::syscall_trace::changes;
using support::syscall_trace::opened;
using support::syscall_trace::read_calls;
using support::syscall_trace::typing_calls;

// A call as the cases list it: "write(1) 1", "clock_nanosleep 200000000 ns",
// "read(0)": its name, its descriptor, a write's count, a sleep's length.
std::string brief(const Call& call)
{
    std::string text = call.name;
    if (call.fd >= 0)
        text += "(" + std::to_string(call.fd) + ")";
    if (call.name == "write" && call.count >= 0)
        text += " " + std::to_string(call.count);
    if (call.sleep_ns >= 0)
        text += " " + std::to_string(call.sleep_ns) + " ns";
    return text;
}

// Stands in a case's calls for a sleep of the pause its trace was recorded
// with.
const std::string the_pause = "the pause";

// The program's calls for `characters` characters, each written alone and
// followed by one pause, then `after`.
std::vector<std::string> typed(int characters, const std::vector<std::string>& after)
{
    std::vector<std::string> calls;
    for (int k = 0; k < characters; ++k)
        calls.insert(calls.end(), {"write(1) 1", the_pause});
    calls.insert(calls.end(), after.begin(), after.end());
    return calls;
}

struct TraceCase {
    const char* name;
    const char* file;
    long pid; // whose calls are looked at: 0 where the trace names none
    std::vector<std::string> calls;
};

class SyscallTrace : public testing::TestWithParam<TraceCase> {};

TEST_P(SyscallTrace, ReadsTheTypingCallsOfEachProcess)
{
    const TraceCase& c = GetParam();
    const auto pause_ns = std::chrono::nanoseconds(support::recorded_with(c.file).pause).count();
    std::vector<std::string> calls = c.calls;
    for (std::string& call : calls)
        if (call == the_pause)
            call = "clock_nanosleep " + std::to_string(pause_ns) + " ns";
    std::vector<std::string> seen;
    for (const Call& call : typing_calls(support::canned(c.file)))
        if (call.pid == c.pid)
            seen.push_back(brief(call));
    EXPECT_EQ(seen, calls);
}

const char* const closed = "strace-output-closed.txt";
const char* const forks = "strace-following-forks.txt";
const char* const qemu = "qemu-strace-full-disk.txt";

GREETING_COST("Readers/SyscallTrace.*", quick);
// clang-format off
INSTANTIATE_TEST_SUITE_P(Readers, SyscallTrace,
    testing::Values(
        // "I Lo", "+\nI", "nks", then the wait cut short.
        TraceCase{.name = "StraceOutputClosed", .file = closed, .pid = 0,
                  .calls = typed(10, {"read(0)"})},
        // "I", " " and "L", "k" and "s", then the wait, cut in two by the
        // subshell's echo, and the end of input.
        TraceCase{.name = "StraceTheProgramAmongOthers", .file = forks, .pid = 28032,
                  .calls = typed(5, {"read(0)", "read(0)"})},
        TraceCase{.name = "StraceASubshell", .file = forks, .pid = 28031, .calls = {"write(1) 1"}},
        TraceCase{.name = "StraceAnotherProcessSleeping", .file = forks, .pid = 28033,
                  .calls = {"clock_nanosleep 25600000001 ns"}},
        // Its echoes, five of the eleven cut in two.
        TraceCase{.name = "StraceAShell", .file = forks, .pid = 28030,
                  .calls = std::vector<std::string>(11, "write(1) 2")},
        // "I L", "ks", then the wait cut short.
        TraceCase{.name = "QemuOnAFullDisk", .file = qemu, .pid = 29849,
                  .calls = typed(5, {"read(0)"})}),
    support::case_name<TraceCase>);
// clang-format on

GREETING_COST("SyscallTrace.*", quick);
// A call cut in two is one, in the place where it began, and keeps both of
// its lines for the message of a failing test.
TEST(SyscallTrace, JoinsACallCutInTwo)
{
    const std::vector<Call> calls = read_calls(support::canned(forks));
    std::vector<Call> program;
    for (const Call& call : calls)
        if (call.pid == 28032)
            program.push_back(call);
    ASSERT_GE(program.size(), 2U);
    EXPECT_EQ(brief(program[0]), "read(3)") << "the loader's read, cut in two";
    EXPECT_EQ(program[1].line, "[pid 28032] 03:38:38.390626 write(1, \"I\", 1 <unfinished ...>\n"
                               "[pid 28032] 03:38:38.390666 <... write resumed>) = 1");
}

// Each file the calls change, by the path they change it by; none that a
// call only read or failed to change.
TEST(SyscallTrace, ChangesAreTheFilesCallsChange)
{
    std::vector<std::string> paths;
    for (const auto& change : changes(read_calls(support::canned("strace-changes.txt"))))
        paths.push_back(change.path);
    const std::string folder = "/tmp/trace/\u00e9 d";
    const std::string elsewhere = "/tmp/trace/elsewhere";
    EXPECT_EQ(paths,
              (std::vector<std::string>{
                  folder + "/rel", folder + "/made", folder + "/rel", folder + "/rel",
                  folder + "/rel", folder + "/moved",
                  "sub", // its process's folder never shown
                  "/dev/null", folder + "/link",
                  folder + "/_CPack_Packages/Linux/RPM/greeting-1.0.0-Linux/usr/bin/greeting",
                  "/dev/null",
                  "/tmp/trace/p q/_CPack_Packages/Linux/RPM/tmp",       // by /proc/<holder>/cwd
                  folder + "/mine", elsewhere + "/a", elsewhere + "/b", // after a chdir
                  folder + "/mine",                                     // by ../
                  elsewhere + "/made-by-child",                         // from the parent's folder
                  elsewhere + "/x = -1 y"}));
}

// Each file opened, to read or to write, by the descriptor's file.
TEST(SyscallTrace, OpenedAreTheFilesOpensReturned)
{
    std::vector<std::string> paths;
    for (const auto& file : opened(read_calls(support::canned("strace-changes.txt"))))
        paths.push_back(file.path);
    EXPECT_EQ(paths, (std::vector<std::string>{
                         "/tmp/trace/\u00e9 d/rel", "/dev/null", "/etc/ld.so.cache", "/dev/null",
                         "/tmp/trace/\u00e9 d/mine", "/tmp/trace/elsewhere/made-by-child"}));
}

} // namespace
