// The guard's own tests, in a few seconds each: a guarded process's guard
// stops all it started, however it ends, and removes its folders, but only
// those it made. The Wine server keeper is tested in
// suite/wine_server_keeper_test.cpp.
// Each process a case starts carries a variable of the case's own, which
// is how what is left of it is found.
#include "costs.hpp"
#include "guard_cases.hpp"
#include "test_environment.hpp"

#include <harness/descriptors.hpp>
#include <harness/guard.hpp>
#include <harness/marks.hpp>
#include <harness/proc_entry.hpp>
#include <harness/process.hpp>
#include <harness/run.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

using harness::milliseconds;
using namespace support;
using namespace guard_cases;
using support::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it here
using testing::HasSubstr;
namespace fs = std::filesystem;

// The preloaded stand-in that makes one system call fail. It is named by
// its file name and found in its folder: the loader splits LD_PRELOAD at
// spaces, which the build folder's path may have.
std::vector<std::string> failing(const std::string& call)
{
    const fs::path library = paths::failing_calls;
    return {"LD_PRELOAD=" + library.filename().string(),
            "LD_LIBRARY_PATH=" + library.parent_path().string(), "GREETING_FAILING_CALL=" + call,
            // A sanitizer's runtime asks to be loaded first; the stand-in goes first.
            "ASAN_OPTIONS=verify_asan_link_order=0"};
}

// How a probe ends: killed by its "die" step, or exiting once its steps are done.
struct Ending {
    int exit_status;
    int signal;
};
constexpr Ending killed{.exit_status = -1, .signal = SIGKILL};
constexpr Ending exits{.exit_status = 0, .signal = 0};

// A probe's case: its steps, the folder of the case as {}, how it ends, and
// what it is run with.
struct ProcessCase {
    const char* name;
    std::vector<std::string> steps;
    Ending ends;
    std::vector<std::string> environment = {};
};

class GuardStops : public testing::TestWithParam<ProcessCase> {};

TEST_P(GuardStops, EverythingTheProcessStarted)
{
    const ProcessCase& c = GetParam();
    const Scratch scratch("greeting-guard");
    const std::string tag = "GREETING_GUARD_CASE=" + scratch.path().string();
    std::vector<std::string> environment = c.environment;
    environment.push_back(tag);
    std::vector<std::string> command = {paths::guard_probe};
    command.insert(command.end(), c.steps.begin(), c.steps.end());
    const harness::Outcome outcome = run_to_end(command, environment);
    ASSERT_FALSE(outcome.timed_out) << "the probe did not end";
    ASSERT_EQ(outcome.signal, c.ends.signal) << outcome.errors;
    ASSERT_EQ(outcome.exit_status, c.ends.exit_status) << outcome.errors;
    EXPECT_EQ(left_running(tag), "") << "still there 10 s after the probe ended";
}

GREETING_COST("Guard/GuardStops.*", seconds);
// clang-format off
INSTANTIATE_TEST_SUITE_P(Guard, GuardStops,
    testing::Values(
        ProcessCase{.name = "KilledWithAChild", .steps = {"sleep", "die"}, .ends = killed},
        ProcessCase{.name = "KilledWithAChildDeafToTerm", .steps = {"stubborn", "die"},
                    .ends = killed},
        // The fork's exit must not tell the guard that nothing is left.
        ProcessCase{.name = "KilledAfterAForkEnded", .steps = {"sleep", "fork-exit", "die"},
                    .ends = killed},
        // A child that carries no mark until its exec, 50 ms later: it
        // holds the pipe to the guard until then.
        ProcessCase{.name = "KilledAsAChildStarts", .steps = {"slow-exec", "die"}, .ends = killed},
        ProcessCase{.name = "EndedWithAChild", .steps = {"sleep"}, .ends = exits},
        // A child that never starts a program never carries the mark: the
        // process knows it as its own.
        ProcessCase{.name = "EndedWithAForkThatWaits", .steps = {"fork-pause"}, .ends = exits},
        // Killed, with a fork that never starts a program, and so never
        // carries the mark, holding the socket to the guard.
        ProcessCase{.name = "KilledWithAForkThatWaits", .steps = {"fork-pause", "die"},
                    .ends = killed},
        ProcessCase{.name = "KilledWithoutCloseRange", .steps = {"sleep", "die"}, .ends = killed,
                    .environment = failing("close_range")}),
    case_name<ProcessCase>);
// clang-format on

// The folder a probe made, as it said ("made PATH"); empty if it did not.
fs::path made_by(const harness::Outcome& probe)
{
    const std::string said = probe.raw();
    const auto at = said.find("made ");
    return at == std::string::npos ? fs::path()
                                   : fs::path(said.substr(at + 5, said.find('\n', at) - at - 5));
}

