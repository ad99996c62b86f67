// A test stopped halfway leaves nothing behind. Each case runs another of
// the suite's cases, as CTest does, stops it while its program is running,
// the way a test run is stopped (a timeout, a ^C, a runner that is itself
// stopped), and requires that soon after no process it started is running,
// the temporary folder it was given holds nothing, and no display server
// of it left its socket or lock in /tmp.
#include "costs.hpp"
#include "private_view.hpp"
#include "rhythm_judge.hpp"
#include "test_environment.hpp"

#include <harness/marks.hpp>
#include <harness/proc_entry.hpp>
#include <harness/run.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

using harness::Input;
using harness::Keys;
using harness::milliseconds;
using harness::Output;
using namespace support;
using support::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it here

enum class Stop {
    timed_out,    // past its TIMEOUT in a real CTest run, which stops and kills all it started
    interrupted,  // ^C on its terminal: SIGINT to its process group
    runner_ended, // the runner that started it ends by SIGTERM, as a CI job's timeout ends it
};

struct StopCase {
    const char* name;
    const char* program; // a test program of the suite's
    const char* filter;  // the case it runs
    Stop stop;
    // When it is stopped, its program's message under way: this long after
    // its program is seen running (its runner's end) or after it says it
    // runs (a ^C); or its CTest TIMEOUT.
    milliseconds after;
    std::vector<Tool> needed = {};
    bool private_view = false; // the case needs a view of its own (private_view.hpp)
};

// A CTest run of the one case, in `folder`, with a TIMEOUT of `after`.
std::vector<std::string> under_ctest(const StopCase& c, const std::string& filter,
                                     const std::filesystem::path& folder, milliseconds after)
{
    const auto seconds = std::chrono::duration<double>(after).count();
    std::ofstream(folder / "CTestTestfile.cmake")
        << "add_test(stopped [==[" << c.program << "]==] [==[" << filter << "]==])\n"
        << "set_tests_properties(stopped PROPERTIES TIMEOUT " << seconds << ")\n";
    return {paths::ctest, "--test-dir", folder.string(), "--output-on-failure"};
}

// Whether a process is the program itself: the native build, or the .exe
// under Wine, which names its process after it.
bool is_the_program(const harness::ProcEntry& process)
{
    const std::string name = process.name();
    return name == "greeting" || name == "greeting.exe";
}

// Whether the shell that runs a case has ended: this process's child of
// that name, left unreaped (the run that reaps it waits on the action that
// asks), with no environment left to show.
bool runner_ended()
{
    return std::ranges::any_of(harness::ProcEntry::self().children(),
                               [](const harness::ProcEntry& child) {
                                   return child.name() == "sh" && child.environment().empty();
                               });
}

// When the program, started by a case whose processes carry `entry`, was
// first seen running, looked for a few times a second while the case runs.
class ProgramSeen {
public:
    explicit ProgramSeen(std::string entry) : entry_(std::move(entry)), thread_([this] { watch(); })
    {
    }
    ProgramSeen(const ProgramSeen&) = delete;
    ProgramSeen& operator=(const ProgramSeen&) = delete;
    ~ProgramSeen()
    {
        done_ = true;
        thread_.join();
    }

    const std::string& entry() const { return entry_; }
    std::optional<harness::Clock::time_point> at() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return at_;
    }
    // Waits for it, up to the time a case may have, or until the case's
    // runner has ended without it (a case that failed before its program
    // started); whether it was seen.
    bool wait() const
    {
        for (const auto until = harness::Clock::now() + milliseconds(100'000);
             harness::Clock::now() < until; std::this_thread::sleep_for(milliseconds(20))) {
            if (at())
                return true;
            if (runner_ended())
                return at().has_value();
        }
        return false;
    }

private:
    void watch()
    {
        for (; !done_ && !at(); std::this_thread::sleep_for(milliseconds(50))) {
            const std::vector<harness::ProcEntry> found = harness::marked(entry_);
            if (std::any_of(found.begin(), found.end(), is_the_program)) {
                const std::lock_guard<std::mutex> lock(mutex_);
                at_ = harness::Clock::now();
            }
        }
    }

    const std::string entry_;
    mutable std::mutex mutex_;
    std::optional<harness::Clock::time_point> at_;
    std::atomic<bool> done_{false};
    std::thread thread_; // last: it starts once the rest is made
};

// Ends the shell that runs a case, as a CI job's timeout ends its runner:
// by SIGTERM to this process's child that carries the case's `entry`.
void end_runner(const std::string& entry)
{
    for (const harness::ProcEntry& process : harness::marked(entry))
        if (process.parent() == ::getpid() && process.name() == "sh")
            process.signal(SIGTERM);
}

