// The build, and the cases that work in it. A build with nothing changed
// remakes nothing; a change reaches the packages, which are replaced whole,
// so that a case reading them during a build finds its package, never none
// or half of one. A reproducible case works in a folder of its own, which
// goes at its end however it ends, so that two runs of it at once both pass.
#include "test_environment.hpp"

#include <harness/guard.hpp>
#include <harness/marks.hpp>
#include <harness/run.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <iterator>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

using harness::Input;
using harness::Keys;
using harness::milliseconds;
using harness::Output;
using namespace support;
using support::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it here
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

std::string read_file(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A command run to its end as background work (a build: the watches of it
// keep the tests' own priority), its output and errors kept; it must succeed.
void run_to_success(const std::vector<std::string>& command, const std::string& directory = "")
{
    harness::Run run;
    run.command = command;
    run.directory = directory;
    run.output = Output::pipe;
    run.output_limit = 64 << 20; // a build's report
    run.nicer = background_nicer;
    run.deadline = background_deadline;
    const harness::Outcome outcome = harness::run(run);
    EXPECT_EQ(outcome.exit_status, 0) << command.front() << " " << command.at(1) << ":\n"
                                      << outcome.raw() << outcome.errors;
}

// ---- The sub-builds ---------------------------------------------------------

// A stand-in for this project, built as the suite's build makes its release
// build: by greeting_add_build(), from the same tree, and packed into a
// folder of its own. Its program is a text file and its package a tarball,
// so that a build takes a second, not a minute; and its packing is made
// slow by a file "slow" beside its sources, so that a packages folder that
// is emptied while the packing runs is seen empty.
constexpr const char* stand_in_project = R"(cmake_minimum_required(VERSION 3.25)
project(stand_in VERSION 1.0 LANGUAGES NONE)
if(OUTER)
    include("@SOURCE@/cmake/GreetingBuilds.cmake")
    greeting_add_build(stand_in_release BINARY_DIR ${PROJECT_BINARY_DIR}/release
                       PACKAGES ${PROJECT_BINARY_DIR}/packages FRESH)
else()
    install(FILES src/program.txt DESTINATION .)
    set(CPACK_GENERATOR TGZ)
    set(CPACK_PACKAGE_FILE_NAME stand_in-${PROJECT_VERSION})
    set(CPACK_STAND_IN_SOURCE ${PROJECT_SOURCE_DIR})
    set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/slow_packing.cmake)
    include(CPack)
endif()
)";
constexpr const char* slow_packing = R"(if(EXISTS "${CPACK_STAND_IN_SOURCE}/slow")
    execute_process(COMMAND sleep 1)
endif()
)";

// Each file of a folder as a reader meets it: which file it is, when it was
// written, what it holds.
std::string files_in(const fs::path& folder)
{
    std::set<std::string> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        struct stat seen {};
        if (::stat(entry.path().c_str(), &seen) != 0)
            continue;
        files.insert(entry.path().filename().string() + ": inode " + std::to_string(seen.st_ino)
                     + ", written at " + std::to_string(seen.st_mtim.tv_sec) + "."
                     + std::to_string(seen.st_mtim.tv_nsec) + ", holding "
                     + std::to_string(seen.st_size) + " bytes of hash "
                     + std::to_string(std::hash<std::string>()(read_file(entry.path()))) + "\n");
    }
    std::string listed;
    for (const std::string& file : files)
        listed += file;
    return listed;
}

class SubBuild : public testing::Test {
protected:
    void SetUp() override
    {
        std::string project = stand_in_project;
        project.replace(project.find("@SOURCE@"), 8, paths::source_dir);
        write_file(source_ / "CMakeLists.txt", project);
        write_file(source_ / "slow_packing.cmake", slow_packing);
        write_file(source_ / "src/program.txt", "first\n");
        run_to_success({paths::cmake, "-S", source_.string(), "-B", build_.string(), "-G",
                        paths::generator,
                        std::string("-DCMAKE_MAKE_PROGRAM=") + paths::make_program, "-DOUTER=ON"});
        build();
        ASSERT_TRUE(fs::is_regular_file(package_)) << "the stand-in made no " << package_;
    }

