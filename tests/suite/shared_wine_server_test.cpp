// The Wine cases' shared server, as its keeper keeps it: its desktop is
// the server's own, and it works in a folder of the build folder's own.
#include "costs.hpp"
#include "test_environment.hpp"

#include <harness/marks.hpp>
#include <harness/run.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using harness::Input;
using harness::milliseconds;
using harness::Output;
using namespace support;
namespace fs = std::filesystem;

const std::string windows_exe = tools::windows_exe.path;

// The processes on the shared prefix that are Wine's desktop, by pid.
std::set<int> desktops()
{
    std::set<int> found;
    for (const harness::ProcEntry& process :
         harness::marked(std::string("WINEPREFIX=") + shared_wine_prefix())) {
        const std::vector<std::string> line = process.command_line();
        const auto has = [&line](const char* word) {
            return std::any_of(line.begin(), line.end(), [word](const std::string& argument) {
                return argument.find(word) != std::string::npos;
            });
        };
        if (has("explorer.exe") && has("/desktop"))
            found.insert(process.pid());
    }
    return found;
}

class SharedWineServer : public testing::Test {
protected:
    void SetUp() override { SKIP_WITHOUT(tools::windows_exe, tools::wine); }
};

GREETING_COST("SharedWineServer.*", wine, shared_wine);
// Wine starts its desktop for the first program that needs it (a console
// on a terminal does, once a key is typed), and that program's case would
// stop it when it ends while other cases still use it; and Wine closes it
// a moment after the last program on it has gone. The shared server's
// desktop is the server's: up before any case runs, the one that a program
// needing it finds, and up after that program has gone.
TEST_F(SharedWineServer, OwnsTheDesktop)
{
    const std::set<int> before = desktops();
    ASSERT_FALSE(before.empty()) << "no desktop on the shared server before the cases";
    harness::Run run = under_wine_run(windows_exe);
    // The shell's start needs the desktop.
    run.command = {tools::wine.path, "start", "/wait", "cmd", "/c", "exit"};
    run.output = Output::pipe;
    run.input = Input::dev_null;
    const auto outcome = made_again_if_wine_did_not_start([&run] { return harness::run(run); });
    EXPECT_EQ(outcome.exit_status, 0) << outcome.errors;
    EXPECT_EQ(desktops(), before) << "another desktop was started";
    std::this_thread::sleep_for(milliseconds(3000));
    EXPECT_EQ(desktops(), before) << "the desktop did not stay";
}

// The folders that the shared prefix's servers work in (and keep their
// sockets in).
std::vector<fs::path> server_folders()
{
    std::vector<fs::path> folders;
    for (const harness::ProcEntry& process :
         harness::marked(std::string("WINEPREFIX=") + shared_wine_prefix()))
        if (process.name().rfind("wineserver", 0) == 0)
            folders.emplace_back(process.working_folder());
    return folders;
}

// `text`, each character that a regular expression gives a meaning taken as itself.
std::string as_regex(const std::string& text)
{
    std::string escaped;
    for (const char c : text) {
        if (std::string_view(".[]{}()\\*+?^$|").find(c) != std::string_view::npos)
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// Debian's Wine names a server's folder after its prefix's device and
// inode, in its folder of the user's runtime folder where there is one;
// elsewhere in a folder of the temporary folder that the prefix names,
// which a copy of the build folder would name too. There the shared
// server is given a temporary folder of the build folder's own.
TEST_F(SharedWineServer, WorksInAFolderOfTheBuildFoldersOwn)
{
    struct stat prefix {};
    ASSERT_EQ(::stat(shared_wine_prefix().c_str(), &prefix), 0);
    std::ostringstream named;
    named << "server-" << std::hex << prefix.st_dev << "-" << prefix.st_ino;
    const fs::path runtime = "/run/user/" + std::to_string(::getuid()) + "/wine";
    const std::vector<fs::path> folders = server_folders();
    ASSERT_FALSE(folders.empty()) << "no server on the shared prefix";
    for (const fs::path& folder : folders) {
        const fs::path above = folder.parent_path();
        EXPECT_EQ(folder.filename(), named.str()) << folder;
        EXPECT_THAT(above.string(),
                    testing::AnyOf(runtime.string(), testing::MatchesRegex(as_regex(paths::wine_tmp)
                                                                           + "/wine-[^/]*")))
            << folder;
    }
}

} // namespace
