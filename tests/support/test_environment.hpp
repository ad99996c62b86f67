// Where the tests run: what this machine has and lacks, and what its kernel
// refuses a case (and the skip that says so), a scratch folder of a test's
// own, a tool run for its report, the tools' output kept for the readers'
// tests, and the commands that run a program of another system here, under
// qemu or Wine, with what Wine itself says told apart from the program.
#pragma once

#include "paths.hpp"
#include "scratch.hpp"

#include <harness/folders.hpp>
#include <harness/run.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// Why a test cannot run here: the first of `needed` that this machine lacks,
// with the Debian package that brings it; empty when it has them all.
std::string reason_not_run(std::initializer_list<Tool> needed);

// Skips the test, saying why, unless this machine has all of the tools.
#define SKIP_WITHOUT(...)                                                                          \
    if (const std::string why_not_run = support::reason_not_run({__VA_ARGS__});                    \
        !why_not_run.empty())                                                                      \
    GTEST_SKIP() << why_not_run

// What `command` said on standard error where it failed, without the line
// breaks that end it (that it failed, where it said nothing); empty where
// it succeeded. For a probe of what the
// machine refuses, whose own words say why.
std::string refusal_of(const std::vector<std::string>& command);

// Why this machine cannot give a case a namespace of its own, as root there
// (where it may mount, choose the next pid or change its root), whoever
// runs the tests: what the kernel told unshare; empty where it can. The
// kernel is asked once.
std::string reason_no_namespace();

// Why rpm cannot install into a root of a case's own here: it changes its
// root to that folder, which takes the privilege to (CAP_SYS_CHROOT, which
// root holds) or, without it, a user namespace of its own; empty where it
// can.
std::string reason_cannot_change_root();

// Skips the test, saying why, where `why` (a reason above) is not empty.
#define SKIP_WHERE(why)                                                                            \
    if (const std::string why_not_run = (why); !why_not_run.empty())                               \
    GTEST_SKIP() << why_not_run

// The command that runs an arm64 program here, with the cross compiler's
// copies of the libraries it needs.
std::vector<std::string> under_qemu_command(const std::string& program);

// The command that runs `program` under strace, which writes to standard
// error the calls the trace cases judge (its writes, reads and sleeps) and
// no signals; `options` are strace's own, given after those.
std::vector<std::string> under_strace_command(const std::string& program,
                                              const std::vector<std::string>& options = {});

// How every Windows program of the tests runs under Wine in `prefix`: Wine's
// own error messages kept on standard error, its notes about unfinished
// parts left out, and no desktop entries written into the home folder.
std::vector<std::string> wine_environment(const std::string& prefix);

// The Wine prefix of the build tree that the cases on the shared wineserver
// share. CTest gives it to those cases alone, with the fixture that keeps
// the server running (SHARED_WINE in tests/CMakeLists.txt); any other case
// that asks for it gets a std::runtime_error that says so.
std::string shared_wine_prefix();

// The same in the shared prefix, on the shared server, whose socket is in
// a temporary folder of the build folder's own.
std::vector<std::string> shared_wine_environment();

// A run of a Windows program under Wine in the shared prefix.
harness::Run under_wine_run(const std::string& exe);

// Now and then Wine fails to start at all, before the program's first
// instruction: its loader could not reserve the address of Windows' shared
// user data, which the system's address space randomisation had taken
// ("failed to map the shared user data"). That is Wine's, not the
// program's, and such a run is made once more.
bool wine_did_not_start(const harness::Outcome& outcome);
template <typename Attempt> harness::Outcome made_again_if_wine_did_not_start(Attempt attempt)
{
    harness::Outcome outcome = attempt();
    if (wine_did_not_start(outcome)) {
        std::cout << "Wine did not start (" << outcome.errors << "); once more\n";
        outcome = attempt();
    }
    return outcome;
}

// Wine's own messages among what a run wrote to standard error, and the
// rest: what the program itself wrote there.
struct WineErrors {
    std::string wine;
    std::string program;
};
WineErrors split_wine_errors(const std::string& errors);
// Wine's messages, to go with every failure of a run under Wine.
std::string wine_said(const WineErrors& errors);

// Runs a tool to its end as background work, in `directory` (empty: ours)
// with `environment` (NAME=value) added to ours, and returns what it printed
// on standard output; the test fails if the tool did.
std::string run_tool(const std::vector<std::string>& command, const std::string& directory = "",
                     const std::vector<std::string>& environment = {},
                     harness::milliseconds deadline = tool_deadline);

// A file of the tools' output kept beside the tests (tests/data/), byte for
// byte; the test fails if it cannot be read.
std::string canned(const std::string& name);

// The processes still running that carry `mark` (NAME=value), a line
// each: "process <pid> <name>"; empty when there are none.
std::string processes_marked(const std::string& mark);

// What `left` finds, once up to `time` has given it the chance to go:
// looked at again every 20 ms until it finds nothing, or `time` is over.
std::string left_within(harness::milliseconds time, const std::function<std::string()>& left);

// A failing case is named by its name, not its bytes. GoogleTest finds it
// through a test's `using support::PrintTo;`.
template <typename Case>
requires requires(const Case& tested)
{
    std::string_view(tested.name);
}
void PrintTo(const Case& tested, std::ostream* out)
{
    *out << tested.name;
}

// Each case's CTest name.
template <typename Case> std::string case_name(const testing::TestParamInfo<Case>& tested)
{
    return tested.param.name;
}

} // namespace support
