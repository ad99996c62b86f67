/*
 * Lists, identifies and removes folders through open descriptors rather than whole paths.
 * remove_folder() opens the parent, then the folder below it, compares that with the recorded
 * identity, empties it and finally removes its name. Errors while emptying are passed over, since
 * whatever remains makes the last unlinkat() fail and the result false.
 */
#include "folders.hpp"

#include "descriptors.hpp"

#include <cerrno>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace harness {
namespace {

constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool same(const struct stat& seen, const FolderId& id)
{
    return S_ISDIR(seen.st_mode) && seen.st_dev == id.device && seen.st_ino == id.inode
           && seen.st_uid == id.owner;
}

// Empties an open directory of the filesystem `device`, depth first.
void empty(int directory, dev_t device)
{
    // The names are all read before the first removal, so deleting does not disturb the listing.
    for (const std::string& name : names_in(directory)) {
        struct stat seen {};
        if (::fstatat(directory, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISDIR(seen.st_mode)) {
            ::unlinkat(directory, name.c_str(), 0);
            continue;
        }
        if (seen.st_dev != device)
            continue; // a mount point: not ours to empty
        // Should a symbolic link have taken the name since the fstatat(), O_NOFOLLOW makes this
        // fail and nothing behind the link is touched.
        const Fd below(::openat(directory, name.c_str(), directory_flags));
        if (below.open())
            empty(below.get(), device);
        ::unlinkat(directory, name.c_str(), AT_REMOVEDIR);
    }
}

std::pair<std::string, std::string> split(const std::string& path)
{
    // "/tmp/a" gives "/tmp" and "a", "/a" gives "/" and "a", and "a" gives "." and "a". "/tmp/a/"
    // gives an empty name, which remove_folder() refuses.
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

} // namespace

std::vector<std::string> names_in(int directory)
{
    std::vector<std::string> names;
    // Its own open of the folder, which closedir closes: a duplicate would
    // share the position of `directory`.
    const int listing = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listed = listing < 0 ? nullptr : ::fdopendir(listing);
    if (listed == nullptr) {
        // fdopendir() takes over the descriptor only when it succeeds.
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

std::optional<FolderId> identify_folder(const std::string& path)
{
    struct stat seen {};
    if (::lstat(path.c_str(), &seen) != 0 || !S_ISDIR(seen.st_mode))
        return std::nullopt;
    return FolderId{seen.st_dev, seen.st_ino, seen.st_uid};
}

bool remove_folder(const std::string& path, const FolderId& id)
{
    const auto [parent_path, name] = split(path);
    if (name.empty() || name == "." || name == "..")
        return false;
    const Fd parent(::open(parent_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A missing parent, like a missing folder below, means there is nothing left to remove, which
    // counts as success; any other error does not.
    if (!parent.open())
        return errno == ENOENT;
    const Fd folder(::openat(parent.get(), name.c_str(), directory_flags));
    if (!folder.open())
        return errno == ENOENT;
    struct stat seen {};
    // Checked on the open descriptor, which goes on meaning this directory even if its name is
    // moved.
    if (::fstat(folder.get(), &seen) != 0 || !same(seen, id))
        return false;
    empty(folder.get(), id.device);
    // The name checked once more just before it goes, in case the folder was
    // moved away and another put in its place meanwhile.
    if (::fstatat(parent.get(), name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0 || !same(seen, id))
        return false;
    return ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) == 0;
}

} // namespace harness
