// Folders that the tests make and remove.
//
// Offers MadeFolder, a folder made here and held open from then on, and
// the removal of a folder some other program made, known by its identity.
// The tests run as root on other people's machines: a clean-up that could
// be pointed elsewhere is worse than none. So it promises that a folder is
// removed only through the descriptor that was opened on it the moment it
// was made (or identified), and held ever since: while it is held, no other
// directory can take its place under the same name and inode. Its emptying
// crosses no mount, follows no link and leaves what it cannot remove as it
// is, and says so. Asks its caller for a parent folder that exists; a
// folder that cannot be made throws std::system_error.
#pragma once

#include <harness/descriptors.hpp>

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace harness {

// What a removal left, a line each: a path below the folder and why.
using Left = std::vector<std::string>;

// A folder this process made, held open from then on.
class MadeFolder {
public:
    // A new folder in `in` (which must exist), named `prefix` and six random
    // characters, readable by this user alone. Throws std::system_error
    // when it cannot be made.
    MadeFolder(const std::string& in, const std::string& prefix);
    // A new folder in `in` named `name` exactly, for a program that looks
    // for its folder there by name. Throws std::system_error when it cannot
    // be made (EEXIST: one is there).
    static MadeFolder named(const std::string& in, const std::string& name);
    // The folder given by its parts, as its maker handed them on.
    MadeFolder(std::string path, Fd parent, Fd folder);

    const std::string& path() const { return path_; }
    int parent() const { return parent_.get(); }
    int folder() const { return folder_.get(); }

    // Removes it with all it holds, if its name in its parent still is this
    // very folder: one moved away, or put back by another, is left alone.
    // What lies on another mount below it is left, and named.
    Left remove() const;

private:
    MadeFolder(const std::string& in, const std::string& name, bool random);

    std::string path_;
    std::string name_; // in the parent
    Fd parent_;
    Fd folder_;
};

// A folder that some other program made (Wine's server keeps its socket in
// one), known by what a name cannot tell.
struct FolderId {
    dev_t device = 0;
    ino_t inode = 0;
    uid_t owner = 0;
};

// The directory that `path` names itself, not through a symbolic link;
// nothing when it is anything else or is not there.
std::optional<FolderId> identify_folder(const std::string& path);

// The directory `path`, held as a made folder is (to be handed to the guard,
// say), if it is the folder `id` when it is opened; none when it is not
// (errno ENOENT: none is there).
std::optional<MadeFolder> hold_folder(const std::string& path, const FolderId& id);

// Removes the directory `path` with everything in it, emptied as a made
// folder is, if it is the folder `id` when it is opened. Returns whether
// the folder is gone.
bool remove_folder(const std::string& path, const FolderId& id);

} // namespace harness
