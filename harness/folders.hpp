// Removing a folder that is provably the one the tests made: the same
// directory (device and inode) as when it was made, reached without
// following a symbolic link, and emptied without following one out or
// crossing into another filesystem. The tests run as root on other people's
// machines; a clean-up that could be pointed elsewhere is worse than none.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace harness {

// Which directory a folder is: what a name cannot tell.
struct FolderId {
    dev_t device = 0;
    ino_t inode = 0;
    uid_t owner = 0;
};

// The directory that `path` names itself, not through a symbolic link;
// nothing when it is anything else or is not there.
std::optional<FolderId> identify_folder(const std::string& path);

// The names in an open directory, "." and ".." left out; none if it cannot
// be read.
std::vector<std::string> names_in(int directory);

// Removes the directory `path` with everything in it, if it is still the
// folder `id`. What lies on another filesystem below it (a mount) is left,
// and a symbolic link is removed, never followed. Returns whether the
// folder is gone.
bool remove_folder(const std::string& path, const FolderId& id);

} // namespace harness
