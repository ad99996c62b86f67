// Which X display numbers are in use, in any of the forms a display server
// takes one: its socket file (/tmp/.X11-unix/X<n>), its lock file
// (/tmp/.X<n>-lock), its abstract socket ("@/tmp/.X11-unix/X<n>", listed in
// /proc/net/unix), or its TCP port (6000 + n, listened on in /proc/net/tcp
// or tcp6). A display server of the suite's own takes a number free in all
// four, and takes it without a file: it listens on the abstract socket
// alone and makes no lock, so that it leaves nothing behind however it ends.
// A number is also passed over where a keymap of its server is there,
// whoever's it is (server-<n>.xkm in /tmp or /var/lib/xkb, which a server
// compiles as it starts, and one killed then leaves):
// a server of another user's is starting on it, or would fail to.
#pragma once

#include <filesystem>
#include <optional>

namespace support::display_numbers {

// Where the machine's servers keep their files: /tmp (the socket files, the
// locks and a keymap) and /var/lib/xkb (a keymap, as root).
struct Folders {
    std::filesystem::path tmp = "/tmp";
    std::filesystem::path xkb = "/var/lib/xkb";
};

// Whether display `number` is in use in any form.
bool in_use(int number, const Folders& folders = {});

// The first display number from `from` on (up to 999) in use in no form.
std::optional<int> first_unused(int from, const Folders& folders = {});

} // namespace support::display_numbers
