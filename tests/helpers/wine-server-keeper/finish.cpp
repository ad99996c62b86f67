#include "finish.hpp"

#include "running.hpp"
#include "server_folders.hpp"

#include <harness/marks.hpp>
#include <harness/proc_entry.hpp>
#include <harness/process.hpp>

#include <csignal>
#include <cstring>
#include <exception>
#include <thread>

#include <unistd.h>

namespace keeper {
namespace {

// Sends `sig` to this process's children. Says which.
void signal_children(int sig)
{
    for (const harness::ProcEntry& child : harness::ProcEntry::self().children()) {
        say("process " + std::to_string(child.pid()) + " (" + child.name()
            + ") carries no mark; sending " + sigabbrev_np(sig));
        child.signal(sig);
    }
}

// Reaps this process's children within `time`; whether none is left.
bool reaped_within(seconds time)
{
    const auto until = Clock::now() + time;
    while (harness::reap_ended_children()) {
        if (Clock::now() >= until)
            return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

// Reaps every child, once those marked have been stopped: one that carries
// no mark is given a moment to end, then asked to, then killed.
void reap_children()
{
    for (const int sig : {0, SIGTERM, SIGKILL}) {
        if (sig != 0)
            signal_children(sig);
        if (reaped_within(orphan_time))
            return;
    }
}

} // namespace

void finish(Keeping& keeping, const std::string& mark)
{
    if (keeping.server_started) {
        try {
            run({keeping.wineserver, "--kill"}, Clock::now() + kill_time);
        } catch (const std::exception& error) {
            say(std::string("the server was not asked to end: ") + error.what());
        }
    }
    harness::stop_marked(mark);
    keeping.desktop.reset();
    reap_children();
    if (keeping.server_started)
        forget_server_folder();
    // Not while another's server is in it: rmdir removes only an empty one.
    if (!keeping.wine_folder_made.empty())
        static_cast<void>(::rmdir(keeping.wine_folder_made.c_str()));
}

} // namespace keeper
