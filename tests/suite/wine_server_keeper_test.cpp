// The Wine server keeper, in a few seconds each: it ends every
// wait, stops only what it started, removes only the server's folder (and
// Wine's folder in the runtime folder where its server made it) and
// stands beside another run's without disturbing it.
// Each process a case starts carries a variable of the case's own, which
// is how what is left of it is found.
#include "costs.hpp"
#include "guard_cases.hpp"
#include "private_view.hpp"
#include "test_environment.hpp"

#include <harness/guard.hpp>
#include <harness/marks.hpp>
#include <harness/run.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using harness::milliseconds;
using namespace support;
using namespace guard_cases;
using support::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it here
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::StartsWith;
using testing::Truly;
namespace fs = std::filesystem;

// Whether `text` is the value of one mark: 32 lowercase hexadecimal digits.
bool is_mark_value(std::string_view text)
{
    return text.size() == 32
           && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Whether `text` is two marks' values, colon-separated.
bool are_two_marks(std::string_view text)
{
    const auto colon = text.find(':');
    return colon != std::string_view::npos && is_mark_value(text.substr(0, colon))
           && is_mark_value(text.substr(colon + 1));
}

// The marks that the stand-in server was started with, as it logged them:
// the rest of the line after "persistent ", if that line is whole.
std::optional<std::string> persistent_marks(const std::string& asked)
{
    const std::string said = "persistent ";
    const auto at = asked.find(said);
    const auto end = at == std::string::npos ? at : asked.find('\n', at + said.size());
    if (end == std::string::npos)
        return std::nullopt;
    return asked.substr(at + said.size(), end - at - said.size());
}

// The value of the last of `marks` (colon-separated) when it has one after
// a colon, else "".
std::string last_mark(const std::string& marks)
{
    const auto colon = marks.rfind(':');
    if (colon == std::string::npos || !is_mark_value(std::string_view(marks).substr(colon + 1)))
        return "";
    return marks.substr(colon + 1);
}

// The shared wineserver's keeper, with stand-ins for Wine: a "server" that
// sleeps, its socket's folder made in the temporary folder and named in the
// prefix as Debian's Wine does, a "desktop" that stays, as Wine's does, and
// a log of what each was asked, with the marks it carried.
class WineServerKeeper : public testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(prefix_);
        fs::create_directories(tmp_);
        write_server("");
        write_wine("");
    }

    static void write_script(const fs::path& path, const std::string& text)
    {
        std::ofstream(path) << text;
        fs::permissions(path, fs::perms::owner_all);
    }
    // The server, with `started` added to what its start does.
    void write_server(const std::string& started) const
    {
        write_script(wineserver_, R"(#!/bin/sh
case "$1" in
--persistent)
    echo "persistent $GREETING_GUARD" >> "$WINEPREFIX/asked"
    folder=$(mktemp -d "$TMPDIR/wine-XXXXXX") && printf %s "${folder##*/}" > "$WINEPREFIX/wineserver"
    /bin/sleep 600 </dev/null >/dev/null 2>&1 &
    )" + started + R"(
    ;;
--kill) echo kill >> "$WINEPREFIX/asked" ;;
esac
)");
    }
    // Wine, with `booting` in place of what `wine cmd /c exit` does: the
    // first program on a new server, which starts the session's services.
    void write_wine(const std::string& booting) const
    {
        write_script(wine_, R"(#!/bin/sh
echo "wine $* $GREETING_GUARD" >> "$WINEPREFIX/asked"
case "$*" in
"cmd /c exit") )" + booting + R"( ;;
"explorer.exe /desktop") exec /bin/sleep 600 </dev/null >/dev/null 2>&1 ;;
esac
)");
    }

    // The keeper's command, run by this process (its runner) or by the
    // `runner` given, a shell command that runs "$0" "$@".
    harness::Outcome keeper(const std::vector<std::string>& arguments,
                            const std::string& runner = "")
    {
        std::vector<std::string> command = {paths::wine_server_keeper};
        command.insert(command.end(), arguments.begin(), arguments.end());
        if (!runner.empty())
            command.insert(command.begin(), {"/bin/sh", "-c", runner});
        command = private_view::command(view_, command);
        std::vector<std::string> environment = {"WINEPREFIX=" + prefix_.string(),
                                                "TMPDIR=" + tmp_.string(), tag_};
        environment.insert(environment.end(), environment_.begin(), environment_.end());
        return run_to_end(command, environment);
    }
    harness::Outcome start(const std::string& runner = "")
    {
        return keeper({"start", wineserver_, wine_, (scratch_.path() / "log").string(), lock_},
                      runner);
    }
    harness::Outcome stop(const std::string& runner = "")
    {
        return keeper({"stop", lock_}, runner);
    }
    // What the keepers said in their log.
    std::string log() const
    {
        std::ifstream said(scratch_.path() / "log");
        return {std::istreambuf_iterator<char>(said), std::istreambuf_iterator<char>()};
    }
    std::string asked() const
    {
        std::ifstream told(prefix_ / "asked");
        return {std::istreambuf_iterator<char>(told), std::istreambuf_iterator<char>()};
    }
    // The names in the temporary folder, where the servers' folders are made.
    std::vector<std::string> in_tmp() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(tmp_))
            names.push_back(entry.path().filename().string());
        return names;
    }
    // The keeper's own mark, NAME=value, as its server was started with it.
    std::string keepers_mark() const
    {
        const std::string own = last_mark(persistent_marks(asked()).value_or(""));
        EXPECT_THAT(own, Not(IsEmpty())) << "no mark of its own in what the keeper asked";
        return std::string(harness::mark_variable) + "=" + own;
    }
    // What of the case is still running, once up to 10 s have given it time to go.
    std::string left() const { return left_running(tag_); }

    // Kills the keeper and waits, 10 s at the most, for its end; whether it
    // ended. Its guard goes on.
    bool kill_keeper() const
    {
        for (const harness::ProcEntry& process : harness::marked(tag_)) {
            if (!is_keeper(process))
                continue;
            const std::optional<harness::Fd> pidfd = harness::open_pidfd(process.pid());
            if (!pidfd || !process.signal(SIGKILL))
                return false;
            pollfd ended{pidfd->get(), POLLIN, 0};
            return ::poll(&ended, 1, 10'000) == 1;
        }
        return false;
    }
    // Sends `sig` to the keeper; whether there was one.
    bool signal_keeper(int sig) const
    {
        bool found = false;
        for (const harness::ProcEntry& process : harness::marked(tag_)) {
            if (is_keeper(process)) {
                process.signal(sig);
                found = true;
            }
        }
        return found;
    }

    // The first 15 characters of greeting-wine-server-keeper, as the kernel
    // keeps a process's name; of those, the daemon, which holds the lock, not
    // a `start` waiting for its word.
    bool is_keeper(const harness::ProcEntry& process) const
    {
        const std::vector<std::string> opened = process.opened();
        return process.name() == "greeting-wine-s"
               && std::find(opened.begin(), opened.end(), lock_) != opened.end();
    }

    const Scratch scratch_{"greeting-keeper"};
    const std::string tag_ = "GREETING_GUARD_CASE=" + scratch_.path().string();
    const fs::path prefix_ = scratch_.path() / "prefix";
    const fs::path tmp_ = scratch_.path() / "tmp";
    const std::string wineserver_ = (scratch_.path() / "wineserver").string();
    const std::string wine_ = (scratch_.path() / "wine").string();
    const std::string lock_ = (scratch_.path() / "wineserver.lock").string();
    std::vector<std::string> environment_; // added to the keeper's
    std::vector<private_view::Laid> view_; // the keeper's view of its own, if any
};