// A folder the probe makes for its guard to remove, and what is done to it
// before the probe is killed.
struct FolderCase {
    const char* name;
    const char* tampering; // a shell command run in the case's folder; $MADE is the folder
    const char* kept = ""; // a path in the case's folder that must still be there; MADE: the folder
    bool mounts = false;   // in a mount namespace of its own, as root there
};

// A probe that makes a folder, has it tampered with, and is killed; beside
// it, a folder of someone else's.
class Tampered : public testing::TestWithParam<FolderCase> {
protected:
    void SetUp() override
    {
        SKIP_WHERE(GetParam().mounts ? reason_no_namespace() : "");
        fs::create_directories(scratch.path() / "outside");
        std::ofstream(scratch.path() / "outside" / "keep") << "someone else's\n";
    }

    // The probe run to its end; `made` is the folder it made.
    void tamper_and_kill()
    {
        const std::string tampering =
            std::string("mkdir \"$MADE/below\" && echo ours > \"$MADE/below/file\" && ")
            + GetParam().tampering;
        std::vector<std::string> probe = {paths::guard_probe, "make", scratch.path().string(), "sh",
                                          tampering,          "die"};
        if (GetParam().mounts)
            probe.insert(probe.begin(),
                         {"/usr/bin/unshare", "--user", "--map-root-user", "--mount"});
        // Started in the case's folder, where the tampering is done.
        const harness::Outcome outcome = run_to_end(probe, {}, scratch.path().string());
        ASSERT_EQ(outcome.signal, SIGKILL) << outcome.errors;
        made = made_by(outcome);
        ASSERT_FALSE(made.empty()) << outcome.raw();
    }