// The command and the way of stopping it, as a run of the harness; a CTest
// run works in `ctest_folder`. The runner that ends is a shell, ended by
// SIGTERM `after` the program is seen running.
harness::Run stopped_run(const StopCase& c, milliseconds after,
                         const std::filesystem::path& ctest_folder, const ProgramSeen& program)
{
    const std::string filter = std::string("--gtest_filter=") + c.filter;
    harness::Run run;
    run.command = {c.program, filter};
    run.output = Output::pipe;
    switch (c.stop) {
    case Stop::timed_out:
        run.command = under_ctest(c, filter, ctest_folder, after);
        break;
    case Stop::interrupted:
        run.output = Output::terminal;
        run.input = Input::terminal;
        run.keys = {Keys{"\x03", "[ RUN      ]", after}};
        break;
    case Stop::runner_ended:
        run.command = {"/bin/sh", "-c", "\"$0\" \"$1\" & wait", c.program, filter};
        run.actions = {harness::Action{[&program, after] {
                                           if (program.wait())
                                               std::this_thread::sleep_for(after);
                                           end_runner(program.entry());
                                       },
                                       "", milliseconds(0)}};
        break;
    }
    return run;
}

// A display server's socket and lock in /tmp, whose name it cannot be
// given: those of the display numbered `number`, or of any.
std::set<std::filesystem::path> display_files(const std::string& number = "")
{
    std::set<std::filesystem::path> found;
    std::error_code error;
    for (const auto& socket : std::filesystem::directory_iterator("/tmp/.X11-unix", error))
        if (number.empty() || socket.path().filename() == "X" + number)
            found.insert(socket.path());
    for (const auto& file : std::filesystem::directory_iterator("/tmp", error))
        if (const std::string name = file.path().filename().string();
            number.empty() ? name.rfind(".X", 0) == 0 && name.size() > 5
                                 && name.substr(name.size() - 5) == "-lock"
                           : name == ".X" + number + "-lock")
            found.insert(file.path());
    return found;
}

// The number of the display the stopped case's display server took, as the
// case said; empty if it said none.
std::string display_of(const harness::Outcome& outcome)
{
    const std::string said = outcome.raw();
    constexpr std::string_view on = "On display :";
    const auto at = said.find(on);
    if (at == std::string::npos)
        return "";
    const auto from = at + on.size();
    return said.substr(from, said.find_first_not_of("0123456789", from) - from);
}

// What is left of the stopped case: its processes, its files, and the
// files of its display server (of any display where it named none) that
// were not there before it.
std::string left_over(const std::string& entry, const std::filesystem::path& tmp,
                      const std::string& display,
                      const std::set<std::filesystem::path>& displays_before)
{
    std::string left = processes_marked(entry);
    for (const auto& file : std::filesystem::directory_iterator(tmp))
        left += "file " + file.path().string() + "\n";
    for (const auto& file : display_files(display))
        if (!displays_before.contains(file))
            left += "file " + file.string() + "\n";
    return left;
}

// A run of a case, stopped as it says, and what of it was left (nothing, if
// all is well) once it had the chance to go.
struct StoppedRun {
    harness::Outcome outcome;
    bool program_seen = false; // running before the case was stopped
    std::string left;
};

StoppedRun stop_a_run(const StopCase& c, milliseconds after)
{
    const Scratch tmp("greeting-stopped");
    const Scratch ctest_folder("greeting-stopped-ctest");
    // Every process the case starts inherits this, whatever it marks itself with.
    const std::string entry = "GREETING_STOPPED_CASE=" + tmp.path().string();
    const std::set<std::filesystem::path> displays_before = display_files();
    StoppedRun stopped;
    {
        const ProgramSeen program(entry);
        harness::Run run = stopped_run(c, after, ctest_folder.path(), program);
        run.environment = {entry, "TMPDIR=" + tmp.path().string()};
        stopped.outcome = harness::run(run);
        const auto seen = program.at();
        const auto& keys = stopped.outcome.keys_sent;
        stopped.program_seen =
            seen && (c.stop != Stop::interrupted || (!keys.empty() && *seen < keys.front()));
    }
    // Wine's processes take a moment to go once killed.
    const std::string display = display_of(stopped.outcome);
    stopped.left = left_within(milliseconds(10'000), [&] {
        return left_over(entry, tmp.path(), display, displays_before);
    });
    return stopped;
}

// How long the program runs at the least: a pause after each character.
milliseconds program_time()
{
    return expected::pause * static_cast<long>(expected::message.size());
}

