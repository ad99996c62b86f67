// A display number is in use in whichever form a display server holds it,
// each form shown here in a folder standing for /tmp, and on a port.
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
    // The first number free on the machine and in the stand-in folder, and
    // the three after it: free now, as the case takes them.
    void SetUp() override
    {
        fs::create_directories(tmp_ / ".X11-unix");
        const auto first = display_numbers::first_unused(100, tmp_);
        ASSERT_TRUE(first);
        first_ = *first;
        for (int number = first_; number < first_ + 4; ++number)
            ASSERT_FALSE(display_numbers::in_use(number, tmp_)) << number;
    }

    const Scratch scratch_{"greeting-displays"};
    const fs::path tmp_ = scratch_.path();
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
    for (int number = first_; number < first_ + 3; ++number)
        EXPECT_TRUE(display_numbers::in_use(number, tmp_)) << number;
    EXPECT_EQ(display_numbers::first_unused(first_, tmp_), first_ + 3);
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
    EXPECT_TRUE(display_numbers::in_use(first_, tmp_));
    EXPECT_EQ(display_numbers::first_unused(first_, tmp_), first_ + 1);
}

} // namespace
