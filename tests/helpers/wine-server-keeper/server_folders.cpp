/*
 * Finds the folders of a prefix's Wine server and removes them, or hands them to the guard to
 * remove. Both ways go through server_folders(), which looks afresh at each call and gives at most
 * two folders: one in the temporary folder, one in the runtime folder. Each passes held_if_ours()
 * first, so another user's folder is left out.
 */
#include "server_folders.hpp"

#include "protocol.hpp"
#include "wine_server_folder.hpp"

#include <harness/folders.hpp>
#include <harness/guard.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace keeper {
namespace {

// A folder name that mkdtemp made of "wine-XXXXXX".
bool is_server_folder_name(std::string_view name)
{
    const std::string_view stem = "wine-";
    // "wine-a1B2c3" passes; "wine-../abc" does not, since "." and "/" are not allowed. The name is
    // read from a file and joined to a path, so this keeps it directly inside the temporary
    // folder.
    return name.substr(0, stem.size()) == stem
           && is_of(name.substr(std::min(stem.size(), name.size())), 6,
                    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
}

std::string temporary_folder()
{
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

// The directory `path`, held, if it is this user's and reached without a
// link.
std::optional<harness::MadeFolder> held_if_ours(const std::string& path)
{
    const auto id = harness::identify_folder(path);
    // The owner is checked on the same identity that is then passed to hold_folder().
    if (!id || id->owner != ::getuid())
        return std::nullopt;
    return harness::hold_folder(path, *id);
}

std::vector<harness::MadeFolder> server_folders(const std::string& prefix)
{
    std::vector<harness::MadeFolder> folders;
    std::ifstream named(prefix + "/wineserver");
    std::string name;
    // A missing or empty file gives no name, and the runtime folder is still looked at.
    if (std::getline(named, name) && is_server_folder_name(name))
        if (auto held = held_if_ours(temporary_folder() + "/" + name))
            folders.push_back(std::move(*held));
    if (const auto server = wine_server_folder::in_runtime_folder(prefix))
        if (auto held = held_if_ours(server->in + "/" + server->name))
            folders.push_back(std::move(*held));
    return folders;
}

} // namespace

const char* wine_prefix()
{
    const char* prefix = std::getenv("WINEPREFIX");
    return prefix != nullptr && *prefix != '\0' ? prefix : nullptr;
}

void forget_server_folder(const std::string& prefix)
{
    for (const harness::MadeFolder& folder : server_folders(prefix))
        static_cast<void>(folder.remove());
}

void forget_server_folder()
{
    if (const char* prefix = wine_prefix())
        forget_server_folder(prefix);
}

void have_the_guard_forget_server_folder()
{
    // Only folders that exist at this moment are handed over, so a call made before the server has
    // created its folder would miss it.
    if (const char* prefix = wine_prefix())
        for (const harness::MadeFolder& folder : server_folders(prefix))
            harness::guard_removes(folder);
}

std::string wine_folder_to_be_made()
{
    const char* prefix = wine_prefix();
    const auto server =
        prefix != nullptr ? wine_server_folder::in_runtime_folder(prefix) : std::nullopt;
    struct stat seen {};
    // errno means something only just after lstat has failed, hence the order. Failures other than
    // ENOENT give an empty result, and a dangling link counts as being there, since lstat does not
    // follow it.
    return server && ::lstat(server->in.c_str(), &seen) != 0 && errno == ENOENT ? server->in : "";
}

} // namespace keeper
