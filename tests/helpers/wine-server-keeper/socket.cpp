#include "socket.hpp"

#include "protocol.hpp"

#include <harness/proc_entry.hpp>

#include <cstdio>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace keeper {
namespace {

sockaddr_un socket_address()
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    static_cast<void>(std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_name));
    return address;
}

} // namespace

harness::Fd reach_keeper()
{
    // Not blocking: with the keeper's backlog full (it takes no one while
    // Wine starts, nor at all once stopped), a connection fails at once
    // rather than waiting for the keeper.
    harness::Fd connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const sockaddr_un address = socket_address();
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
    const auto* generic = reinterpret_cast<const sockaddr*>(&address);
    if (connection.open() && ::connect(connection.get(), generic, sizeof address) != 0)
        connection.reset();
    return connection;
}

harness::Fd listen_for_stop()
{
    ::unlink(socket_name);
    harness::Fd listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un address = socket_address();
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
    const auto* generic = reinterpret_cast<const sockaddr*>(&address);
    if (!listening.open() || ::bind(listening.get(), generic, sizeof address) != 0
        || ::listen(listening.get(), 4) != 0)
        return {};
    return listening;
}

bool answer(int listening, int runner_pid)
{
    const harness::Fd asking(::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC));
    ucred peer{};
    socklen_t size = sizeof peer;
    if (!asking.open() || ::getsockopt(asking.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return false;
    pollfd request{asking.get(), POLLIN, 0};
    char asked = 0;
    if (::poll(&request, 1, 1000) != 1 || ::read(asking.get(), &asked, 1) != 1
        || asked != stop_request)
        return false;
    // The one asking waits for the answer, so its parent is still the one
    // that started it.
    const auto asker = harness::ProcEntry::of(peer.pid);
    const bool ours = peer.uid == ::getuid() && asker && asker->parent() == runner_pid;
    const char said = ours ? stopping : not_yours;
    static_cast<void>(::write(asking.get(), &said, 1));
    return ours;
}

} // namespace keeper
