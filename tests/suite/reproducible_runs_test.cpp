// The reproducible cases as CTest runs them: each works in a folder of its
// own, which goes at its end however it ends (its timeout, a ^C, every
// process of it killed while it compiles), so that two runs of it at once
// both pass.
#include "costs.hpp"
#include "test_environment.hpp"

#include <harness/guard.hpp>
#include <harness/marks.hpp>
#include <harness/run.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

using harness::Input;
using harness::Keys;
using harness::milliseconds;
using harness::Output;
using namespace support;
using support::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it here
using testing::HasSubstr;
using testing::Not;

// CTest as a person runs it on this build's cases, from a folder of its own
// whose CTestTestfile.cmake takes in the build's list of cases, then `more`
// (a property set afresh, say): its log goes there, not beside that of the
// run that runs this test. Everything it starts carries mark(), and has a
// temporary folder of its own, tmp().
class CTestRun {
public:
    explicit CTestRun(const std::string& more = "")
    {
        std::ofstream(folder_.path() / "CTestTestfile.cmake")
            << "include(\"" << paths::tests_dir << "/CTestTestfile.cmake\")\n"
            << more;
    }

    // The run of the case named `test` alone.
    harness::Run of(const std::string& test) const
    {
        harness::Run run;
        run.command = {paths::ctest,          "--test-dir",       folder_.path().string(),
                       "--output-on-failure", "--no-tests=error", "-R",
                       "^" + test + "$"};
        run.environment = {mark_, "TMPDIR=" + tmp_.path().string()};
        run.output = Output::pipe;
        run.output_limit = 16 << 20; // a failing case's report
        run.nicer = background_nicer;
        run.deadline = background_deadline;
        return run;
    }
    const std::string& mark() const { return mark_; }
    const fs::path& tmp() const { return tmp_.path(); }

private:
    const Scratch folder_{"greeting-ctest"};
    const Scratch tmp_{"greeting-ctest-tmp"};
    const std::string mark_ = "GREETING_BUILD_CASE=" + folder_.path().string();
};

// How often the watches of a case's processes look through them all: each
// look reads every process's environment, which on a machine running the
// whole suite costs milliseconds of processor; a compiler at work, or a
// script given its work folder, lasts far longer.
constexpr milliseconds scan_step{50};

// The work folder a case's command is given, as the reproducible cases'
// scripts take theirs (WORK=<folder> on their command line, or -DWORK=),
// if `arguments` name one. A placeholder for a folder yet to be made is
// none.
std::optional<fs::path> work_folder_in(const std::vector<std::string>& arguments)
{
    for (std::string argument : arguments) {
        if (argument.rfind("-D", 0) == 0)
            argument.erase(0, 2);
        if (argument.rfind("WORK=", 0) == 0 && argument.find('<') == std::string::npos)
            return fs::path(argument.substr(5));
    }
    return std::nullopt;
}

// The work folders that the processes carrying `mark` are given, watched
// for while they run.
class WorkFolders {
public:
    explicit WorkFolders(std::string mark) : mark_(std::move(mark)), thread_([this] { watch(); }) {}
    WorkFolders(const WorkFolders&) = delete;
    WorkFolders& operator=(const WorkFolders&) = delete;
    ~WorkFolders()
    {
        done_ = true;
        thread_.join();
    }

    std::set<fs::path> seen() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

private:
    void watch()
    {
        while (!done_) {
            for (const harness::ProcEntry& process : harness::marked(mark_))
                note(process.command_line());
            std::this_thread::sleep_for(scan_step);
        }
    }

    void note(const std::vector<std::string>& arguments)
    {
        if (const std::optional<fs::path> folder = work_folder_in(arguments)) {
            const std::lock_guard<std::mutex> lock(mutex_);
            seen_.insert(*folder);
        }
    }

    const std::string mark_;
    mutable std::mutex mutex_;
    std::set<fs::path> seen_;
    std::atomic<bool> done_{false};
    std::thread thread_; // last: it starts once the rest is made
};

// Whether a process carrying a CTest run's mark is of the case it runs:
// CTest and the guards are not.
bool of_the_case(const harness::ProcEntry& process)
{
    static const std::string ctest = fs::path(paths::ctest).filename().string().substr(0, 15);
    const std::string name = process.name();
    return name != harness::guard_name && name != ctest;
}