// A runner other than this process: a shell that runs the keeper.
constexpr const char* another_runner = "\"$0\" \"$@\"; exit $?";

GREETING_COST("WineServerKeeper.*", seconds);
// A second run of the same build folder neither starts a server of its
// own nor stops the first run's; the first run's stop does.
TEST_F(WineServerKeeper, SecondRunLeavesTheFirstAlone)
{
    ASSERT_EQ(start().exit_status, 0);
    const auto before = harness::Clock::now();
    const harness::Outcome second = start(another_runner);
    EXPECT_EQ(second.exit_status, 1);
    EXPECT_LT(harness::ms(before, second.ended), 5000) << "the second run waited for the first";
    EXPECT_THAT(second.errors,
                HasSubstr("another run of this build folder is using its Wine server"));
    const harness::Outcome second_stop = stop(another_runner);
    EXPECT_EQ(second_stop.exit_status, 0);
    EXPECT_THAT(second_stop.errors, HasSubstr("another run's; left alone"));
    EXPECT_THAT(asked(), Not(HasSubstr("kill")));
    EXPECT_THAT(in_tmp(), Not(IsEmpty())) << "the first run's server folder was removed";

    const harness::Outcome first_stop = stop();
    EXPECT_EQ(first_stop.exit_status, 0) << first_stop.errors;
    EXPECT_THAT(asked(), HasSubstr("kill"));
    EXPECT_THAT(in_tmp(), IsEmpty());
}

