// The Wine server keeper, which keeps the wineserver that the Wine cases
// share, in the prefix of $WINEPREFIX, by the commands `start`, `stop`
// and `forget` (arguments.hpp).
//
// `start` returns once the server is up, with Wine's services and its
// desktop, and leaves a keeper behind, a daemon: it holds <lock> for as
// long as it lives, and stops the server and all it started when `stop` is
// run by the same test runner, or when that runner ends first (interrupted,
// say); either way it then removes the server's folder from the temporary
// folder, and Wine's folder in the user's runtime folder where its server
// made it and nothing else is in it. (Debian's Wine keeps a prefix's server
// there whenever the runtime folder exists; the cases on the shared server
// are many, in every test program, so its processes are not given a view
// without it, as a console window case's are.) `stop` returns once the
// keeper is gone, so that the next run's server never meets this one's
// leftovers.
//
// The server, the services and the desktop are the keeper's, started by it
// and marked as its own, holding none of the runner's descriptors: no case
// starts them, so none stops them while others use them.
//
// The keeper is guarded as every run is: however it ends, killed included,
// its guard stops everything it started and removes the server's folder,
// and holds the lock until it has, so that no later run takes the lock
// while anything of this one's server is left. No pid namespace ends them
// by the kernel's hand: Wine's server signals its clients by their pids,
// and the cases' programs, its clients, run outside any namespace of the
// keeper's. A `stop` that finds the keeper had already gone fails, saying
// so, once it has stopped and removed what was left.
//
// Every wait ends. Wine is given GREETING_WINE_START_TIME seconds (90
// unless set) to start, and no longer than the runner lives; `start` and
// `stop` wait for the keeper's word a bounded time; the keeper's own end is
// bounded too. What a start given up left is stopped and removed.
//
// Two runs of one build folder share its prefix, so only one can have the
// server: the second run's `start` fails at once, saying so, and its `stop`
// touches nothing. `stop` asks the keeper, through a socket beside the
// lock, rather than stopping anything itself, and the keeper does as asked
// only for the runner it belongs to. Nothing stops a server that no keeper
// of the build folder started (one started by hand, say).
//
// The keeper's protocol is in protocol.hpp; each of its concerns has a
// file of its own: the command line (arguments.hpp), the three commands
// (commands.hpp), the daemon (keeper.hpp), the lock and its mark
// (lock.hpp), the socket (socket.hpp), Wine's start (wine_start.hpp), the
// commands it runs (running.hpp), the finish (finish.hpp), and the
// server's folders (server_folders.hpp).
//
// `forget` removes the folder that an ended server left in the temporary
// folder (the build does, after making the prefix).
#include "arguments.hpp"
#include "commands.hpp"

#include <cstdio>
#include <optional>

int main(int argc, char** argv)
{
    using keeper::Arguments;
    const std::optional<Arguments> given = keeper::read_arguments({argv, argv + argc});
    if (given) {
        switch (given->command) {
        case Arguments::Command::start:
            return keeper::start(*given);
        case Arguments::Command::stop:
            return keeper::stop(*given);
        case Arguments::Command::forget:
            return keeper::forget(*given);
        }
    }
    static_cast<void>(std::fputs(keeper::usage, stderr));
    return 2;
}