// Holds the case of a CTest run at work once it is seen there, whatever it
// does inside: once a process carrying `mark` has been given a work folder
// that is there, every process of the case is stopped (SIGSTOP, which none
// can catch), so that the case cannot end until it is killed or let go,
// however fast the machine. A second look stops a process started as the
// first was taken. When it was held, if before the run of it ended.
std::optional<harness::Clock::time_point> hold_at_work(const std::string& mark,
                                                       const std::atomic<bool>& run_ended)
{
    const auto at_work = [](const harness::ProcEntry& process) {
        const std::optional<fs::path> folder = work_folder_in(process.command_line());
        std::error_code error;
        return folder && fs::exists(*folder, error);
    };
    for (const auto until = harness::Clock::now() + background_deadline;
         !run_ended && harness::Clock::now() < until;) {
        std::vector<harness::ProcEntry> found = harness::marked(mark);
        if (std::any_of(found.begin(), found.end(), at_work)) {
            for (int look = 0; look < 2; ++look, found = harness::marked(mark))
                for (const harness::ProcEntry& process : found)
                    if (of_the_case(process))
                        process.signal(SIGSTOP);
            return harness::Clock::now();
        }
        std::this_thread::sleep_for(scan_step);
    }
    return std::nullopt;
}

// Whether a held process of the case has a SIGINT waiting: the terminal's
// ^C, which it takes once it is let go.
bool interrupt_waits(const std::string& mark)
{
    for (const harness::ProcEntry& process : harness::marked(mark)) {
        if (!of_the_case(process))
            continue;
        std::ifstream status("/proc/" + std::to_string(process.pid()) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
                const unsigned long long pending = std::stoull(line.substr(7), nullptr, 16);
                if ((pending & (1ULL << (SIGINT - 1))) != 0)
                    return true;
            }
    }
    return false;
}

// Lets the held case go on (SIGCONT), to take what it was sent while held.
void let_go(const std::string& mark)
{
    for (const harness::ProcEntry& process : harness::marked(mark))
        if (of_the_case(process))
            process.signal(SIGCONT);
}

// What is left of a run of CTest after up to 10 s: its processes, those of
// its work folders that are still there, what it left in its temporary
// folder.
std::string left_of(const CTestRun& ctest, const std::set<fs::path>& folders)
{
    return left_within(milliseconds(10'000), [&] {
        std::string left = processes_marked(ctest.mark());
        for (const fs::path& folder : folders)
            if (fs::exists(folder))
                left += "folder " + folder.string() + "\n";
        for (const auto& file : fs::directory_iterator(ctest.tmp()))
            left += "file " + file.path().string() + "\n";
        return left;
    });
}

// The case the reproducible cases' folders are shown with: the second build
// of this system's release, which takes seconds.
const std::string reproducible_case = "reproducible\\.greeting_release";

class ReproducibleRun : public testing::Test {
protected:
    void SetUp() override
    {
        if (!paths::sub_builds)
            GTEST_SKIP() << "not run here: this build makes no release (GREETING_SUB_BUILDS)";
    }
};

GREETING_COST("ReproducibleRun.*", build, background);
// The second run starts while the first is at work, and both are held at
// work at once, then let go: each passes, in a folder that goes at its end.
TEST_F(ReproducibleRun, TwoAtOnceBothPass)
{
    const CTestRun first_run;
    const CTestRun second_run;
    const WorkFolders first_work(first_run.mark());
    const WorkFolders second_work(second_run.mark());
    std::atomic<bool> first_ended{false};
    std::atomic<bool> second_ended{false};
    const auto run_of = [](const CTestRun& ctest, std::atomic<bool>& ended) {
        harness::Outcome outcome = harness::run(ctest.of(reproducible_case));
        ended = true;
        return outcome;
    };
    auto first =
        std::async(std::launch::async, run_of, std::cref(first_run), std::ref(first_ended));
    const bool first_held = hold_at_work(first_run.mark(), first_ended).has_value();
    auto second =
        std::async(std::launch::async, run_of, std::cref(second_run), std::ref(second_ended));
    const bool second_held = hold_at_work(second_run.mark(), second_ended).has_value();
    let_go(first_run.mark());
    let_go(second_run.mark());
    const harness::Outcome first_outcome = first.get();
    const harness::Outcome second_outcome = second.get();
    EXPECT_TRUE(first_held && second_held) << "the runs were never seen at work at once:\n"
                                           << first_outcome.raw() << second_outcome.raw();
    EXPECT_EQ(first_outcome.exit_status, 0) << "the first run:\n" << first_outcome.raw();
    EXPECT_EQ(second_outcome.exit_status, 0) << "the second run:\n" << second_outcome.raw();
    EXPECT_EQ(left_of(first_run, first_work.seen()), "") << "left of the first run";
    EXPECT_EQ(left_of(second_run, second_work.seen()), "") << "left of the second run";
}

