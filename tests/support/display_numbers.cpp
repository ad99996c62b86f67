#include "display_numbers.hpp"

#include <fstream>
#include <sstream>
#include <string>

namespace support::display_numbers {

namespace {

namespace fs = std::filesystem;

// Whether a line of /proc/net/unix names the socket `path` (abstract
// sockets are listed with an "@" for their leading NUL): the rest of the
// line after its seven fields and a space, which may hold spaces itself.
bool unix_socket_listed(const std::string& path)
{
    std::ifstream table("/proc/net/unix");
    for (std::string line; std::getline(table, line);) {
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i < 7 && fields >> field; ++i) {
        }
        std::string named;
        if (fields.get() == ' ' && std::getline(fields, named) && named == path)
            return true;
    }
    return false;
}

// Whether `port` is listened on over TCP: state 0A of a line of
// /proc/net/tcp or tcp6, whose local address ends in the port in hex.
bool tcp_port_listened_on(int port)
{
    std::ostringstream hex;
    hex << ':' << std::uppercase << std::hex << port;
    for (const char* table_path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream table(table_path);
        std::string line;
        std::getline(table, line); // the heading
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot;
            std::string local;
            std::string remote;
            std::string state;
            fields >> slot >> local >> remote >> state;
            if (state == "0A" && local.size() >= hex.str().size()
                && local.compare(local.size() - hex.str().size(), std::string::npos, hex.str())
                       == 0)
                return true;
        }
    }
    return false;
}

} // namespace

bool in_use(int number, const Folders& folders)
{
    const std::string n = std::to_string(number);
    const fs::path socket = folders.tmp / ".X11-unix" / ("X" + n);
    const std::string keymap = "server-" + n + ".xkm";
    std::error_code error;
    const auto there = [&error](const fs::path& file) {
        return fs::symlink_status(file, error).type() != fs::file_type::not_found;
    };
    return there(socket) || there(folders.tmp / (".X" + n + "-lock")) || there(folders.tmp / keymap)
           || there(folders.xkb / keymap) || unix_socket_listed("@" + socket.string())
           || unix_socket_listed(socket.string()) || tcp_port_listened_on(6000 + number);
}

std::optional<int> first_unused(int from, const Folders& folders)
{
    for (int number = from; number < 1000; ++number)
        if (!in_use(number, folders))
            return number;
    return std::nullopt;
}

} // namespace support::display_numbers
