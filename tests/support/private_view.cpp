/*
 * Builds bubblewrap command lines, and learns whether bubblewrap can work here by trying /bin/true
 * under the same base options that the real commands get.
 */
#include "private_view.hpp"

#include "test_environment.hpp"

#include <system_error>

namespace support::private_view {

namespace {

namespace fs = std::filesystem;

// The machine's root as it is, devices included, under whatever is laid.
std::vector<std::string> bubblewrap()
{
    // Bubblewrap applies its mounts in the order given, so the root stands first and the folders
    // bound after it lie on top.
    return {tools::bwrap.path, "--dev-bind", "/", "/", "--die-with-parent"};
}

std::string asked_reason()
{
    if (std::string why = support::reason_not_run({tools::bwrap}); !why.empty())
        return why;
    std::vector<std::string> tried = bubblewrap();
    tried.insert(tried.end(), {"--", "/bin/true"});
    const std::string said = refusal_of(tried);
    return said.empty()
               ? ""
               : "not run here: no mount namespace of its own for a program (" + said + ")";
}

} // namespace

std::string reason_not_run()
{
    static const std::string reason = asked_reason();
    return reason;
}

std::vector<std::string> command(const std::vector<Laid>& laid,
                                 const std::vector<std::string>& command)
{
    std::vector<std::string> viewed = bubblewrap();
    for (const Laid& folder : laid) {
        std::error_code error;
        // With the error code, a folder that cannot be looked at counts as absent instead of
        // throwing.
        if (fs::is_directory(folder.over, error))
            viewed.insert(viewed.end(), {"--bind", folder.folder.string(), folder.over.string()});
    }
    // The base is five words and each folder laid adds three, so an equal size means none was.
    if (viewed.size() == bubblewrap().size())
        return command;
    // Ends bubblewrap's own options, so that nothing in the command is read as one.
    viewed.emplace_back("--");
    viewed.insert(viewed.end(), command.begin(), command.end());
    return viewed;
}

} // namespace support::private_view
