/*
 * Owns and opens file descriptors, and turns failed system calls into exceptions carrying errno.
 * What is opened or piped here is close-on-exec, so a started program does not inherit it by
 * accident.
 */
#include <harness/descriptors.hpp>

#include <array>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace harness {

void fail(const std::string& what)
{
    // errno is read here, so call this before anything else can change it.
    throw std::system_error(errno, std::generic_category(), what);
}

// A test runner may start us with standard input closed.
void prepare_process()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Going upwards matters: with 0 and 1 closed, 0 must be filled before open() can return 1.
        for (int fd = 0; fd <= 2; ++fd)
            if (::fcntl(fd, F_GETFD) == -1)
                if (::open("/dev/null", O_RDWR) != fd) // lands on the lowest free: fd
                    fail("/dev/null");
        static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
    });
}

void Fd::reset(int fd)
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

Fd open_checked(const char* path, int flags)
{
    const int fd = ::open(path, flags | O_CLOEXEC);
    if (fd < 0)
        fail(path);
    return Fd(fd);
}

std::pair<Fd, Fd> make_pipe()
{
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0)
        fail("pipe2");
    return {Fd(ends[0]), Fd(ends[1])};
}

} // namespace harness
