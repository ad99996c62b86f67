// One run of a program, from opening its descriptors to reaping it.
#include "harness.hpp"

#include "descriptors.hpp"
#include "screen.hpp"
#include "spawn.hpp"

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

std::optional<Fd> open_pidfd(pid_t pid)
{
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return Fd(static_cast<int>(fd));
    }
#else
    static_cast<void>(pid);
#endif
    return std::nullopt;
}

// How long the output may stay open once the program has ended, in case
// something it started still holds it (wineserver can).
constexpr std::chrono::seconds drain_time{2};

// A run in progress. Its phases: open the ends, start the program, then, until
// it has ended and its output is drained, send the keys that are due and read
// what is ready; last, reap it and read its file back. If anything throws on
// the way, the program is killed and reaped with the session.
class Session {
public:
    explicit Session(const Run& run);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();

    Outcome watch();

private:
    void open_ends();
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

    bool terminal_is_output() const { return run_.output == Output::terminal; }
    const Fd& key_end() const { return run_.input == Input::terminal ? terminal_ : input_; }

    const Run& run_;
    Outcome outcome_;

    // Ours: the terminal's side, output and error pipes, the output file and
    // the input pipe.
    Fd terminal_;
    Fd output_;
    Fd errors_;
    Fd file_;
    Fd input_;
    // The program's, closed here once it has started.
    Fd their_terminal_;
    Fd their_output_;
    Fd their_errors_;
    Fd their_input_;
    // The program's side of its terminal, kept to count what it left unread
    // there once it has ended.
    Fd unread_input_;

    pid_t pid_ = -1;
    bool running_ = false;
    std::optional<Fd> pidfd_; // without one, the watch looks for the exit every 2 ms
    Clock::time_point deadline_;
    std::string seen_; // the raw output so far, for Keys::after
    std::size_t next_key_ = 0;
    std::optional<Clock::time_point> key_due_;
    std::optional<Screen> screen_; // the terminal's, when the run asks for one
};

Session::Session(const Run& run) : run_(run)
{
    if (run.command.empty())
        throw std::invalid_argument("harness::run: no command");
    if (run.screen && terminal_is_output())
        screen_.emplace();
    open_ends();
    start();
}

Session::~Session()
{
    if (!running_)
        return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

void Session::open_ends()
{
    if (run_.output == Output::terminal || run_.input == Input::terminal)
        std::tie(terminal_, their_terminal_) = make_terminal();
    switch (run_.output) {
    case Output::terminal:
    case Output::closed:
        break;
    case Output::pipe:
        std::tie(output_, their_output_) = make_pipe();
        break;
    case Output::file:
        file_ = make_anonymous_file();
        break;
    case Output::dev_full:
        their_output_ = open_checked("/dev/full", O_WRONLY);
        break;
    }
    switch (run_.input) {
    case Input::terminal:
    case Input::closed:
        break;
    case Input::pipe:
        std::tie(their_input_, input_) = make_pipe();
        break;
    case Input::dev_null:
        their_input_ = open_checked("/dev/null", O_RDONLY);
        break;
    }
    std::tie(errors_, their_errors_) = make_pipe();
}

void Session::start()
{
    const Command command(run_.command, run_.environment, run_.directory);
    Descriptors descriptors{their_input_.get(), their_output_.get(), their_errors_.get(),
                            their_terminal_.get()};
    if (run_.input == Input::terminal)
        descriptors.in = their_terminal_.get();
    if (terminal_is_output())
        descriptors.out = their_terminal_.get();
    else if (run_.output == Output::file)
        descriptors.out = file_.get();

    outcome_.started = Clock::now();
    deadline_ = outcome_.started + run_.deadline;
    pid_ = spawn(command, descriptors);
    running_ = true;
    if (run_.input == Input::terminal)
        unread_input_ = std::move(their_terminal_);
    their_terminal_.reset();
    their_output_.reset();
    their_errors_.reset();
    their_input_.reset();
    pidfd_ = open_pidfd(pid_);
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
    if (running_) // the deadline passed and its output never closed
        reap(Clock::now());
    if (file_.open())
        outcome_.file = read_back(file_);
    if (screen_)
        outcome_.frames = screen_->frames();
    return std::move(outcome_);
}

// Due once the output has shown the key's `after`, plus its delay, and never
// before the key sent last.
void Session::arm_next_key(Clock::time_point now)
{
    if (key_due_ || next_key_ >= run_.keys.size())
        return;
    const Keys& keys = run_.keys[next_key_];
    if (!keys.after.empty()
        && (screen_ ? screen_->text() : seen_).find(keys.after) == std::string::npos)
        return;
    Clock::time_point from = keys.after.empty() ? outcome_.started : now;
    if (!outcome_.keys_sent.empty())
        from = std::max(from, outcome_.keys_sent.back());
    key_due_ = from + keys.delay;
}

bool Session::send_due_key(Clock::time_point now)
{
    if (!running_ || !key_due_ || now < *key_due_)
        return false;
    const Keys& keys = run_.keys[next_key_];
    if (keys.press)
        keys.press();
    else
        write_all(key_end(), keys.text);
    outcome_.keys_sent.push_back(Clock::now());
    ++next_key_;
    key_due_.reset();
    if (next_key_ == run_.keys.size() && run_.end_input_after_keys)
        input_.reset();
    arm_next_key(now);
    return true;
}

void Session::kill_at_deadline(Clock::time_point now)
{
    if (!running_ || now < deadline_ || outcome_.timed_out)
        return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    outcome_.timed_out = true;
}

// Ended, and its output drained (or held by someone else for too long).
bool Session::done(Clock::time_point now) const
{
    if (running_)
        return false;
    const bool reading = terminal_.open() || output_.open() || errors_.open();
    return !reading || now >= outcome_.ended + drain_time;
}

std::vector<pollfd> Session::watch_list() const
{
    std::vector<pollfd> watched;
    for (const Fd* fd : {&terminal_, &output_, &errors_})
        if (fd->open())
            watched.push_back({fd->get(), POLLIN, 0});
    if (running_ && pidfd_)
        watched.push_back({pidfd_->get(), POLLIN, 0});
    return watched;
}

void Session::wait_and_read(Clock::time_point now)
{
    Clock::time_point wake = running_ ? deadline_ : outcome_.ended + drain_time;
    if (running_ && key_due_)
        wake = std::min(wake, *key_due_);
    if (running_ && !pidfd_)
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
        if (pidfd_ && p.fd == pidfd_->get())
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
    Fd& end = fd == terminal_.get() ? terminal_ : fd == output_.get() ? output_ : errors_;
    if (n <= 0) { // end of a pipe; EIO from a terminal no one holds any more
        end.reset();
        return;
    }
    const auto count = static_cast<std::size_t>(n);
    if (&end == &errors_)
        outcome_.errors.append(buffer.data(), count);
    else if (&end == &output_ || terminal_is_output())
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
        write_all(terminal_, screen_->feed(std::string_view(bytes, count), now));
    if (run_.reader_leaves_after > 0 && outcome_.output.size() >= run_.reader_leaves_after)
        output_.reset();
}

// Without a pidfd: look without reaping, then reap.
void Session::look_for_exit(Clock::time_point now)
{
    if (!running_ || pidfd_)
        return;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0
        && info.si_pid == pid_)
        reap(now);
}