// The keeper's mark is unique and added to those it inherited, and the
// server, the session's services and the desktop all carry it: they are
// the run's, started by the keeper, not by the first case that needs them
// (which would stop them when it ends, while other cases still use them).
// Whoever guards the run stops them too.
TEST_F(WineServerKeeper, MarksTheServerAndItsDesktopAsWellAsItsRunner)
{
    ASSERT_EQ(start().exit_status, 0);
    const std::string started = asked();
    ASSERT_EQ(stop().exit_status, 0);
    const std::string inherited = std::getenv(harness::mark_variable);
    const std::optional<std::string> persistent = persistent_marks(started);
    ASSERT_TRUE(persistent) << started;
    const std::string& marks = *persistent;
    EXPECT_THAT(marks, StartsWith(inherited + ":"));
    EXPECT_THAT(marks.substr(std::min(marks.size(), inherited.size() + 1)), Truly(are_two_marks))
        << "the keeper's guard's mark and its own, after those it inherited: " << marks;
    for (const char* line : {"wine cmd /c exit ", "wine explorer.exe /desktop "})
        EXPECT_THAT(started, HasSubstr(line + marks + "\n"))
            << "not started by the keeper, with its mark";
}

// Whatever the keeper starts holds none of its runner's descriptors: a pipe
// of the runner's held by the server would keep whoever waits for that
// pipe's end waiting until the run is over.
TEST_F(WineServerKeeper, HoldsNoneOfItsRunnersDescriptors)
{
    const fs::path fifo = scratch_.path() / "runners-pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const harness::Fd end(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(end.open());
    // The runner's pipe on its descriptor 9, as a shell's redirection leaves
    // it; its path handed on in the environment, as one word whatever it holds.
    environment_ = {"RUNNERS_PIPE=" + fifo.string()};
    const harness::Outcome started = start("exec 9>\"$RUNNERS_PIPE\" && exec \"$0\" \"$@\"");
    ASSERT_EQ(started.exit_status, 0) << started.errors;
    pollfd ended{end.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&ended, 1, 3000), 1)
        << "3 s after start, the runner's pipe is still held, with these running:\n"
        << processes_marked(tag_);
    EXPECT_NE(ended.revents & POLLHUP, 0) << "the runner's pipe was written to, not let go";
    EXPECT_EQ(stop().exit_status, 0);
    EXPECT_EQ(left(), "");
}

// Where the user has a runtime folder, Debian's Wine keeps the server's
// folder in its folder wine/ there, which it makes where it is not there:
// the keeper removes wine/ once its server has gone where its server made
// it, and only then. Shown in a view where a folder of the case's, holding
// a runtime folder, lies over /run/user; the stand-in server makes its
// folder there as Wine does. One runner in the view starts the keeper and
// stops it.
struct RuntimeCase {
    const char* name;
    bool there_before; // wine/, empty, there before the keeper starts
};

