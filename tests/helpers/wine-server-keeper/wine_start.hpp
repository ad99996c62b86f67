// Wine's start: the shared server, the session's services and the
// desktop, started by the keeper and kept by it.
//
// Offers what the keeper was given and holds (Keeping), and Wine started
// within Keeping::until and no longer than the runner lives. Promises that
// the server, the services and the desktop are the keeper's, started by it
// and carrying its mark, and that its guard removes the server's folders
// from the moment a server of its own may be running. A server already
// running on the prefix is not the keeper's, and its start fails. Asks its
// caller to hold the lock, to be marked and guarded first, and to finish
// (finish.hpp) whatever the start did, done or not.
#pragma once

#include "protocol.hpp"

#include <harness/process.hpp>

#include <memory>
#include <string>

namespace keeper {

// What the keeper was given, and what it holds.
struct Keeping {
    std::string wineserver;
    std::string wine;
    int runner = -1;
    int runner_pid = -1;
    Clock::time_point until;     // Wine's start has to be done by then
    bool server_started = false; // a server of this keeper's may be running
    std::unique_ptr<harness::Child> desktop;
    // Wine's folder in the runtime folder, where its server is to make it:
    // removed again once the server has gone, if nothing else is in it.
    std::string wine_folder_made;
};

// Starts the server, the session's services and the desktop; why not, or
// nothing. A command that cannot be started is said to be just that.
std::string start_wine_or_say_why(Keeping& keeping);

} // namespace keeper
