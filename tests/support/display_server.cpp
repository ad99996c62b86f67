#include "display_server.hpp"

#include "display_numbers.hpp"
#include "private_view.hpp"
#include "test_environment.hpp"

#include <vector>

namespace support {

// Without the lock, Xvfb would take any number whose abstract socket is
// free, though a server of the user's held it by its file socket, its lock
// or its port: so it is given a number held in none of these, and where
// another server takes that number's abstract socket first, the next. Where
// many start at once (the window cases of suites side by side), all find
// the same number and all but one lose it; a loser learns so at once, and
// each round has a winner, so as many tries as servers starting suffice.
constexpr int tries_at_most = 64;
DisplayServer::DisplayServer(const std::filesystem::path& folder)
{
    const std::vector<private_view::Laid> keymaps = {{folder, "/tmp"}, {folder, "/var/lib/xkb"}};
    for (int from = 0, tries = 0; tries < tries_at_most; ++tries) {
        const auto number = display_numbers::first_unused(from);
        if (!number)
            return;
        const std::string named = ":" + std::to_string(*number);
        server_.emplace(private_view::command(keymaps, {tools::xvfb.path, named, "-displayfd", "1",
                                                        "-nolisten", "tcp", "-nolisten", "unix",
                                                        "-nolock", "-screen", "0", "1024x768x24"}));
        if (server_->read_line(harness::milliseconds(10'000)) == std::to_string(*number)) {
            display_ = named;
            return;
        }
        server_.reset();
        from = *number + 1;
    }
}

} // namespace support
