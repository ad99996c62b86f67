// The build's sub-builds (the release, Windows and arm64 builds the tests
// run). A build with nothing changed remakes nothing; a change reaches the
// packages, which are replaced whole, so that a case reading them during a
// build finds its package, never none or half of one.
#include "costs.hpp"
#include "test_environment.hpp"

#include <harness/run.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

using harness::milliseconds;
using harness::Output;
using namespace support;
using support::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it here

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

GREETING_COST("SubBuild.*", build, background);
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

} // namespace