    void build() { run_to_success({paths::cmake, "--build", build_.string()}); }

    // What the package holds of the program.
    std::string packed_program()
    {
        const fs::path unpacked = scratch_.path() / "unpacked";
        fs::remove_all(unpacked);
        fs::create_directories(unpacked);
        run_to_success({paths::cmake, "-E", "tar", "xf", package_.string()}, unpacked.string());
        return read_file(unpacked / "stand_in-1.0/program.txt");
    }

    // In the build folder, as the packages it stands in for are: a folder
    // is replaced as that file system does it.
    const Scratch scratch_{"greeting-sub-build", paths::build_scratch};
    const fs::path source_ = scratch_.path() / "source";
    const fs::path build_ = scratch_.path() / "build";
    const fs::path packages_ = build_ / "packages";
    const fs::path package_ = packages_ / "stand_in-1.0.tar.gz";
};

TEST_F(SubBuild, NothingChangedRemakesNothing)
{
    const std::string before = files_in(packages_);
    build();
    EXPECT_EQ(files_in(packages_), before) << "a build with nothing changed remade the packages";
}

TEST_F(SubBuild, ChangedProgramReachesItsPackage)
{
    write_file(source_ / "src/program.txt", "second\n");
    build();
    EXPECT_EQ(packed_program(), "second\n");
}

// What a case reading a packages folder finds, looked at over and over
// while a build runs, as the cases find their package: by the folder's
// listing, then reading the file.
class PackagesWatch {
public:
    // The folder should hold `package`, and may hold `stale` beside it.
    PackagesWatch(fs::path folder, std::string package, std::string stale)
        : folder_(std::move(folder)), package_(std::move(package)), stale_(std::move(stale)),
          thread_([this] { watch(); })
    {
    }
    PackagesWatch(const PackagesWatch&) = delete;
    PackagesWatch& operator=(const PackagesWatch&) = delete;
    ~PackagesWatch() { stop(); }

    void stop()
    {
        done_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    // Once stopped: the first time the folder was not as it should be, the
    // number of looks, and each content the package was seen with.
    const std::string& wrong() const { return wrong_; }
    int looks() const { return looks_; }
    const std::set<std::string>& contents() const { return contents_; }

private:
    void watch()
    {
        // Two hundred looks a second: each reads the package, and the
        // packing lasts a second.
        while (!done_) {
            look();
            std::this_thread::sleep_for(milliseconds(5));
        }
    }

    void look()
    {
        ++looks_;
        std::string held;
        bool found = false;
        bool other = false;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder_, error)) {
            const std::string name = entry.path().filename().string();
            held += " " + name;
            found = found || name == package_;
            other = other || (name != package_ && name != stale_);
        }
        if (found) {
            std::ifstream file(folder_ / package_, std::ios::binary);
            if (file)
                contents_.insert(
                    {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()});
        }
        if (wrong_.empty() && (!found || other))
            wrong_ = "look " + std::to_string(looks_) + ": the folder held"
                     + (error          ? " nothing: " + error.message()
                        : held.empty() ? " nothing"
                                       : held);
    }

    const fs::path folder_;
    const std::string package_;
    const std::string stale_;
    std::string wrong_;
    int looks_ = 0;
    std::set<std::string> contents_;
    std::atomic<bool> done_{false};
    std::thread thread_; // last: it starts once the rest is made
};

// A case that reads the packages folder during a build finds its one
// package, the old or the new one whole; a package of another version goes
// once the new one is in.
TEST_F(SubBuild, PackagesAreReplacedWhole)
{
    const std::string stale = "stand_in-0.9.tar.gz";
    write_file(packages_ / stale, "an older version's package\n");
    write_file(source_ / "slow", "");
    const std::string old_package = read_file(package_);
    write_file(source_ / "src/program.txt", "second\n");

    PackagesWatch watch(packages_, package_.filename().string(), stale);
    build();
    watch.stop();
    const std::string new_package = read_file(package_);
    EXPECT_EQ(watch.wrong(), "") << "a case reading the packages during the build failed";
    // The packing alone lasts a second: a few looks a second see into it,
    // however busy the machine.
    EXPECT_GT(watch.looks(), 20) << "the build was over before it could be watched";
    for (const std::string& seen : watch.contents())
        // Not AnyOf(Eq(old), Eq(new)): that would print the package's bytes.
        EXPECT_TRUE(seen == old_package || seen == new_package)
            << "the package was seen half made: " << seen.size() << " bytes, not "
            << old_package.size() << " or " << new_package.size();
    EXPECT_NE(new_package, old_package) << "the build did not remake the package";
    EXPECT_FALSE(fs::exists(packages_ / stale)) << "the package of another version was kept";
}