// Once a compiler of the case is at work, every process of the case is
// killed, as CTest kills a case past its timeout: stopped, then killed, each
// process it started (not the guard, which is none of them). Whether a
// compiler was seen before the run of the case ended: niced on a busy
// machine, its second build may take minutes to reach its compiler.
bool kill_all_while_compiling(const std::string& mark, const std::atomic<bool>& run_ended)
{
    for (const auto until = harness::Clock::now() + background_deadline;
         !run_ended && harness::Clock::now() < until;) {
        std::vector<harness::ProcEntry> found = harness::marked(mark);
        const bool compiling = std::any_of(found.begin(), found.end(), [](const auto& process) {
            // GCC's compiler proper, or Clang's (its driver runs itself as cc1)
            const std::string name = process.name();
            return name == "cc1plus" || name.rfind("clang", 0) == 0;
        });
        if (compiling) {
            for (const int sig : {SIGSTOP, SIGKILL})
                for (const harness::ProcEntry& process : found)
                    if (process.name() != harness::guard_name)
                        process.signal(sig);
            return true;
        }
        std::this_thread::sleep_for(scan_step);
    }
    return false;
}

// A case stopped as a test run stops it: by CTest's own timeout, by ^C
// typed on the terminal CTest runs on, or by every process of it killed
// while it compiles. However it is stopped, nothing of it is left.
class ReproducibleStopped : public ReproducibleRun {
protected:
    // The folders the case was seen at work in. Followed as it ran, the case
    // names its folder itself, which a watch of its processes on a busy
    // machine can miss: its runner as soon as it has made it, the second
    // build once it has copied its sources into it.
    static std::set<fs::path> folders_of(const WorkFolders& work, const harness::Outcome& outcome)
    {
        std::set<fs::path> folders = work.seen();
        const std::string said = outcome.raw();
        const auto named_after = [&said](std::string_view words) -> std::optional<fs::path> {
            const auto at = said.find(words);
            if (at == std::string::npos)
                return std::nullopt;
            const auto from = at + words.size();
            return fs::path(said.substr(from, said.find_first_of("\r\n", from) - from));
        };
        if (const auto folder = named_after("greeting-own-folder: working in "))
            folders.insert(*folder);
        if (const auto source = named_after("its sources copied to "))
            folders.insert(source->parent_path());
        return folders;
    }

    // The case was stopped before it passed, and its folders, however it
    // was seen at work, have gone.
    static void expect_nothing_left(const CTestRun& ctest, const WorkFolders& work,
                                    const harness::Outcome& outcome)
    {
        EXPECT_THAT(outcome.raw(), Not(HasSubstr("100% tests passed")))
            << "the case was not stopped";
        const std::set<fs::path> folders = folders_of(work, outcome);
        ASSERT_FALSE(folders.empty()) << "the case was never seen at work:\n" << outcome.raw();
        for (const fs::path& folder : folders)
            std::cout << "It worked in " << folder.string() << "\n";
        EXPECT_EQ(left_of(ctest, folders), "") << "still there 10 s after the case was stopped";
    }
    // The case named `test`, of the build's or of `more`, held at work
    // until its CTest timeout stops it, which the run names; on a machine
    // so busy that the case had not been seen at work within its timeout,
    // again with twice the time, up to `most` seconds. Then nothing of it is
    // left.
    static void held_until_its_timeout(const std::string& test, const std::string& more,
                                       int timeout, int most)
    {
        std::string pattern;
        for (const char c : test)
            pattern += c == '.' ? std::string("\\.") : std::string(1, c);
        for (;; timeout *= 2) {
            std::string properties = more;
            properties += "set_tests_properties(" + test + " PROPERTIES TIMEOUT "
                          + std::to_string(timeout) + ")\n";
            const CTestRun ctest(properties);
            const WorkFolders work(ctest.mark());
            std::atomic<bool> run_ended{false};
            auto held =
                std::async(std::launch::async, hold_at_work, ctest.mark(), std::cref(run_ended));
            const harness::Outcome outcome = harness::run(ctest.of(pattern));
            run_ended = true;
            if (!held.get() && timeout * 2 <= most) {
                std::cout << "Not held at work within its timeout of " << timeout << " s\n";
                continue;
            }
            EXPECT_THAT(outcome.raw(), HasSubstr("Timeout"));
            expect_nothing_left(ctest, work, outcome);
            return;
        }
    }
};

