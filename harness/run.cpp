// One run of a program: its plumbing, its life as a Child, and the loop
// that watches it.
#include <harness/run.hpp>

#include "ends.hpp"
#include "plumbing.hpp"
#include "screen.hpp"

#include <harness/descriptors.hpp>
#include <harness/process.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <optional>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace harness {
namespace {

// How long the output may stay open once the program has ended, in case
// something it started still holds it (wineserver can).
constexpr std::chrono::seconds drain_time{2};

// A run in progress: the loop that stamps what the program writes and types
// its keys. The program is started on its plumbing; then, until it has ended
// and its output is drained, the keys that are due are sent and what is
// ready is read; last, it is reaped and its file read back. If anything
// throws on the way, the program is killed and reaped with its Child.
class Session {
public:
    explicit Session(const Run& run);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() = default; // the program, if unreaped, killed and reaped with child_

    Outcome watch();

private:
    void start();
    void arm_next_key(Clock::time_point now);
    bool send_due_key(Clock::time_point now);
    void kill_at_deadline(Clock::time_point now);
    bool done(Clock::time_point now) const;
    void wait_and_read(Clock::time_point now);
    std::vector<pollfd> watch_list() const;
    void read_ready(int fd, Clock::time_point now);
    void record_output(const char* bytes, std::size_t count, Clock::time_point now);
    void keep_within_limit();
    void look_for_exit(Clock::time_point now);
    void reap(Clock::time_point now);
    void count_input_left();
    bool unreaped() const { return child_ && child_->unreaped(); } // the program, until reaped
    // The keys to type, or the actions to take.
    std::size_t steps() const
    {
        return run_.actions.empty() ? run_.keys.size() : run_.actions.size();
    }

    bool terminal_is_output() const { return run_.output == Output::terminal; }
    const Fd& key_end() const
    {
        return run_.input == Input::terminal ? ends_.terminal : ends_.input;
    }

    const Run& run_;
    Outcome outcome_;