// ---- The runner of a case in a folder of its own ----------------------------

// What it runs as background work (a second build) starts nicer than the
// tests, and no nicer when its runner is background work itself; a check
// that only needs a folder of its own keeps its runner's priority, so that a
// busy machine does not hold it back past its timeout. Either stays in its
// runner's session and so, where the kernel schedules each session as a
// group (autogroup), in the tests' group.
struct RunnerPriority {
    const char* name;
    int runner_nicer;               // the runner started this much nicer than the test
    std::vector<std::string> flags; // the runner's
    int (*expected)(int runner);    // the command's niceness, from the runner's
};

// The niceness a check keeps, and the one background work is given.
int at_its_runners(int runner)
{
    return runner;
}
int as_background_work(int runner)
{
    return std::max(runner, background_nicer);
}

class OwnFolder : public testing::TestWithParam<RunnerPriority> {};

TEST_P(OwnFolder, RunsItsCommandAtThePriorityItsWorkAsks)
{
    errno = 0;
    const int ours = ::getpriority(PRIO_PROCESS, 0);
    ASSERT_EQ(errno, 0) << std::strerror(errno);
    std::string group; // empty where the kernel has no autogroups
    if (std::getline(std::ifstream("/proc/self/autogroup"), group))
        group += "\n";
    const Scratch in("own-folder-case");
    harness::Run run;
    run.command = {paths::own_folder};
    run.command.insert(run.command.end(), GetParam().flags.begin(), GetParam().flags.end());
    run.command.insert(run.command.end(), {in.path().string(), "case", "/bin/sh", "-c",
                                           "nice; cat /proc/self/autogroup 2>/dev/null"});
    run.output = Output::pipe;
    run.nicer = GetParam().runner_nicer;
    run.deadline = tool_deadline; // the niced ones may wait out a busy core
    const harness::Outcome outcome = harness::run(run);
    const int runner = std::min(ours + GetParam().runner_nicer, 19);
    EXPECT_THAT(outcome.raw(), StartsWith("greeting-own-folder: working in "));
    EXPECT_THAT(outcome.raw(),
                EndsWith("\n" + std::to_string(GetParam().expected(runner)) + "\n" + group))
        << "its niceness, then its scheduling group, which should be ours: " << group;
}

// A command that cannot be started ends the runner as a shell would, with
// 127, saying which command and why, and leaves no folder behind.
TEST(OwnFolder, SaysWhichCommandCannotStart)
{
    const Scratch in("own-folder-case");
    harness::Run run;
    run.command = {paths::own_folder, in.path().string(), "case", "/nonexistent/command"};
    run.output = Output::pipe;
    const harness::Outcome outcome = harness::run(run);
    EXPECT_EQ(outcome.exit_status, 127);
    EXPECT_EQ(outcome.errors, "greeting-own-folder: cannot start /nonexistent/command: "
                              "No such file or directory\n");
    EXPECT_TRUE(fs::is_empty(in.path())) << "its folder was left";
}

// Each runner is started at least 1 nicer than the test, which keeps it in
// the test's session and group, as CTest keeps it in its own.
INSTANTIATE_TEST_SUITE_P(OwnFolder, OwnFolder,
                         testing::Values(RunnerPriority{.name = "Check",
                                                        .runner_nicer = 1,
                                                        .flags = {},
                                                        .expected = at_its_runners},
                                         RunnerPriority{.name = "Background",
                                                        .runner_nicer = 1,
                                                        .flags = {"--background"},
                                                        .expected = as_background_work},
                                         RunnerPriority{.name = "BackgroundOfARunnerAt5",
                                                        .runner_nicer = 5,
                                                        .flags = {"--background"},
                                                        .expected = as_background_work},
                                         RunnerPriority{.name = "BackgroundOfARunnerAt12",
                                                        .runner_nicer = 12,
                                                        .flags = {"--background"},
                                                        .expected = as_background_work}),
                         case_name<RunnerPriority>);