// Runs the case, stops it as it says, and requires that it was stopped
// while its program ran, not ended on its own, and that nothing of it is
// left. On a machine so slow that its program was not yet running when it
// was stopped, again, stopped twice as late, three runs at the most: while
// the time doubled is under the program's own, the stop still falls
// before its end. Returns what it printed.
std::string stopped_and_gone(const StopCase& c)
{
    using testing::HasSubstr;
    using testing::Not;
    StoppedRun stopped = stop_a_run(c, c.after);
    for (auto [after, runs] = std::pair(c.after, 1);
         !stopped.program_seen && after < program_time() && runs < 3; ++runs) {
        after *= 2;
        std::cout << "Its program was not running yet when it was stopped; again, " << after.count()
                  << " ms in\n";
        stopped = stop_a_run(c, after);
    }
    std::string said = stopped.outcome.raw();
    EXPECT_THAT(said, HasSubstr("[ RUN      ]"))
        << "the case never ran: " << stopped.outcome.errors;
    EXPECT_TRUE(stopped.program_seen) << "its program was never seen running before it was stopped";
    EXPECT_THAT(said, Not(HasSubstr("[       OK ]"))) << "the case was not stopped";
    EXPECT_THAT(said, Not(HasSubstr("[  FAILED  ]")))
        << "the case ended on its own before it was stopped";
    EXPECT_EQ(stopped.left, "") << "still there 10 s after the case was stopped";
    return said;
}

// A case that needs what this machine lacks is skipped, before it runs.
class StoppedCase : public testing::TestWithParam<StopCase> {
protected:
    void SetUp() override
    {
        for (const Tool& tool : GetParam().needed)
            SKIP_WITHOUT(tool);
        if (const std::string why = GetParam().private_view ? private_view::reason_not_run() : "";
            !why.empty())
            GTEST_SKIP() << why;
    }
};

// By ^C or by the end of its runner.
class Stopped : public StoppedCase {};

TEST_P(Stopped, LeavesNothingBehind)
{
    stopped_and_gone(GetParam());
}

// By CTest, once past its TIMEOUT: CTest says so.
class TimedOut : public StoppedCase {};

TEST_P(TimedOut, LeavesNothingBehind)
{
    const std::string said = stopped_and_gone(GetParam());
    EXPECT_THAT(said, testing::HasSubstr("***Timeout")) << "CTest did not time it out";
}

// clang-format off
// Output that no terminal's hangup ends: the program would go on typing
// into its pipe or file for the rest of its 25 s.
GREETING_COST("Greeting/Stopped.*/WineConsole*", wine, shared_wine);
GREETING_COST("Greeting/Stopped.*-Greeting/Stopped.*/WineConsole*", seconds);
INSTANTIATE_TEST_SUITE_P(Greeting, Stopped,
    testing::Values(
        StopCase{.name = "FileInterrupted",
                 .program = paths::e2e_test,
                 .filter = "Greeting/FileOutput.*/File",
                 .stop = Stop::interrupted,
                 .after = milliseconds(3000)},
        StopCase{.name = "FileRunnerEnded",
                 .program = paths::e2e_test,
                 .filter = "Greeting/FileOutput.*/File",
                 .stop = Stop::runner_ended,
                 .after = milliseconds(3000)},
        StopCase{.name = "WineConsoleRunnerEnded",
                 .program = paths::console_test,
                 .filter = "Greeting/WineConsole.*/EnterThenEnter",
                 .stop = Stop::runner_ended,
                 .after = milliseconds(8000),
                 .needed = {tools::windows_exe, tools::wine, tools::libvterm}}),
    case_name<StopCase>);
GREETING_COST("Greeting/TimedOut.*/ConsoleWindow*", window);
GREETING_COST("Greeting/TimedOut.*-Greeting/TimedOut.*/ConsoleWindow*", seconds);
INSTANTIATE_TEST_SUITE_P(Greeting, TimedOut,
    testing::Values(
        StopCase{.name = "PipeTimedOut",
                 .program = paths::e2e_test,
                 .filter = "Greeting/RhythmThroughPipe.*/Pipe",
                 .stop = Stop::timed_out,
                 .after = milliseconds(3000)},
        StopCase{.name = "ConsoleWindowTimedOut",
                 .program = paths::console_test,
                 .filter = "Greeting/ConsoleWindow.*/EnterThenEnter",
                 .stop = Stop::timed_out,
                 .after = milliseconds(15'000),
                 .needed = {tools::windows_exe, tools::console_reader, tools::wine, tools::xvfb,
                            tools::xdotool, tools::bwrap},
                 .private_view = true}),
    case_name<StopCase>);
// clang-format on

} // namespace
