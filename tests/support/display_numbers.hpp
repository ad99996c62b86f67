// Which X display numbers are in use, in any of the forms a display server
// takes one: its socket file (/tmp/.X11-unix/X<n>), its lock file
// (/tmp/.X<n>-lock), its abstract socket ("@/tmp/.X11-unix/X<n>", listed in
// /proc/net/unix), or its TCP port (6000 + n, listened on in /proc/net/tcp
// or tcp6). A display server of the suite's own takes a number free in all
// four, and takes it without a file: it listens on the abstract socket
// alone and makes no lock, so that it leaves nothing behind however it ends.
#pragma once

#include <filesystem>
#include <optional>

namespace support::display_numbers {

// Whether display `number` is in use in any form, with `tmp` standing for
// /tmp (where the socket files and the locks of the machine's servers are).
bool in_use(int number, const std::filesystem::path& tmp = "/tmp");

// The first display number from `from` on (up to 999) in use in no form.
std::optional<int> first_unused(int from, const std::filesystem::path& tmp = "/tmp");

} // namespace support::display_numbers
