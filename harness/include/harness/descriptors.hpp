// File descriptors that close themselves, and the pipes that stand between
// the harness and the programs it starts.
#pragma once

#include <string>
#include <utility>

namespace harness {

// Throws std::system_error for errno, saying what failed.
[[noreturn]] void fail(const std::string& what);

// Makes this process ready to run programs, once: descriptors 0 to 2 taken
// (on /dev/null where they were closed), so that no pipe of a run lands on
// them, and SIGPIPE ignored, so that writing to a program that has ended
// comes back as an error instead of ending us.
void prepare_process();

// A descriptor that closes itself. Every one is opened close-on-exec, so
// that a program started from another thread (the benchmark runs several at
// once) never inherits a descriptor that is not its own.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    void reset(int fd = -1);
    // Hands the descriptor over, to be closed by whoever takes it.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

Fd open_checked(const char* path, int flags);

// The read end, then the write end.
std::pair<Fd, Fd> make_pipe();

} // namespace harness
