// Descriptors: the lowest storey of the harness, on which every other
// stands.
//
// Offers descriptors that close themselves, pipes, and reading, writing and
// listing through a descriptor, each with the retries a signal calls for.
// Promises that every descriptor it opens is close-on-exec, so that a
// program started from another thread (the benchmark runs several at once)
// never inherits one that is not its own. Asks nothing of its caller; the
// functions that can fail throw std::system_error, saying what failed.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace harness {

// Throws std::system_error for errno, saying what failed.
[[noreturn]] void fail(const std::string& what);

// A descriptor that closes itself.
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

// Writes all of `text`, or as much as the reader takes before it goes;
// whether it took all.
bool write_all(int fd, std::string_view text);

// Reads from `fd` until its end; what came.
std::string read_to_end(int fd);

// Reads from `fd` until its end, waiting `time` at the most for that; what
// came, or none when the end did not come in time.
std::optional<std::string> read_to_end_within(int fd, std::chrono::milliseconds time);

// The file `name` below the open directory `directory`, whole; empty when
// it cannot be read.
std::string read_below(int directory, const std::string& name);

// The names in an open directory, "." and ".." left out; none if it cannot
// be read.
std::vector<std::string> names_in(int directory);

// Closes every descriptor of this process but 0 to 2 and `kept`; whether it
// could. Without close_range (a kernel before 5.9, or a container that
// forbids it), each one /proc lists.
bool close_all_but(std::vector<int> kept);

} // namespace harness