    Plumbing ends_;
    // The program's side of its terminal, kept to count what it left unread
    // there once it has ended.
    Fd unread_input_;
    std::optional<Child> child_;
    Clock::time_point deadline_;
    std::string seen_; // the raw output so far, for Keys::after
    std::size_t next_key_ = 0;
    std::optional<Clock::time_point> key_due_;
    std::optional<Screen> screen_; // the terminal's, when the run asks for one
};

Session::Session(const Run& run) : run_(run), ends_(plumb(run.output, run.input))
{
    if (run.command.empty())
        throw std::invalid_argument("harness::run: no command");
    if (!run.keys.empty() && !run.actions.empty())
        throw std::invalid_argument("harness::run: keys and actions both");
    if (run.screen && terminal_is_output())
        screen_.emplace();
    start();
}

void Session::start()
{
    const Command command(run_.command, run_.environment, run_.directory, run_.nicer);
    const Descriptors given = ends_.program_ends(run_.output, run_.input);
    outcome_.started = Clock::now();
    deadline_ = outcome_.started + run_.deadline;
    child_.emplace(command, given);
    if (run_.input == Input::terminal)
        unread_input_ = std::move(ends_.their_terminal);
    ends_.their_terminal.reset();
    ends_.their_output.reset();
    ends_.their_errors.reset();
    ends_.their_input.reset();
}

Outcome Session::watch()
{
    arm_next_key(outcome_.started);
    for (;;) {
        const Clock::time_point now = Clock::now();
        kill_at_deadline(now);
        if (done(now))
            break;
        if (!send_due_key(now))
            wait_and_read(now);
    }
    if (unreaped()) // the deadline passed and its output never closed
        reap(Clock::now());
    if (ends_.file.open())
        outcome_.file = read_back(ends_.file);
    if (screen_)
        outcome_.frames = screen_->frames();
    return std::move(outcome_);
}

// Due once the output has shown the key's `after`, plus its delay, and never
// before the key sent last.
void Session::arm_next_key(Clock::time_point now)
{
    if (key_due_ || next_key_ >= steps())
        return;
    const bool typed = run_.actions.empty();
    const std::string& after = typed ? run_.keys[next_key_].after : run_.actions[next_key_].after;
    if (!after.empty() && (screen_ ? screen_->text() : seen_).find(after) == std::string::npos)
        return;
    Clock::time_point from = after.empty() ? outcome_.started : now;
    if (!outcome_.keys_sent.empty())
        from = std::max(from, outcome_.keys_sent.back());
    key_due_ = from + (typed ? run_.keys[next_key_].delay : run_.actions[next_key_].delay);
}

bool Session::send_due_key(Clock::time_point now)
{
    if (!unreaped() || !key_due_ || now < *key_due_)
        return false;
    if (run_.actions.empty())
        write_all(key_end(), run_.keys[next_key_].text);
    else
        run_.actions[next_key_].take();
    outcome_.keys_sent.push_back(Clock::now());
    ++next_key_;
    key_due_.reset();
    if (next_key_ == steps() && run_.end_input_after_keys)
        ends_.input.reset();
    arm_next_key(now);
    return true;
}

void Session::kill_at_deadline(Clock::time_point now)
{
    if (!unreaped() || now < deadline_ || outcome_.timed_out)
        return;
    child_->signal_all(SIGKILL);
    outcome_.timed_out = true;
}

// Ended, and its output drained (or held by someone else for too long).
bool Session::done(Clock::time_point now) const
{
    if (unreaped())
        return false;
    const bool reading = ends_.terminal.open() || ends_.output.open() || ends_.errors.open();
    return !reading || now >= outcome_.ended + drain_time;
}

std::vector<pollfd> Session::watch_list() const
{
    std::vector<pollfd> watched;
    for (const Fd* fd : {&ends_.terminal, &ends_.output, &ends_.errors})
        if (fd->open())
            watched.push_back({fd->get(), POLLIN, 0});
    if (unreaped() && child_->pidfd())
        watched.push_back({child_->pidfd()->get(), POLLIN, 0});
    return watched;
}

void Session::wait_and_read(Clock::time_point now)
{
    Clock::time_point wake = unreaped() ? deadline_ : outcome_.ended + drain_time;
    if (unreaped() && key_due_)
        wake = std::min(wake, *key_due_);
    if (unreaped() && !child_->pidfd())
        wake = std::min(wake, now + milliseconds(2));
    const auto timeout =
        std::chrono::ceil<milliseconds>(std::max(wake - now, Clock::duration::zero()));

    std::vector<pollfd> watched = watch_list();
    if (::poll(watched.data(), watched.size(), static_cast<int>(timeout.count())) < 0) {
        if (errno == EINTR)
            return;
        fail("poll");
    }
    now = Clock::now();
    for (const pollfd& p : watched) {
        if (p.revents == 0)
            continue;
        if (child_->pidfd() && p.fd == child_->pidfd()->get())
            reap(now);
        else
            read_ready(p.fd, now);
    }
    look_for_exit(now);
    arm_next_key(now);
}

void Session::read_ready(int fd, Clock::time_point now)
{
    std::array<char, 4096> buffer{};
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    Fd& end = fd == ends_.terminal.get() ? ends_.terminal
              : fd == ends_.output.get() ? ends_.output
                                         : ends_.errors;
    if (n <= 0) { // end of a pipe; EIO from a terminal no one holds any more
        end.reset();
        return;
    }
    const auto count = static_cast<std::size_t>(n);
    if (&end == &ends_.errors)
        outcome_.errors.append(buffer.data(), count);
    else if (&end == &ends_.output || terminal_is_output())
        record_output(buffer.data(), count, now);
    // else: the echo of keys on a terminal that is only the program's input
    keep_within_limit();
}

void Session::keep_within_limit()
{
    const std::size_t written = outcome_.output.size() + outcome_.errors.size();
    if (written <= run_.output_limit)
        return;
    throw std::length_error(run_.command.front() + " wrote over " + std::to_string(written)
                            + " bytes, more than the run's limit of "
                            + std::to_string(run_.output_limit)
                            + ": stopped, as a runaway would fill the memory");
}

void Session::record_output(const char* bytes, std::size_t count, Clock::time_point now)
{
    for (std::size_t i = 0; i < count; ++i)
        outcome_.output.push_back({bytes[i], now});
    seen_.append(bytes, count);
    if (screen_)
        write_all(ends_.terminal, screen_->feed(std::string_view(bytes, count), now));
    if (run_.reader_leaves_after > 0 && outcome_.output.size() >= run_.reader_leaves_after)
        ends_.output.reset();
}

// Without a pidfd: look without reaping, then reap.
void Session::look_for_exit(Clock::time_point now)
{
    if (unreaped() && !child_->pidfd() && child_->has_ended())
        reap(now);
}

void Session::reap(Clock::time_point now)
{
    child_->reap(true);
    const Child::Ended& ended = *child_->ended();
    outcome_.ended = now;
    outcome_.exit_status = ended.exit_status;
    outcome_.signal = ended.signal;
    outcome_.cpu_us = ended.cpu_us;
    outcome_.peak_rss_kib = ended.peak_rss_kib;
    count_input_left();
}

// In canonical mode the count is of whole lines typed and not yet read.
void Session::count_input_left()
{
    if (!unread_input_.open())
        return;
    int count = 0;
    if (::ioctl(unread_input_.get(), FIONREAD, &count) == 0)
        outcome_.input_left = count;
    unread_input_.reset(); // so that the terminal's output ends for us too
}

} // namespace

Outcome run(const Run& run)
{
    prepare_process();
    Session session(run);
    return session.watch();
}

} // namespace harness