GREETING_COST("ReproducibleStopped.*", build, background);
// CTest's own timeout, two seconds in, which a fast machine's second build
// would beat were the case not held at work.
TEST_F(ReproducibleStopped, AtItsTimeoutLeavesNothingBehind)
{
    held_until_its_timeout("reproducible.greeting_release", "", 2, 16);
}

// The same of a case that would pass well within its timeout, as a second
// build of the fastest machine would: a second of work in a folder of its
// own, given the case's own way.
TEST_F(ReproducibleStopped, AtItsTimeoutThoughItWouldPassFirst)
{
    const std::string test = "work-for-a-second";
    held_until_its_timeout(test,
                           "add_test(" + test + " [==[" + paths::own_folder + "]==] [==["
                               + paths::tests_dir + "]==] " + test
                               + " /bin/sh -c \"sleep 1; :\" WORK=<WORK>)\n",
                           2, 16);
}

// ^C typed on the terminal CTest runs on while the case is held at work, a
// second after its runner said where it works; let go once the ^C waits in
// it (or after a minute), it takes the ^C. On a machine so busy that the
// case was held only after the ^C, again with the ^C twice as late, three
// times in all.
TEST_F(ReproducibleStopped, InterruptedLeavesNothingBehind)
{
    using Time = std::optional<harness::Clock::time_point>;
    for (int tries = 1; tries <= 3; ++tries) {
        const CTestRun ctest("");
        const WorkFolders work(ctest.mark());
        std::atomic<bool> run_ended{false};
        std::future<std::pair<Time, Time>> held = std::async(std::launch::async, [&] {
            const Time held_at = hold_at_work(ctest.mark(), run_ended);
            if (!held_at)
                return std::pair<Time, Time>();
            for (const auto until = *held_at + milliseconds(60'000);
                 !run_ended && harness::Clock::now() < until && !interrupt_waits(ctest.mark());)
                std::this_thread::sleep_for(scan_step);
            let_go(ctest.mark());
            return std::pair<Time, Time>(held_at, harness::Clock::now());
        });
        harness::Run run = ctest.of(reproducible_case);
        run.command.insert(run.command.begin() + 1, "--verbose");
        run.output = Output::terminal;
        run.input = Input::terminal;
        run.keys = {
            Keys{"\x03", "greeting-own-folder: working in", milliseconds(1000 << (tries - 1))}};
        const harness::Outcome outcome = harness::run(run);
        run_ended = true;
        const auto [held_at, let_go_at] = held.get();
        const bool while_held = held_at && outcome.keys_sent.size() == 1
                                && *held_at < outcome.keys_sent[0]
                                && outcome.keys_sent[0] < *let_go_at;
        if (!while_held && tries < 3) {
            std::cout << "The ^C did not fall while the case was held, in try " << tries << "\n";
            continue;
        }
        EXPECT_TRUE(while_held) << "the ^C did not fall while the case was held, in three tries";
        expect_nothing_left(ctest, work, outcome);
        return;
    }
}

// Every process of it killed while it compiles. On a machine so busy that
// no look through its processes caught a compiler at work, again, three
// times in all.
TEST_F(ReproducibleStopped, KilledWhileCompilingLeavesNothingBehind)
{
    for (int run = 1; run <= 3; ++run) {
        const CTestRun ctest("");
        const WorkFolders work(ctest.mark());
        std::atomic<bool> run_ended{false};
        std::future<bool> killed = std::async(std::launch::async, kill_all_while_compiling,
                                              ctest.mark(), std::cref(run_ended));
        const harness::Outcome outcome = harness::run(ctest.of(reproducible_case));
        run_ended = true;
        const bool stopped = killed.get();
        if (!stopped && run < 3) {
            std::cout << "No compiler of the case seen while it ran, in run " << run << "\n";
            continue;
        }
        EXPECT_TRUE(stopped) << "no compiler of the case was seen while it ran, in three runs";
        expect_nothing_left(ctest, work, outcome);
        return;
    }
}

} // namespace
