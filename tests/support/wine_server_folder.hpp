// Where Debian's Wine keeps a prefix's server when the user has a runtime
// folder (/run/user/<uid>): in its folder wine/ there, named after the
// prefix's device and inode. Without a runtime folder, it is a folder of
// the temporary folder that the prefix names.
#pragma once

#include <optional>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace wine_server_folder {

struct Folder {
    std::string in;
    std::string name;
};

// The folder of the server of `prefix` in the runtime folder, and its name;
// nothing where there is no runtime folder.
inline std::optional<Folder> in_runtime_folder(const std::string& prefix)
{
    const std::string runtime = "/run/user/" + std::to_string(::getuid());
    struct stat seen {};
    if (::stat(runtime.c_str(), &seen) != 0 || !S_ISDIR(seen.st_mode)
        || ::stat(prefix.c_str(), &seen) != 0)
        return std::nullopt;
    std::ostringstream name;
    name << "server-" << std::hex << seen.st_dev << "-" << seen.st_ino;
    return Folder{runtime + "/wine", name.str()};
}

} // namespace wine_server_folder
