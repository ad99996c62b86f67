#include <harness/folders.hpp>

#include <harness/random.hpp>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace harness {
namespace {

constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// The mount an open file is on (a bind mount of the same filesystem is
// another); without the kernel's word, its filesystem.
std::uint64_t mount_of(int fd)
{
    struct statx seen {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &seen) != 0)
        return 0;
    if ((seen.stx_mask & STATX_MNT_ID) != 0)
        return seen.stx_mnt_id;
    return (std::uint64_t{seen.stx_dev_major} << 32U) | seen.stx_dev_minor;
}

// An entry of an open directory, opened as a directory only if it is one on
// the same mount, reached without a link: the kernel checks it as it
// resolves the name, so nothing can change between a look and the open.
Fd open_below(int directory, const std::string& name)
{
    open_how how{};
    how.flags = directory_flags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_XDEV | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    Fd below(static_cast<int>(::syscall(SYS_openat2, directory, name.c_str(), &how, sizeof how)));
    if (below.open() || (errno != ENOSYS && errno != EPERM))
        return below;
    // Without openat2 (a kernel before 5.6, or a sandbox that forbids it):
    // opened without following a link, and then its mount compared.
    below = Fd(::openat(directory, name.c_str(), directory_flags));
    if (below.open() && mount_of(below.get()) != mount_of(directory)) {
        below.reset();
        errno = EXDEV;
    }
    return below;
}

// Empties an open directory, depth first; what it leaves goes into `left`,
// named by `path`, the directory's.
void empty(int directory, const std::string& path, Left& left)
{
    for (const std::string& name : names_in(directory)) {
        std::string at = path;
        at += '/';
        at += name;
        const Fd below = open_below(directory, name);
        if (below.open()) {
            empty(below.get(), at, left);
            if (::unlinkat(directory, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT)
                continue;
        } else if (errno == ENOTDIR || errno == ELOOP) { // a file, or a link
            if (::unlinkat(directory, name.c_str(), 0) == 0 || errno == ENOENT)
                continue;
        } else if (errno == ENOENT) {
            continue;
        } else if (errno == EXDEV) {
            left.push_back(at + ": another mount, left as it is");
            continue;
        }
        const int error = errno; // before the message's allocations
        if (error != ENOTEMPTY)  // a folder that holds what was left
            left.push_back(at + ": " + std::strerror(error));
    }
}

// Is the entry `name` of `parent` the directory that `held` is open on?
// While it is held open, its inode is no other's.
bool names(int parent, const std::string& name, int held)
{
    struct stat named {};
    struct stat seen {};
    return ::fstatat(parent, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0
           && ::fstat(held, &seen) == 0 && S_ISDIR(named.st_mode) && named.st_dev == seen.st_dev
           && named.st_ino == seen.st_ino;
}

Left remove_held(int parent, const std::string& name, int folder, const std::string& path)
{
    Left left;
    if (!names(parent, name, folder))
        return left; // moved away, or gone: not ours to look for
    empty(folder, path, left);
    // Checked once more just before it goes, in case it was moved meanwhile.
    if (names(parent, name, folder) && ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0
        && left.empty()) {
        const int error = errno;
        left.push_back(path + ": " + std::strerror(error));
    }
    return left;
}

std::string random_name(const std::string& prefix)
{
    return prefix + random_characters(6, letters_and_digits);
}

std::pair<std::string, std::string> split(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

} // namespace

MadeFolder::MadeFolder(const std::string& in, const std::string& prefix)
    : MadeFolder(in, prefix, true)
{
}

MadeFolder MadeFolder::named(const std::string& in, const std::string& name)
{
    return {in, name, false};
}

MadeFolder::MadeFolder(const std::string& in, const std::string& name, bool random)
    : parent_(::open(in.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
    if (!parent_.open())
        fail(in);
    for (int tries = 0; tries < 100 && !folder_.open(); ++tries) {
        name_ = random ? random_name(name) : name;
        if (::mkdirat(parent_.get(), name_.c_str(), 0700) == 0)
            folder_ = Fd(::openat(parent_.get(), name_.c_str(), directory_flags));
        else if (errno != EEXIST || !random)
            break;
    }
    if (!folder_.open())
        fail(in + "/" + name + (random ? "XXXXXX" : ""));
    path_ = in + "/" + name_;
}

MadeFolder::MadeFolder(std::string path, Fd parent, Fd folder)
    : path_(std::move(path)), name_(split(path_).second), parent_(std::move(parent)),
      folder_(std::move(folder))
{
}

Left MadeFolder::remove() const
{
    return remove_held(parent_.get(), name_, folder_.get(), path_);
}

std::optional<FolderId> identify_folder(const std::string& path)
{
    struct stat seen {};
    if (::lstat(path.c_str(), &seen) != 0 || !S_ISDIR(seen.st_mode))
        return std::nullopt;
    return FolderId{seen.st_dev, seen.st_ino, seen.st_uid};
}

std::optional<MadeFolder> hold_folder(const std::string& path, const FolderId& id)
{
    const auto [parent_path, name] = split(path);
    if (name.empty() || name == "." || name == "..")
        return std::nullopt;
    Fd parent(::open(parent_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Fd folder(parent.open() ? ::openat(parent.get(), name.c_str(), directory_flags) : -1);
    if (!folder.open())
        return std::nullopt; // errno says why: ENOENT, it is not there
    struct stat seen {};
    if (::fstat(folder.get(), &seen) != 0 || !S_ISDIR(seen.st_mode) || seen.st_dev != id.device
        || seen.st_ino != id.inode || seen.st_uid != id.owner) {
        errno = EEXIST; // another in its place
        return std::nullopt;
    }
    return MadeFolder(path, std::move(parent), std::move(folder));
}

bool remove_folder(const std::string& path, const FolderId& id)
{
    const std::optional<MadeFolder> held = hold_folder(path, id);
    if (!held)
        return errno == ENOENT;
    return held->remove().empty();
}

} // namespace harness