class WineServerKeeperRuntime : public WineServerKeeper,
                                public testing::WithParamInterface<RuntimeCase> {};

TEST_P(WineServerKeeperRuntime, RemovesWinesFolderWhereItsServerMadeIt)
{
    if (const std::string why = private_view::reason_not_run(); !why.empty())
        GTEST_SKIP() << why;
    if (!fs::is_directory("/run/user"))
        GTEST_SKIP() << "not run here: no /run/user to lay a runtime folder over";
    const fs::path runtime = scratch_.path() / "run-user" / std::to_string(::getuid());
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    if (GetParam().there_before)
        fs::create_directory(runtime / "wine");
    view_ = {{scratch_.path() / "run-user", "/run/user"}};
    write_server(R"sh(
    runtime=/run/user/$(id -u)
    inode=$(printf %x "$(stat -c %i "$WINEPREFIX")")
    mkdir -p -m 700 "$runtime/wine" && mkdir -m 700 "$runtime/wine/server-$(stat -c %D "$WINEPREFIX")-$inode")sh");

    const harness::Outcome both = start("\"$0\" \"$@\" && \"$0\" stop \"$5\"");
    ASSERT_EQ(both.exit_status, 0) << both.errors;
    EXPECT_THAT(asked(), HasSubstr("kill"));
    EXPECT_EQ(fs::exists(runtime / "wine"), GetParam().there_before)
        << "whether Wine's folder is there once the keeper has stopped";
    if (fs::exists(runtime / "wine")) {
        EXPECT_TRUE(fs::is_empty(runtime / "wine")) << "the server's folder was left";
    }
    EXPECT_EQ(left(), "");
}

GREETING_COST("Keeper/WineServerKeeperRuntime.*", seconds);
// clang-format off
INSTANTIATE_TEST_SUITE_P(Keeper, WineServerKeeperRuntime,
    testing::Values(
        RuntimeCase{.name = "MadeByItsServer", .there_before = false},
        RuntimeCase{.name = "ThereBefore", .there_before = true}),
    case_name<RuntimeCase>);
// clang-format on

// A start of Wine that never ends: given a second here, the keeper gives it
// up, says so, and stops and removes all it started; the next run of the
// build folder gets its server.
struct StuckCase {
    const char* name;
    const char* booting; // what the stand-in for `wine cmd /c exit` does
    const char* said;    // what `start` says
    int start_time = 1;  // GREETING_WINE_START_TIME, seconds
};

class WineServerKeeperStuck : public WineServerKeeper,
                              public testing::WithParamInterface<StuckCase> {};

TEST_P(WineServerKeeperStuck, EndsInTimeAndLeavesNothing)
{
    const StuckCase& c = GetParam();
    write_wine(c.booting);
    environment_ = {"GREETING_WINE_START_TIME=" + std::to_string(c.start_time)};
    const auto before = harness::Clock::now();
    const harness::Outcome started = start();
    EXPECT_EQ(started.exit_status, 1);
    // Wine's time and the keeper's word's 5 s, and as much again to spare.
    EXPECT_LT(harness::ms(before, started.ended), 2 * (c.start_time + 5) * 1000.0)
        << "start waited on";
    EXPECT_THAT(started.errors, HasSubstr(c.said));
    signal_keeper(SIGCONT); // one that was stopped goes on from here
    EXPECT_EQ(left(), "");
    EXPECT_THAT(in_tmp(), IsEmpty());

    write_wine("");
    const harness::Outcome next = start();
    EXPECT_EQ(next.exit_status, 0) << next.errors;
    EXPECT_EQ(stop().exit_status, 0);
}

GREETING_COST("Keeper/WineServerKeeperStuck.*", seconds);
// clang-format off
INSTANTIATE_TEST_SUITE_P(Keeper, WineServerKeeperStuck,
    testing::Values(
        StuckCase{.name = "WineThatNeverEnds", .booting = "exec /bin/sleep 600",
                  .said = "cmd /c exit did not end within 1 s"},
        // The keeper itself stopped: `start` does not wait for it. Wine's
        // stand-in is given 5 s to stop it, however busy the machine.
        StuckCase{.name = "KeeperThatStops", .booting = "kill -STOP $PPID; exec /bin/sleep 600",
                  .said = "the keeper did not answer within 10 s", .start_time = 5}),
    case_name<StuckCase>);
