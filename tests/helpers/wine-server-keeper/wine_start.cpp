#include "wine_start.hpp"

#include "running.hpp"
#include "server_folders.hpp"

#include <exception>
#include <vector>

namespace keeper {
namespace {

// Debian's wineserver exits the moment its last client does, and a case
// starting just then would fail: this one stays until it is stopped.
std::string start_wine(Keeping& keeping)
{
    const std::vector<std::string> server = {keeping.wineserver, "--persistent"};
    keeping.wine_folder_made = wine_folder_to_be_made();
    const Ran ran = run(server, keeping.until, keeping.runner);
    keeping.server_started = ran != Ran::unsuccessful;
    // Its folder is the guard's to remove from now on, should the keeper be
    // killed before it does so itself.
    if (keeping.server_started)
        have_the_guard_forget_server_folder();
    if (ran != Ran::succeeded)
        return why_not(server, ran, wine_start_time())
               + (ran == Ran::unsuccessful ? " (another server on the prefix?)" : "");
    // The first program on a new server starts the session's services.
    const std::vector<std::string> booting = {keeping.wine, "cmd", "/c", "exit"};
    if (std::string why =
            why_not(booting, run(booting, keeping.until, keeping.runner), wine_start_time());
        !why.empty())
        return why;
    // Wine starts its desktop for the first program that needs it, which
    // would make it that program's case's, and closes it a moment after
    // the last program on it has gone. Started through Wine's start, which
    // waits for it on the desktop, it stays.
    keeping.desktop = start_quietly({keeping.wine, "explorer.exe", "/desktop"});
    // The shell needs the desktop: it is up once this has found it.
    const std::vector<std::string> shell = {keeping.wine, "start", "/wait", "cmd", "/c", "exit"};
    return why_not(shell, run(shell, keeping.until, keeping.runner), wine_start_time());
}

} // namespace

std::string start_wine_or_say_why(Keeping& keeping)
{
    try {
        return start_wine(keeping);
    } catch (const std::exception& error) {
        return error.what();
    }
}

} // namespace keeper
