/*
 * Takes the keeper's lock with flock and uses the file's text to find what an earlier keeper left
 * running. The text is device, inode and mark, such as "2049 77 NAME=value"; an empty file names
 * no one. Once hold() has succeeded, stop_what_a_killed_keeper_left() reads it, and must do so
 * before write_mark() replaces the old mark.
 */
#include "lock.hpp"

#include "server_folders.hpp"

#include <harness/marks.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace keeper {
namespace {

// A mark as the keeper writes it in the lock: NAME=value, the value 32
// lowercase hexadecimal digits.
bool is_keeper_mark(std::string_view mark)
{
    const std::string name = std::string(harness::mark_variable) + "=";
    return mark.substr(0, name.size()) == name
           && is_of(mark.substr(std::min(name.size(), mark.size())), 32, "0123456789abcdef");
}

std::string lock_identity(int lock)
{
    struct stat seen {};
    if (::fstat(lock, &seen) != 0)
        return "";
    return std::to_string(seen.st_dev) + " " + std::to_string(seen.st_ino) + " ";
}

// The mark that a keeper that was killed left in the lock; empty if none.
std::string killed_keepers_mark(int lock)
{
    std::array<char, 256> buffer{};
    const ssize_t n = ::pread(lock, buffer.data(), buffer.size(), 0);
    // A failed read (-1) counts as an empty lock, so it yields no mark.
    const std::string written(buffer.data(), static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    const std::string identity = lock_identity(lock);
    // The min keeps substr from throwing when the lock is empty or shorter than the identity.
    std::string mark = written.substr(std::min(identity.size(), written.size()));
    // An empty identity, from a failed fstat, would match any text as a prefix, so it is refused
    // first.
    if (identity.empty() || written.compare(0, identity.size(), identity) != 0
        || !is_keeper_mark(mark))
        return "";
    return mark;
}

} // namespace

std::string enter_lock_folder(const std::string& lock)
{
    const auto slash = lock.find_last_of('/');
    // The slash is kept, so that "/lock" changes to "/" and not to an empty path; a name without a
    // slash stays in the current folder.
    if (slash != std::string::npos && ::chdir(lock.substr(0, slash + 1).c_str()) != 0) {
        std::perror("greeting-wine-server-keeper: chdir");
        std::exit(1);
    }
    return slash == std::string::npos ? lock : lock.substr(slash + 1);
}

harness::Fd open_lock(const std::string& lock, const std::string& named, int flags)
{
    harness::Fd fd(::open(lock.c_str(), O_RDWR | O_CLOEXEC | flags, 0644));
    // Kept across say(), which may change errno, because the caller reads errno to learn why the
    // descriptor is closed.
    const int error = errno;
    if (!fd.open() && !(error == ENOENT && (flags & O_CREAT) == 0))
        say("cannot open the lock " + named + ": " + std::strerror(error));
    errno = error;
    return fd;
}

bool hold(int lock, milliseconds timeout, int runner)
{
    const auto until = Clock::now() + timeout;
    // Tries before it looks at the clock, so a timeout of 0 still makes one attempt.
    while (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        // The poll is also the pause between attempts: poll ignores a descriptor of -1 and just
        // sleeps one step, while a runner's pidfd turns readable when it ends.
        pollfd ended{runner, POLLIN, 0};
        if (Clock::now() >= until || ::poll(&ended, 1, static_cast<int>(step.count())) == 1)
            return false;
    }
    return true;
}

void write_mark(int lock, const std::string& mark)
{
    const std::string written = mark.empty() ? "" : lock_identity(lock) + mark;
    // Emptied first, so that a shorter text leaves no tail of the old one; for an empty mark the
    // write of 0 bytes then counts as done.
    if (::ftruncate(lock, 0) != 0
        || ::pwrite(lock, written.data(), written.size(), 0)
               != static_cast<ssize_t>(written.size()))
        say(std::string("cannot write the lock: ") + std::strerror(errno));
}

bool stop_what_a_killed_keeper_left(int lock)
{
    const std::string mark = killed_keepers_mark(lock);
    if (mark.empty())
        return false;
    if (const std::size_t left = harness::marked(mark).size(); left > 0) {
        say("stopping " + std::to_string(left) + " processes that a keeper that was killed left");
        harness::stop_marked(mark);
    }
    // Its folder, unless a server on the prefix runs (one started by hand
    // since, say), whose folder it may be by now.
    const char* prefix = wine_prefix();
    if (prefix == nullptr || harness::marked(std::string("WINEPREFIX=") + prefix).empty())
        forget_server_folder();
    // True even if no marked process was still running: the mark found in the lock decides.
    return true;
}

} // namespace keeper