    // Whether the probe's guard has finished, waiting up to 10 s for that.
    // Its parent is this process, which adopts the orphans of what its
    // cases start, and so, once the process between them has ended, the
    // guard of a probe of this case's.
    static bool guard_finished()
    {
        const auto until = harness::Clock::now() + milliseconds(10'000);
        for (;;) {
            harness::reap_ended_children();
            const std::vector<harness::ProcEntry> children = harness::ProcEntry::self().children();
            if (std::none_of(children.begin(), children.end(), [](const harness::ProcEntry& child) {
                    return child.name() == harness::guard_name;
                }))
                return true;
            if (harness::Clock::now() >= until)
                return false;
            std::this_thread::sleep_for(milliseconds(20));
        }
    }

    // Whether anything, even a dangling link, is where the folder was made.
    bool made_is_there() const { return fs::exists(fs::symlink_status(made)); }

    const Scratch scratch{"greeting-guard"};
    fs::path made;
};

class GuardRemoves : public Tampered {};

TEST_P(GuardRemoves, OnlyTheFolderItMade)
{
    ASSERT_NO_FATAL_FAILURE(tamper_and_kill());
    // The guard acts once the probe has gone, and is quick about it.
    for (int tries = 0; tries < 100 && made_is_there(); ++tries)
        std::this_thread::sleep_for(milliseconds(100));
    EXPECT_FALSE(made_is_there()) << made << " is still there 10 s after the probe was killed";
    EXPECT_TRUE(fs::exists(scratch.path() / "outside" / "keep")) << "someone else's file went";
}

GREETING_COST("Guard/GuardRemoves.*", seconds);
// clang-format off
INSTANTIATE_TEST_SUITE_P(Guard, GuardRemoves,
    testing::Values(
        FolderCase{.name = "AsItWasMade", .tampering = "true"},
        FolderCase{.name = "HoldingALinkOut", .tampering = "ln -s ../outside \"$MADE/out\""}),
    case_name<FolderCase>);
// clang-format on

// A folder that is no longer the one the guard made, though at its place.
class GuardRemovesNot : public Tampered {};

TEST_P(GuardRemovesNot, AFolderNoLongerItsOwn)
{
    ASSERT_NO_FATAL_FAILURE(tamper_and_kill());
    ASSERT_TRUE(guard_finished()) << "the probe's guard did not finish within 10 s";
    EXPECT_TRUE(made_is_there()) << made;
    EXPECT_TRUE(fs::exists(scratch.path() / "outside" / "keep")) << "someone else's file went";
    std::string kept = GetParam().kept;
    if (kept.rfind("MADE", 0) == 0)
        kept.replace(0, 4, made.filename().string());
    EXPECT_TRUE(fs::exists(scratch.path() / kept)) << kept;
}

GREETING_COST("Guard/GuardRemovesNot.*", seconds);
// clang-format off
INSTANTIATE_TEST_SUITE_P(Guard, GuardRemovesNot,
    testing::Values(
        FolderCase{.name = "ReplacedByALink",
                   .tampering = "mv \"$MADE\" moved && ln -s outside \"$MADE\"",
                   .kept = "moved/below/file"},
        FolderCase{.name = "ReplacedByAnotherFolder",
                   .tampering = "mv \"$MADE\" moved && mkdir \"$MADE\" && touch \"$MADE/theirs\"",
                   .kept = "MADE/theirs"},
        // Made again where it was: on ext4 the new folder is given the
        // removed one's inode, unless that is still held open.
        FolderCase{.name = "RemovedAndMadeAgain",
                   .tampering = "rm -r \"$MADE\" && mkdir \"$MADE\" && echo x > \"$MADE/theirs\"",
                   .kept = "MADE/theirs"},
        // A bind mount of another folder of the same filesystem inside.
        FolderCase{.name = "HoldingABindMount",
                   .tampering = "mkdir \"$MADE/mount\" && mount --bind outside \"$MADE/mount\"",
                   .kept = "MADE/mount", .mounts = true}),
    case_name<FolderCase>);
// clang-format on

GREETING_COST("Guard.*", seconds);
// A guarded process that starts another: the inner one's guard is left to
// remove its folder, however long stopping its processes takes it, before
// the outer one's stops it.
TEST(Guard, InnerGuardFinishesItsCleanUp)
{
    const Scratch scratch("greeting-guard");
    const std::string tag = "GREETING_GUARD_CASE=" + scratch.path().string();
    // The inner probe is stopped with the outer's end, and its child, deaf
    // to SIGTERM, keeps both guards 2 s.
    const harness::Outcome outcome =
        run_to_end({paths::guard_probe, "inner", "make", scratch.path().string(), "sh",
                    "for i in $(seq 2000); do echo $i > \"$MADE/$i\"; done", "stubborn", "ready",
                    "wait", "--"},
                   {tag});
    ASSERT_EQ(outcome.exit_status, 0) << outcome.errors;
    const fs::path inner = made_by(outcome);
    ASSERT_FALSE(inner.empty()) << outcome.raw();
    EXPECT_EQ(left_running(tag), "");
    EXPECT_FALSE(fs::exists(inner)) << "the inner guard was stopped before it was done";
}

// No program started from another thread holds the pipe to the guard: one
// that did (a daemon, say) would keep the guard from ever acting.
TEST(Guard, PipeNotInheritedByWhatOtherThreadsStart)
{
    const harness::Outcome outcome = run_to_end({paths::guard_probe, "threads", "100"}, {});
    ASSERT_EQ(outcome.exit_status, 0) << outcome.errors;
    EXPECT_EQ(outcome.raw(), "holding 0 of 100\n");
}

// The guard holds none of the guarded process's descriptors: one that held
// the guarded process's output would keep whoever reads that to its end
// waiting long after the guarded process had gone.
TEST(Guard, HoldsNoneOfTheDescriptorsOfWhatItGuards)
{
    auto [output, theirs] = harness::make_pipe();
    const harness::Fd nothing = harness::open_checked("/dev/null", O_RDONLY);
    // The output on its descriptor 9 as well, as a shell's redirection leaves it.
    const harness::Command line(
        {"/bin/sh", "-c", "exec 9>&1 && exec \"$0\" ready", paths::guard_probe}, {}, "");
    harness::Child probe(line, {nothing.get(), theirs.get(), theirs.get(), -1});
    theirs.reset();
    ASSERT_TRUE(probe.reap(true));
    EXPECT_EQ(probe.ended()->exit_status, 0);
    // All it wrote is there, and then the end, at once.
    std::string said;
    std::array<char, 256> buffer{};
    pollfd ready{output.get(), POLLIN, 0};
    ssize_t n = 1;
    while (n > 0 && ::poll(&ready, 1, 0) == 1
           && (n = ::read(output.get(), buffer.data(), buffer.size())) > 0)
        said.append(buffer.data(), static_cast<std::size_t>(n));
    EXPECT_EQ(said, "ready\n");
    EXPECT_EQ(n, 0) << "the guarded process's output is still held, by its guard";
}

GREETING_COST("Signals.*", seconds);
// A process group is signalled only while its leader is unreaped: once it
// is reaped, its number may be another process's, which must be left alone.
TEST(Signals, NoGroupOnceItsLeaderIsReaped)
{
    SKIP_WHERE(reason_no_namespace());
    // A pid namespace of its own, where the probe can have a pid come round;
    // a shell its first process, as the probe is not made to be.
    const harness::Outcome outcome =
        run_to_end({"/usr/bin/unshare", "--user", "--map-root-user", "--pid", "--fork",
                    "--mount-proc", "/bin/sh", "-c", "\"$0\" signal-reaped", paths::guard_probe},
                   {});
    ASSERT_EQ(outcome.exit_status, 0) << outcome.errors;
    EXPECT_EQ(outcome.raw(), "the other process lived\n");
}

// A guard that cannot start fails the process that wanted it, saying why,
// before it does anything.
TEST(Guard, ThatCannotStartFailsLoudly)
{
    const harness::Outcome outcome = run_to_end({paths::guard_probe, "ready"}, failing("fork"));
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(outcome.raw(), "");
    EXPECT_THAT(outcome.errors,
                HasSubstr("guard did not start: fork: Resource temporarily unavailable"));
}

} // namespace