// clang-format on

// A runner that ends while Wine is starting (a ^C to the test run) takes the
// keeper's server with it at once, however long Wine would be given, and
// the next run of the build folder gets its server.
TEST_F(WineServerKeeper, RunnerThatEndsWhileWineStartsTakesItAll)
{
    write_wine("exec /bin/sleep 600");
    const harness::Outcome runner = start("\"$0\" \"$@\" >/dev/null 2>&1 & sleep 1");
    ASSERT_EQ(runner.exit_status, 0) << runner.errors;
    const auto ended = harness::Clock::now();
    EXPECT_EQ(left(), "");
    // Waiting out Wine's start would take 90 s; at once is seconds at the
    // most, however busy the machine.
    EXPECT_LT(harness::ms(ended, harness::Clock::now()), 30'000)
        << "the keeper went on after its runner had ended";
    EXPECT_THAT(in_tmp(), IsEmpty());

    write_wine("");
    const harness::Outcome next = start();
    EXPECT_EQ(next.exit_status, 0) << next.errors;
    EXPECT_EQ(stop().exit_status, 0);
}

// A keeper that does not answer (stopped, here): `stop` does not wait for
// it forever, and says so.
TEST_F(WineServerKeeper, StopOfAKeeperThatDoesNotAnswerEnds)
{
    ASSERT_EQ(start().exit_status, 0);
    ASSERT_TRUE(signal_keeper(SIGSTOP));
    const auto before = harness::Clock::now();
    const harness::Outcome stopped = stop();
    EXPECT_EQ(stopped.exit_status, 1);
    EXPECT_LT(harness::ms(before, stopped.ended), 10'000) << "stop waited on";
    EXPECT_THAT(stopped.errors, HasSubstr("the keeper did not answer within 5 s"));
    signal_keeper(SIGCONT);
    EXPECT_EQ(stop().exit_status, 0);
    EXPECT_EQ(left(), "");
}

// A process of the server's that clears its environment (a daemon might)
// becomes the keeper's child without the mark, so no search by the mark
// finds it: the keeper still ends in time, and stops it first.
TEST_F(WineServerKeeper, EndsBesideAnOrphanWithoutTheMark)
{
    write_server("env -u GREETING_GUARD /bin/sleep 600 </dev/null >/dev/null 2>&1 &");
    ASSERT_EQ(start().exit_status, 0);
    const auto before = harness::Clock::now();
    const harness::Outcome stopped = stop();
    EXPECT_EQ(stopped.exit_status, 0) << stopped.errors;
    EXPECT_LT(harness::ms(before, stopped.ended), 15'000) << "stop waited on";
    EXPECT_EQ(left(), "");
}

// A keeper killed outright takes its server with it, as any guarded run
// does, and its folder; the run's stop then fails, saying that the keeper
// had gone.
TEST_F(WineServerKeeper, KilledKeeperTakesItsServerWithIt)
{
    ASSERT_EQ(start().exit_status, 0);
    const std::string mark = keepers_mark();
    ASSERT_NE(processes_marked(mark), "") << "no server of the keeper's to take";
    ASSERT_TRUE(signal_keeper(SIGKILL));
    EXPECT_EQ(left_within(milliseconds(10'000), [&] { return processes_marked(mark); }), "")
        << "the killed keeper's server is still running";
    const harness::Outcome stopped = stop();
    EXPECT_EQ(stopped.exit_status, 1);
    EXPECT_THAT(stopped.errors, HasSubstr("the keeper had already gone"));
    EXPECT_EQ(left(), "");
    EXPECT_THAT(in_tmp(), IsEmpty());
}

// A second run of the build folder, started once the first run's keeper has
// been killed, while the keeper's guard still stops what it started (a
// process deaf to SIGTERM keeps the guard 2 s), takes the server only once
// nothing of the first's is left: it finds nothing of the first's to stop,
// and its server, starting, finds nothing that carries the first keeper's
// mark.
TEST_F(WineServerKeeper, RunBesideAKilledKeeperStopsNothingOfTheFirst)
{
    write_server("sh -c 'trap \"\" TERM; exec /bin/sleep 600' </dev/null >/dev/null 2>&1 &");
    ASSERT_EQ(start().exit_status, 0);
    const std::string mark = keepers_mark();
    const std::string value = mark.substr(mark.find('=') + 1);
    write_server("for e in /proc/[0-9]*/environ; do grep -qsaz " + value
                 + " \"$e\" && echo \"$e\" >> \"$WINEPREFIX/first-left\"; done; true");
    ASSERT_TRUE(kill_keeper());
    const harness::Outcome second = start(another_runner);
    EXPECT_EQ(second.exit_status, 0) << second.errors;
    EXPECT_THAT(log(), Not(HasSubstr("that a keeper that was killed left")))
        << "the second run stopped what the first's guard was stopping";
    EXPECT_FALSE(fs::exists(prefix_ / "first-left"))
        << "the second run's server started beside the first's";
    EXPECT_EQ(processes_marked(mark), "");
    EXPECT_EQ(left(), "");
}

// The server and what it starts reach the cases' programs by their pids,
// as Wine's server signals its clients.
TEST_F(WineServerKeeper, ServerReachesItsClientsByTheirPids)
{
    write_server("kill -0 " + std::to_string(::getpid())
                 + " && echo reached-its-client >> \"$WINEPREFIX/asked\"");
    ASSERT_EQ(start().exit_status, 0);
    EXPECT_THAT(asked(), HasSubstr("reached-its-client"));
    EXPECT_EQ(stop().exit_status, 0);
    EXPECT_EQ(left(), "");
}

// A server that cannot be started at all is said to be just that: which
// program, and why.
TEST_F(WineServerKeeper, ServerThatCannotBeStartedIsSaidSo)
{
    fs::remove(wineserver_);
    const harness::Outcome started = start();
    EXPECT_EQ(started.exit_status, 1);
    EXPECT_THAT(started.errors,
                HasSubstr("cannot start " + wineserver_ + ": No such file or directory"));
    EXPECT_EQ(stop().exit_status, 0);
    EXPECT_EQ(left(), "");
}

// A server someone started by hand on the prefix (to look into it, say) is
// no keeper's: neither a stop that finds no keeper nor a start that finds
// that server stops it or removes its folder.
class WineServerByHand : public WineServerKeeper {
protected:
    void SetUp() override
    {
        WineServerKeeper::SetUp();
        // As Wine's, a second server on a prefix exits at once with status 2.
        write_script(wineserver_, R"(#!/bin/sh
case "$1" in
--persistent) echo persistent >> "$WINEPREFIX/asked"; exit 2 ;;
--kill) echo kill >> "$WINEPREFIX/asked" ;;
esac
)");
        fs::create_directories(tmp_ / "wine-AbC123");
        std::ofstream(tmp_ / "wine-AbC123" / "socket") << "";
        std::ofstream(prefix_ / "wineserver") << "wine-AbC123";
    }

    // A stop ends well, and the server is neither asked to end nor loses its folder.
    void expect_stop_leaves_it_alone()
    {
        const harness::Outcome stopped = stop();
        EXPECT_EQ(stopped.exit_status, 0) << stopped.errors;
        EXPECT_THAT(asked(), Not(HasSubstr("kill")));
        EXPECT_TRUE(fs::exists(tmp_ / "wine-AbC123" / "socket")) << "its folder was removed";
    }
};

GREETING_COST("WineServerByHand.*", seconds);
TEST_F(WineServerByHand, IsLeftAloneByAStopWithoutAKeeper)
{
    expect_stop_leaves_it_alone();
}

TEST_F(WineServerByHand, IsLeftAloneByAStartBesideIt)
{
    const harness::Outcome started = start();
    EXPECT_EQ(started.exit_status, 1);
    EXPECT_THAT(started.errors, HasSubstr("--persistent failed"));
    expect_stop_leaves_it_alone();
}

// A lock that cannot be opened (a folder in its place, here) is said to be
// just that, not taken for another run's.
TEST_F(WineServerKeeper, LockThatCannotBeOpenedIsSaidSo)
{
    fs::create_directories(lock_);
    const std::string said = "cannot open the lock " + lock_ + ": ";
    const harness::Outcome started = start();
    EXPECT_EQ(started.exit_status, 1);
    EXPECT_THAT(started.errors, HasSubstr(said));
    const harness::Outcome stopped = stop();
    EXPECT_EQ(stopped.exit_status, 1);
    EXPECT_THAT(stopped.errors, HasSubstr(said));
    EXPECT_EQ(left(), "");
}

// What the prefix's file names as the server's folder, and whether that
// is removed: only a folder of the form Wine makes, directly in the
// temporary folder, never through a link.
struct ForgetCase {
    const char* name;
    const char* setup;    // a shell command run in the temporary folder
    const char* named;    // what the prefix's file "wineserver" says
    bool removed = false; // the folder named; nothing else ever is
};

class WineServerForgets : public testing::TestWithParam<ForgetCase> {};

TEST_P(WineServerForgets, OnlyTheServersFolder)
{
    const ForgetCase& c = GetParam();
    const Scratch scratch("greeting-keeper");
    const fs::path tmp = scratch.path() / "tmp";
    const fs::path prefix = scratch.path() / "prefix";
    fs::create_directories(tmp / "wine-AbC123");
    fs::create_directories(prefix);
    fs::create_directories(scratch.path() / "outside");
    std::ofstream(tmp / "wine-AbC123" / "socket") << "";
    fs::create_directories(tmp / "wine-Other1"); // another server's
    std::ofstream(tmp / "wine-Other1" / "socket") << "";
    std::ofstream(scratch.path() / "outside" / "keep") << "someone else's\n";
    std::ofstream(prefix / "wineserver") << c.named;
    ASSERT_EQ(run_to_end({"/bin/sh", "-c", c.setup}, {}, tmp.string()).exit_status, 0);

    const harness::Outcome outcome = run_to_end(
        {paths::wine_server_keeper, "forget", prefix.string()}, {"TMPDIR=" + tmp.string()});
    EXPECT_EQ(outcome.exit_status, 0) << outcome.errors;
    EXPECT_EQ(fs::exists(fs::symlink_status(tmp / c.named)), !c.removed)
        << "whether " << c.named << " is still there, in the temporary folder";
    EXPECT_TRUE(fs::exists(tmp / "wine-Other1" / "socket"))
        << "another server's folder was removed";
    EXPECT_TRUE(fs::exists(scratch.path() / "outside" / "keep")) << "someone else's file went";
    EXPECT_TRUE(fs::exists(prefix / "wineserver")) << "the prefix's own file went";
}

GREETING_COST("Keeper/WineServerForgets.*", seconds);
// clang-format off
INSTANTIATE_TEST_SUITE_P(Keeper, WineServerForgets,
    testing::Values(
        ForgetCase{.name = "ItsOwnFolder", .setup = "true", .named = "wine-AbC123", .removed = true},
        ForgetCase{.name = "TheFolderAbove", .setup = "true", .named = ".."},
        ForgetCase{.name = "TheTemporaryFolder", .setup = "true", .named = "."},
        ForgetCase{.name = "APathOut", .setup = "true", .named = "../outside"},
        ForgetCase{.name = "AnotherName", .setup = "mkdir other", .named = "other"},
        ForgetCase{.name = "ALinkOut", .setup = "rm -r wine-AbC123 && ln -s ../outside wine-AbC123",
                   .named = "wine-AbC123"},
        ForgetCase{.name = "AFile", .setup = "rm -r wine-AbC123 && touch wine-AbC123",
                   .named = "wine-AbC123"}),
    case_name<ForgetCase>);
// clang-format on

} // namespace
