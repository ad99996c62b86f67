#include "commands.hpp"

#include "keeper.hpp"
#include "lock.hpp"
#include "protocol.hpp"
#include "server_folders.hpp"
#include "socket.hpp"

#include <harness/daemon.hpp>
#include <harness/proc_entry.hpp>
#include <harness/process.hpp>

#include <cerrno>
#include <cstdio>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace keeper {
namespace {

// What the keeper told `start`, said; whether Wine is up.
bool told(int ready)
{
    Heard heard = hear(ready, 1, Clock::now() + locking_time);
    if (heard.text == std::string(1, harness::daemon_failed)) {
        const Heard why = hear(ready, 4096, Clock::now() + answer_time);
        say("the keeper could not start: " + harness::daemon_failure(heard.text + why.text));
        return false;
    }
    if (heard.in_time && heard.text == std::string(1, locked)) {
        const seconds given = wine_start_time() + word_margin;
        heard = hear(ready, 4096, Clock::now() + given);
        if (!heard.in_time) {
            say("the keeper did not answer within " + std::to_string(given.count()) + " s");
            return false;
        }
    } else if (!heard.in_time) {
        say("the keeper did not take the lock within " + std::to_string(locking_time.count())
            + " s");
        return false;
    }
    if (heard.text == std::string(1, up))
        return true;
    if (heard.text == std::string(1, busy))
        say(busy_message);
    else if (!heard.text.empty() && heard.text[0] == failed)
        say("the Wine server did not start: " + heard.text.substr(1));
    else
        say("the keeper ended before Wine was up");
    return false;
}

} // namespace

int start(const Arguments& given)
{
    harness::prepare_process();
    const std::string lock_name = enter_lock_folder(given.lock);
    const int runner_pid = ::getppid();
    const std::optional<harness::Fd> runner = harness::open_pidfd(runner_pid);
    if (!runner) {
        std::perror("greeting-wine-server-keeper: pidfd_open");
        return 1;
    }
    harness::Fd lock = open_lock(lock_name, given.lock, O_CREAT);
    if (!lock.open())
        return 1;
    // A daemon, and so no descendant of this one: a CTest timeout of the
    // start, which kills every descendant, leaves the keeper to finish what
    // it began, and to stop it with the run.
    const harness::Fd ready = harness::start_daemon(
        {"", given.log, {runner->get(), lock.get()}}, [&](harness::Fd theirs) {
            keep({given.wineserver, given.wine, runner->get(), runner_pid, {}, false, nullptr, {}},
                 std::move(lock), std::move(theirs));
        });
    lock.reset();
    return told(ready.get()) ? 0 : 1;
}

int stop(const Arguments& given)
{
    harness::prepare_process();
    const std::string lock = enter_lock_folder(given.lock);
    if (const harness::Fd keeper = reach_keeper(); keeper.open()) {
        static_cast<void>(::write(keeper.get(), &stop_request, 1));
        const Heard said = hear(keeper.get(), 1, Clock::now() + answer_time);
        if (!said.in_time) {
            say("the keeper did not answer within " + std::to_string(answer_time.count()) + " s");
            return 1;
        }
        if (said.text == std::string(1, not_yours)) {
            say("the Wine server is another run's; left alone");
            return 0;
        }
    }
    // Once the lock is free, no keeper is left. No lock: none ever was.
    const harness::Fd held = open_lock(lock, given.lock, 0);
    if (!held.open())
        return errno == ENOENT ? 0 : 1;
    if (!hold(held.get(), finish_time)) {
        say("the keeper did not end within " + std::to_string(finish_time.count()) + " s");
        return 1;
    }
    // A keeper that finished emptied the lock: one that left its mark there
    // ended otherwise, killed, say, before this stop could ask it.
    if (stop_what_a_killed_keeper_left(held.get())) {
        write_mark(held.get(), "");
        say("the keeper had already gone when it was to be stopped");
        return 1;
    }
    return 0;
}

int forget(const Arguments& given)
{
    forget_server_folder(given.prefix);
    return 0;
}

} // namespace keeper
