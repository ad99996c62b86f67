// One run of a program: its plumbing, its steps, its record, its life as a
// Child, and the watch kept over it until it has ended.
#include <harness/run.hpp>

#include "ends.hpp"
#include "plumbing.hpp"
#include "record.hpp"
#include "schedule.hpp"

#include <harness/descriptors.hpp>
#include <harness/process.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <optional>
#include <stdexcept>

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace harness {
namespace {

// How long the output may stay open once the program has ended, in case
// something it started still holds it (wineserver can).
constexpr std::chrono::seconds drain_time{2};

// The watch over a run in progress. The program is started on its
// plumbing; then, until it has ended and its output is drained, the steps
// that are due are taken and what is ready is read into the record; last,
// it is reaped and its file read back. A program whose output has closed,
// or passed where the text the next step waits for would stand, is killed
// then, as the text can no longer come. If anything throws on the way, the
// program is killed and reaped with its Child.
class Watch {
public:
    explicit Watch(const Run& run);
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch() = default; // the program, if unreaped, killed and reaped with child_

    Outcome watch();

private:
    void start();
    std::vector<Step> steps();
    void kill_at_deadline(Clock::time_point now);
    void look_at_output(Clock::time_point now);
    void kill_if_cue_cannot_come(const std::string& shown);
    bool output_closed() const;
    bool done(Clock::time_point now) const;
    void wait_and_read(Clock::time_point now);
    std::vector<pollfd> watch_list() const;
    void read_ready(int fd, Clock::time_point now);
    void look_for_exit(Clock::time_point now);
    void reap(Clock::time_point now);
    void count_input_left();
    bool unreaped() const { return child_ && child_->unreaped(); } // the program, until reaped

    const Run& run_;
    Outcome outcome_;
    Plumbing ends_;
    // The program's side of its terminal, kept to count what it left unread
    // there once it has ended.
    Fd unread_input_;
    std::optional<Child> child_;
    Clock::time_point deadline_;
    Record record_;
    std::optional<Schedule> schedule_;
    bool given_up_ = false; // killed as the next step's text could no longer come
};

Watch::Watch(const Run& run) : run_(run), ends_(plumb(run.output, run.input)), record_(run)
{
    if (run.command.empty())
        throw std::invalid_argument("harness::run: no command");
    if (!run.keys.empty() && !run.actions.empty())
        throw std::invalid_argument("harness::run: keys and actions both");
    const auto waits = [](const auto& step) { return !step.after.empty(); };
    const bool output_seen = run.output == Output::terminal || run.output == Output::pipe;
    if (!output_seen
        && (std::any_of(run.keys.begin(), run.keys.end(), waits)
            || std::any_of(run.actions.begin(), run.actions.end(), waits)))
        throw std::invalid_argument("harness::run: text waited for on output the run cannot see");
    start();
    schedule_.emplace(steps(), outcome_.started);
}

void Watch::start()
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

// The run's actions, or its keys as actions that type them; the last of
// them closes the input pipe, where the run asks for that.
std::vector<Step> Watch::steps()
{
    std::vector<Step> steps;
    for (const Action& action : run_.actions)
        steps.push_back({action.take, action.after, action.delay, action.shown_by});
    Fd& keys_to = run_.input == Input::terminal ? ends_.terminal : ends_.input;
    for (const Keys& keys : run_.keys)
        steps.push_back({[&keys_to, text = keys.text] { write_all(keys_to.get(), text); },
                         keys.after, keys.delay, keys.shown_by});
    if (!steps.empty() && run_.end_input_after_keys)
        steps.back().take = [take = steps.back().take, this] {
            take();
            ends_.input.reset();
        };
    return steps;
}

Outcome Watch::watch()
{
    look_at_output(outcome_.started);
    for (;;) {
        const Clock::time_point now = Clock::now();
        kill_at_deadline(now);
        if (done(now))
            break;
        if (unreaped() && schedule_->take_due(now))
            look_at_output(now);
        else
            wait_and_read(now);
    }
    if (unreaped()) // the deadline passed and its output never closed
        reap(Clock::now());
    if (ends_.file.open())
        outcome_.file = read_back(ends_.file);
    record_.hand_over(outcome_);
    outcome_.keys_sent = schedule_->taken();
    outcome_.waited_for = schedule_->waiting_for();
    return std::move(outcome_);
}

void Watch::kill_at_deadline(Clock::time_point now)
{
    if (!unreaped() || now < deadline_ || outcome_.timed_out)
        return;
    child_->signal_all(SIGKILL);
    outcome_.timed_out = true;
}

// The output as the steps' text is looked for in it, made once each time it
// may have changed (it can be a whole screen's text, or a reader's frames
// read afresh): the next step armed where its text has come, and the run
// ended where it can no longer come.
void Watch::look_at_output(Clock::time_point now)
{
    const std::string shown = record_.shown();
    schedule_->arm(shown, now);
    kill_if_cue_cannot_come(shown);
}

// The output the steps' text is looked for in has closed (its writers have
// all let go of it, or the run's reader left), or has passed where the text
// the next step waits for would stand, so that text can no longer be shown:
// the run ends now, not at the deadline.
void Watch::kill_if_cue_cannot_come(const std::string& shown)
{
    if (!unreaped() || given_up_ || outcome_.timed_out || schedule_->waiting_for().empty())
        return;
    if (!output_closed() && !schedule_->passed(shown))
        return;
    child_->signal_all(SIGKILL);
    given_up_ = true;
}

bool Watch::output_closed() const
{
    return run_.output == Output::terminal ? !ends_.terminal.open() : !ends_.output.open();
}

// Ended, and its output drained (or held by someone else for too long).
bool Watch::done(Clock::time_point now) const
{
    if (unreaped())
        return false;
    const bool reading = ends_.terminal.open() || ends_.output.open() || ends_.errors.open();
    return !reading || now >= outcome_.ended + drain_time;
}

std::vector<pollfd> Watch::watch_list() const
{
    std::vector<pollfd> watched;
    for (const Fd* fd : {&ends_.terminal, &ends_.output, &ends_.errors})
        if (fd->open())
            watched.push_back({fd->get(), POLLIN, 0});
    if (unreaped() && child_->pidfd())
        watched.push_back({child_->pidfd()->get(), POLLIN, 0});
    return watched;
}

void Watch::wait_and_read(Clock::time_point now)
{
    Clock::time_point wake = unreaped() ? deadline_ : outcome_.ended + drain_time;
    if (unreaped() && schedule_->due())
        wake = std::min(wake, *schedule_->due());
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
    look_at_output(now);
}

void Watch::read_ready(int fd, Clock::time_point now)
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
    const std::string_view bytes(buffer.data(), static_cast<std::size_t>(n));
    if (&end == &ends_.errors) {
        record_.errors(bytes);
    } else if (&end == &ends_.output || run_.output == Output::terminal) {
        const Record::Taken taken = record_.output(bytes, now);
        write_all(ends_.terminal.get(), taken.answers);
        if (taken.reader_leaves)
            ends_.output.reset();
    }
    // else: the echo of keys on a terminal that is only the program's input
}

// Without a pidfd: look without reaping, then reap.
void Watch::look_for_exit(Clock::time_point now)
{
    if (unreaped() && !child_->pidfd() && child_->has_ended())
        reap(now);
}

void Watch::reap(Clock::time_point now)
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
void Watch::count_input_left()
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
    Watch watch(run);
    return watch.watch();
}

} // namespace harness