void Session::reap(Clock::time_point now)
{
    int status = 0;
    rusage usage{};
    if (::wait4(pid_, &status, 0, &usage) != pid_)
        fail("wait4");
    running_ = false;
    outcome_.ended = now;
    if (WIFEXITED(status))
        outcome_.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        outcome_.signal = WTERMSIG(status);
    outcome_.cpu_us = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1'000'000L
                      + usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
    outcome_.peak_rss_kib = usage.ru_maxrss;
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

Background::Background(const std::vector<std::string>& command,
                       const std::vector<std::string>& environment)
{
    prepare_process();
    const Command line(command, environment, "");
    auto [ours, theirs] = make_pipe();
    const Fd nothing = open_checked("/dev/null", O_RDONLY);
    pid_ = spawn(line, {nothing.get(), theirs.get(), STDERR_FILENO, -1});
    output_ = ours.release();
}

// Asked to end first, so that it can clean up after itself (a display
// server its socket); killed if it has not within a second.
Background::~Background()
{
    ::kill(-pid_, SIGTERM);
    if (exit_status(milliseconds(1000)) == -1 && !reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ::kill(-pid_, SIGKILL);
    ::close(output_);
}

int Background::exit_status(milliseconds timeout)
{
    const Clock::time_point until = Clock::now() + timeout;
    while (!reaped_) {
        int status = 0;
        const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
        if (ended == pid_) {
            reaped_ = true;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        } else if (ended < 0 || Clock::now() >= until) {
            return -1;
        } else {
            std::this_thread::sleep_for(milliseconds(10));
        }
    }
    return status_;
}

std::string Background::read_line(milliseconds timeout)
{
    const Clock::time_point until = Clock::now() + timeout;
    while (unread_.find('\n') == std::string::npos) {
        const auto left = std::chrono::ceil<milliseconds>(until - Clock::now());
        pollfd watched{output_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&watched, 1, static_cast<int>(left.count())) <= 0)
            return "";
        std::array<char, 256> buffer{};
        const ssize_t n = ::read(output_, buffer.data(), buffer.size());
        if (n <= 0)
            return "";
        unread_.append(buffer.data(), static_cast<std::size_t>(n));
    }
    const auto end = unread_.find('\n');
    std::string line = unread_.substr(0, end);
    unread_.erase(0, end + 1);
    return line;
}

Outcome run(const Run& run)
{
    prepare_process();
    Session session(run);
    return session.watch();
}

} // namespace harness
