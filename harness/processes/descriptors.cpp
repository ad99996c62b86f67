/*
 * Wraps the system calls on descriptors that the rest of the harness builds on: opening with
 * close-on-exec, reading and writing whole texts across interruptions and short transfers, listing
 * a directory, and closing what a daemon inherited. Opening and pipe creation throw through fail,
 * which reads errno; the other helpers report failure in their result.
 */
#include <harness/descriptors.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace harness {

void fail(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

void Fd::reset(int fd)
{
    // In a move onto itself, the exchange has already set fd_ to -1, so nothing is closed here and
    // the number is put back.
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

bool write_all(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false; // the reader has gone; what it did not get it did not read
        // A write may take only part: of 10 bytes with 4 written, the last 6 go round again.
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string read_to_end(int fd)
{
    std::string contents;
    std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        // An error ends the reading just as the end of the file does, so the caller gets what came
        // before it and cannot tell the two apart.
        if (n <= 0)
            return contents;
        contents.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

std::optional<std::string> read_to_end_within(int fd, std::chrono::milliseconds time)
{
    const auto until = std::chrono::steady_clock::now() + time;
    std::string contents;
    std::array<char, 4096> buffer{};
    for (;;) {
        // Rounded up, so that 0.4 ms left polls for 1 ms instead of counting as time run out. The
        // limit covers the whole reading, not each wait.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd readable{fd, POLLIN, 0};
        const int ready =
            left.count() > 0 ? ::poll(&readable, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        // Whatever was read before the time ran out is dropped: the caller gets either everything
        // up to the end or nothing.
        if (ready <= 0)
            return std::nullopt;
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return contents;
        contents.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

std::string read_below(int directory, const std::string& name)
{
    const Fd file(::openat(directory, name.c_str(), O_RDONLY | O_CLOEXEC));
    // A file that cannot be opened gives the same empty string as an empty one.
    return file.open() ? read_to_end(file.get()) : std::string();
}

std::vector<std::string> names_in(int directory)
{
    std::vector<std::string> names;
    // Its own open of the folder, which closedir closes: a duplicate would
    // share the position of `directory`.
    const int listing = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listed = listing < 0 ? nullptr : ::fdopendir(listing);
    if (listed == nullptr) {
        // When fdopendir fails it has not taken the descriptor over, so it is closed here.
        if (listing >= 0)
            ::close(listing);
        return names;
    }
    while (const dirent* entry = ::readdir(listed)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(listed);
    return names;
}

bool close_all_but(std::vector<int> kept)
{
    kept.erase(std::remove_if(kept.begin(), kept.end(), [](int fd) { return fd <= STDERR_FILENO; }),
               kept.end());
    // Standard error serves as the lower bound, so the first gap starts at 3. With 5 and 9 kept,
    // the list is 2, 5, 9 and the gaps are 3 to 4, 6 to 8, and 10 upwards.
    kept.push_back(STDERR_FILENO);
    std::sort(kept.begin(), kept.end());
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    bool closed = true;
    // Each gap between two kept descriptors, and all above the last.
    for (std::size_t i = 0; i < kept.size() && closed; ++i) {
        const auto first = static_cast<unsigned>(kept[i] + 1);
        const unsigned last = i + 1 < kept.size() ? static_cast<unsigned>(kept[i + 1] - 1) : ~0U;
        // Neighbours such as 5 and 6 give first 6 and last 5, an empty gap that close_range would
        // refuse as invalid.
        if (first <= last)
            closed = ::close_range(first, last, 0) == 0;
    }
    if (closed)
        return true;
    // Where close_range fails, as on a kernel without it, the open descriptors are read from /proc
    // and closed one by one.
    const Fd listing(::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing.open())
        return false;
    for (const std::string& name : names_in(listing.get())) {
        const int fd = std::stoi(name);
        if (fd > STDERR_FILENO && fd != listing.get()
            && !std::binary_search(kept.begin(), kept.end(), fd))
            ::close(fd);
    }
    return true;
}

} // namespace harness
