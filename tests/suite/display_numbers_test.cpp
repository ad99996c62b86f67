// A display number is in use in whichever form a display server holds it,
// each form shown here in folders standing for /tmp and /var/lib/xkb, and
// on a port.
#include "costs.hpp"
#include "display_numbers.hpp"
#include "test_environment.hpp"

#include <harness/descriptors.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

namespace {

namespace fs = std::filesystem;
using namespace support;

// A socket listening at `path` in the file system, or as an abstract socket
// where `path` starts with '@'.
harness::Fd listening_unix_socket(const std::string& path)
{
    harness::Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (path.front() == '@')
        address.sun_path[0] = '\0';
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    EXPECT_EQ(::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), length), 0)
        << path << ": " << std::strerror(errno);
    EXPECT_EQ(::listen(socket.get(), 1), 0);
    return socket;
}

class DisplayNumbers : public testing::Test {
protected:
    // The first number free on the machine and in the stand-in folders, and
    // the five after it: free now, as the case takes them.
    void SetUp() override
    {
        fs::create_directories(folders_.tmp / ".X11-unix");
        fs::create_directories(folders_.xkb);
        const auto first = display_numbers::first_unused(100, folders_);
        ASSERT_TRUE(first);
        first_ = *first;
        for (int number = first_; number < first_ + 6; ++number)
            ASSERT_FALSE(display_numbers::in_use(number, folders_)) << number;
    }

    // A server's keymap for display `number` in `folder`, as another user's
    // is: one that this user may not even read.
    static void keymap(const fs::path& folder, int number)
    {
        const fs::path file = folder / ("server-" + std::to_string(number) + ".xkm");
        std::ofstream(file) << "xkm\n";
        fs::permissions(file, fs::perms::none);
    }

    const Scratch scratch_{"greeting-displays"};
    const display_numbers::Folders folders_{scratch_.path() / "tmp", scratch_.path() / "xkb"};
    const fs::path& tmp_ = folders_.tmp;
    int first_ = 0;
};

GREETING_COST("DisplayNumbers.*", quick);
TEST_F(DisplayNumbers, EachFormOfANumberTakesIt)
{
    const std::string file_socket = (tmp_ / ".X11-unix" / ("X" + std::to_string(first_))).string();
    const harness::Fd by_file = listening_unix_socket(file_socket);
    std::ofstream(tmp_ / (".X" + std::to_string(first_ + 1) + "-lock")) << "12345\n";
    const harness::Fd abstract = listening_unix_socket(
        "@" + (tmp_ / ".X11-unix" / ("X" + std::to_string(first_ + 2))).string());
    keymap(folders_.tmp, first_ + 3);
    keymap(folders_.xkb, first_ + 4);
    for (int number = first_; number < first_ + 5; ++number)
        EXPECT_TRUE(display_numbers::in_use(number, folders_)) << number;
    EXPECT_EQ(display_numbers::first_unused(first_, folders_), first_ + 5);
}

TEST_F(DisplayNumbers, ATcpListenerTakesItsNumber)
{
    // A port of the display range that is free, as ssh's forwarded displays
    // take them: on the loopback address, with no file at all.
    harness::Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(6000 + first_));
    ASSERT_EQ(::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
        << std::strerror(errno);
    ASSERT_EQ(::listen(socket.get(), 1), 0);
    EXPECT_TRUE(display_numbers::in_use(first_, folders_));
    EXPECT_EQ(display_numbers::first_unused(first_, folders_), first_ + 1);
}

} // namespace