// ---- The reproducible cases -------------------------------------------------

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

// The work folders that the processes carrying `mark` are given, as the
// reproducible cases' scripts take theirs (WORK=<folder> on their command
// line), watched for while they run.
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
    // Waits up to a minute for one of them to hold the sources' copy, in a
    // folder of the second build's own there: the case is at work in it.
    bool wait_for_work() const
    {
        for (int tries = 0; tries < 6000; ++tries) {
            for (const fs::path& folder : seen())
                if (holds_sources(folder))
                    return true;
            std::this_thread::sleep_for(milliseconds(10));
        }
        return false;
    }

private:
    static bool holds_sources(const fs::path& folder)
    {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error))
            if (fs::exists(entry.path() / "source/CMakeLists.txt", error))
                return true;
        return false;
    }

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
        for (std::string argument : arguments) {
            if (argument.rfind("-D", 0) == 0)
                argument.erase(0, 2);
            // A placeholder for a folder yet to be made is none.
            if (argument.rfind("WORK=", 0) == 0 && argument.find('<') == std::string::npos) {
                const std::lock_guard<std::mutex> lock(mutex_);
                seen_.insert(argument.substr(5));
            }
        }
    }

    const std::string mark_;
    mutable std::mutex mutex_;
    std::set<fs::path> seen_;
    std::atomic<bool> done_{false};
    std::thread thread_; // last: it starts once the rest is made
};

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

// The second run starts while the first is at work: each passes, in a folder
// that goes at its end.
TEST_F(ReproducibleRun, TwoAtOnceBothPass)
{
    const CTestRun first_run;
    const CTestRun second_run;
    const WorkFolders first_work(first_run.mark());
    const WorkFolders second_work(second_run.mark());
    auto first = std::async(std::launch::async,
                            [&first_run] { return harness::run(first_run.of(reproducible_case)); });
    const bool at_work = first_work.wait_for_work();
    const harness::Outcome second = harness::run(second_run.of(reproducible_case));
    const harness::Outcome first_outcome = first.get();
    ASSERT_TRUE(at_work) << "the first run was never seen at work: " << first_outcome.raw();
    EXPECT_EQ(first_outcome.exit_status, 0) << "the first run:\n" << first_outcome.raw();
    EXPECT_EQ(second.exit_status, 0) << "the second run:\n" << second.raw();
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
    // The case was stopped before it passed, and its folders, however it
    // was seen at work, have gone.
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
};

// CTest's own timeout, two seconds in; on a machine so busy that the case
// had not begun by then, again with twice the time, up to 16 s.
TEST_F(ReproducibleStopped, AtItsTimeoutLeavesNothingBehind)
{
    for (int timeout = 2; timeout <= 16; timeout *= 2) {
        const CTestRun ctest("set_tests_properties(reproducible.greeting_release PROPERTIES "
                             "TIMEOUT "
                             + std::to_string(timeout) + ")\n");
        const WorkFolders work(ctest.mark());
        const harness::Outcome outcome = harness::run(ctest.of(reproducible_case));
        if (folders_of(work, outcome).empty() && timeout < 16) {
            std::cout << "Not at work within its timeout of " << timeout << " s\n";
            continue;
        }
        EXPECT_THAT(outcome.raw(), HasSubstr("Timeout"));
        expect_nothing_left(ctest, work, outcome);
        return;
    }
}

// ^C typed on the terminal CTest runs on, once the case's second build is
// under way, however long it took to begin: its output is followed as it
// comes.
TEST_F(ReproducibleStopped, InterruptedLeavesNothingBehind)
{
    const CTestRun ctest("");
    const WorkFolders work(ctest.mark());
    harness::Run run = ctest.of(reproducible_case);
    run.command.insert(run.command.begin() + 1, "--verbose");
    run.output = Output::terminal;
    run.input = Input::terminal;
    run.keys = {Keys{"\x03", "its sources copied", milliseconds(500)}};
    expect_nothing_left(ctest, work, harness::run(run));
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
