// The console window's display server takes a number of its own, however
// many start at once, and writes nothing outside the folder
// its case gives it: the keymap it compiles as it starts, which Xvfb would
// write in /var/lib/xkb (as root) or in /tmp, is made in that folder, and
// no file of that name is made in either of the machine's folders. Each
// folder is watched by inotify, which sees a file made in it from any
// mount namespace, whoever makes it.
#include "costs.hpp"
#include "display_server.hpp"
#include "private_view.hpp"
#include "test_environment.hpp"

#include <harness/descriptors.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <latch>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using harness::milliseconds;
using namespace support;

// The names of the files made in each of a few folders, from its making on.
class FilesMade {
public:
    FilesMade() : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
    {
        EXPECT_TRUE(fd_.open()) << "inotify: " << std::strerror(errno);
    }

    // `folder` watched, where it is there.
    void watch(const fs::path& folder)
    {
        const int watch = ::inotify_add_watch(fd_.get(), folder.c_str(), IN_CREATE | IN_MOVED_TO);
        if (watch >= 0)
            folders_[watch] = folder;
        else
            EXPECT_EQ(errno, ENOENT) << folder << ": " << std::strerror(errno);
    }

    // Every file made in a watched folder so far, as its path there.
    const std::set<fs::path>& made()
    {
        alignas(inotify_event) std::array<char, std::size_t{64} << 10> buffer{};
        ssize_t n = 0;
        while ((n = ::read(fd_.get(), buffer.data(), buffer.size())) > 0)
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
                if ((event->mask & IN_Q_OVERFLOW) != 0)
                    ADD_FAILURE() << "inotify's queue overflowed: files made were missed";
                else if (event->len > 0)
                    made_.insert(folders_[event->wd] / event->name);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        return made_;
    }

private:
    harness::Fd fd_;
    std::map<int, fs::path> folders_;
    std::set<fs::path> made_;
};

GREETING_COST("DisplayServer.*", seconds);
TEST(DisplayServer, KeepsItsKeymapInItsCasesFolder)
{
    SKIP_WITHOUT(tools::xvfb, tools::bwrap);
    if (const std::string why = private_view::reason_not_run(); !why.empty())
        GTEST_SKIP() << why;
    const Scratch scratch("greeting-display-server");
    FilesMade files;
    for (const fs::path& folder : {scratch.path(), fs::path("/tmp"), fs::path("/var/lib/xkb")})
        files.watch(folder);

    const DisplayServer server(scratch.path());
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    const std::string keymap = "server-" + server.display().substr(1) + ".xkm";
    const auto until = harness::Clock::now() + milliseconds(10'000);
    while (!files.made().contains(scratch.path() / keymap) && harness::Clock::now() < until)
        std::this_thread::sleep_for(milliseconds(20));
    EXPECT_TRUE(files.made().contains(scratch.path() / keymap))
        << "no keymap was made in the case's folder within 10 s";
    for (const fs::path& outside : {fs::path("/tmp"), fs::path("/var/lib/xkb")})
        EXPECT_FALSE(files.made().contains(outside / keymap)) << "made: " << outside / keymap;
}

} // namespace

namespace {

// As many servers at once as two suites' window cases start side by side:
// each takes a number of its own, though all look for one at the same time
// and all but one lose each number they find first.
TEST(DisplayServer, ManyStartedAtOnceEachTakeANumberOfTheirOwn)
{
    SKIP_WITHOUT(tools::xvfb, tools::bwrap);
    if (const std::string why = private_view::reason_not_run(); !why.empty())
        GTEST_SKIP() << why;
    constexpr std::size_t at_once = 12;
    std::deque<Scratch> folders; // a Scratch stays where it is made
    for (std::size_t i = 0; i < at_once; ++i)
        folders.emplace_back("greeting-display-server");
    std::vector<std::optional<DisplayServer>> servers(at_once);
    // A server's view ends with the thread that started it (bubblewrap's
    // parent-death signal is that thread's), so each thread lives on until
    // every number has been looked at.
    std::latch started(at_once);
    std::latch looked_at(1);
    std::vector<std::jthread> starting;
    for (std::size_t i = 0; i < at_once; ++i)
        starting.emplace_back([&, i] {
            servers[i].emplace(folders[i].path());
            started.count_down();
            looked_at.wait();
        });
    started.wait();
    std::set<std::string> taken;
    for (const auto& server : servers) {
        EXPECT_FALSE(server->display().empty()) << "Xvfb did not start";
        const bool first = server->display().empty() || taken.insert(server->display()).second;
        EXPECT_TRUE(first) << server->display() << " was taken twice";
    }
    looked_at.count_down(); // no assertion above ends the case before it
}

} // namespace
