// The display server of a console window case: Xvfb, on a display number
// that no server holds in any form (display_numbers.hpp), listening on an
// abstract socket alone and taking no lock, so that it leaves no socket and
// no lock however it ends: a timeout's SIGKILL gives it no chance to remove
// them.
//
// Xvfb has its keymap compiled into a file, server-<number>.xkm, which it
// reads and removes: in /var/lib/xkb where it may write there (as root),
// else in /tmp, whatever TMPDIR says; it has no option for another folder.
// So it runs in a view of its own (private_view.hpp), where a folder of the
// case's lies over both, and a file left by a server killed halfway is the
// case's, removed with its folder.
#pragma once

#include <harness/background.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace support {

class DisplayServer {
public:
    // Started, its keymap in `folder`; display() is empty where it did not
    // start on any number it tried (display_server.cpp says how many).
    explicit DisplayServer(const std::filesystem::path& folder);

    // Where a client finds it: ":<number>".
    const std::string& display() const { return display_; }

private:
    std::optional<harness::Background> server_;
    std::string display_;
};

} // namespace support
