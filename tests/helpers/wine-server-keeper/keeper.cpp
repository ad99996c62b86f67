#include "keeper.hpp"

#include "finish.hpp"
#include "lock.hpp"
#include "socket.hpp"

#include <harness/guard.hpp>
#include <harness/marks.hpp>

#include <array>
#include <cerrno>
#include <cstring>
#include <exception>

#include <poll.h>
#include <unistd.h>

namespace keeper {
namespace {

// Until the runner ends, or asks through `stop`.
void watch(int runner, int runner_pid, int listening)
{
    for (;;) {
        std::array<pollfd, 2> watched{{{runner, POLLIN, 0}, {listening, POLLIN, 0}}};
        if (::poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR)
            return;
        if (watched[0].revents != 0)
            return;
        if (watched[1].revents != 0 && answer(listening, runner_pid))
            return;
    }
}

// The lock, if this run may have the server: at once when it is free; a
// while when a keeper that no longer listens is finishing; never while
// another run's keeper listens.
bool take_lock(int lock, int runner)
{
    return hold(lock, milliseconds(0)) || (!reach_keeper().open() && hold(lock, lock_time, runner));
}

// Guards the keeper as every run is guarded, its guard holding the lock
// until it has stopped all the keeper started; why not, or nothing.
std::string guard_the_keeper(int lock)
{
    try {
        harness::guard_this_daemon({lock});
        return "";
    } catch (const std::exception& error) {
        return error.what();
    }
}

} // namespace

void keep(Keeping keeping, harness::Fd lock, harness::Fd ready)
{
    if (!take_lock(lock.get(), keeping.runner)) {
        static_cast<void>(::write(ready.get(), &busy, 1));
        return;
    }
    stop_what_a_killed_keeper_left(lock.get());
    static_cast<void>(::write(ready.get(), &locked, 1));
    keeping.until = Clock::now() + wine_start_time();
    std::string why = guard_the_keeper(lock.get());
    // Marked, so that whatever is left of it at the end can be found.
    const std::string mark = harness::add_mark();
    write_mark(lock.get(), mark);
    harness::Fd listening = listen_for_stop();
    if (why.empty())
        why = listening.open()
                  ? start_wine_or_say_why(keeping)
                  : std::string("cannot listen on ") + socket_name + ": " + std::strerror(errno);
    const std::string word = why.empty() ? std::string(1, up) : failed + why;
    if (!why.empty())
        say("the Wine server did not start: " + why);
    static_cast<void>(::write(ready.get(), word.data(), word.size()));
    ready.reset();
    if (why.empty())
        watch(keeping.runner, keeping.runner_pid, listening.get());
    // No longer listening: a next run's keeper, finding the lock held, waits
    // for this one to finish instead of taking it for a run going on.
    listening.reset();
    ::unlink(socket_name);
    finish(keeping, mark);
    write_mark(lock.get(), "");
}

} // namespace keeper
