#include "harness.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace harness {
namespace {

[[noreturn]] void fail(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// A descriptor that closes itself; every one is opened close-on-exec so that
// a program started from another thread (the benchmark runs several at once)
// never inherits a descriptor that is not its own.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

Fd open_checked(const char* path, int flags)
{
    const int fd = ::open(path, flags | O_CLOEXEC);
    if (fd < 0)
        fail(path);
    return Fd(fd);
}

std::pair<Fd, Fd> make_pipe()
{
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0)
        fail("pipe2");
    return {Fd(ends[0]), Fd(ends[1])};
}

// A pseudo-terminal with the system's default settings: canonical input with
// echo, and output post-processing that turns a line break into CR LF.
std::pair<Fd, Fd> make_terminal()
{
    Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master.open())
        fail("posix_openpt");
    if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0)
        fail("unlockpt");
    std::array<char, 128> name{};
    if (::ptsname_r(master.get(), name.data(), name.size()) != 0)
        fail("ptsname_r");
    Fd slave = open_checked(name.data(), O_RDWR | O_NOCTTY);
    return {std::move(master), std::move(slave)};
}

// A regular file that no one else can see: it has no name once opened.
Fd make_anonymous_file()
{
    std::string path = "/tmp/harness-output-XXXXXX";
    if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0')
        path = std::string(tmp) + "/harness-output-XXXXXX";
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0)
        fail("mkostemp");
    ::unlink(path.c_str());
    return Fd(fd);
}

// Descriptors 0 to 2 must be taken before any others are opened, so that no
// pipe or terminal of a run lands on them (a test runner may start us with
// standard input closed). Writing to a pipe whose program has already ended
// must come back as an error, not end the test.
void prepare_process()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (int fd = 0; fd <= 2; ++fd)
            if (::fcntl(fd, F_GETFD) == -1)
                if (::open("/dev/null", O_RDWR) != fd) // lands on the lowest free: fd
                    fail("/dev/null");
        static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
    });
}

void write_all(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // the program has gone; what it did not get it did not read
        done += static_cast<std::size_t>(n);
    }
}

// What the child does between fork and exec: only async-signal-safe calls.
[[noreturn]] void become_program(char* const* argv, char* const* envp, const char* directory,
                                 int in, int out, int err, int terminal)
{
    // Default dispositions and no blocked signals, whatever the test runner
    // had: an interrupt must act on the program as it would from a shell.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU})
        ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    // A session of its own, with the pseudo-terminal as its controlling
    // terminal, so that a ^C typed there interrupts it as on a real console.
    ::setsid();
    if (terminal >= 0)
        ::ioctl(terminal, TIOCSCTTY, 0);

    if (in >= 0)
        ::dup2(in, STDIN_FILENO);
    else
        ::close(STDIN_FILENO);
    if (out >= 0)
        ::dup2(out, STDOUT_FILENO);
    else
        ::close(STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);

    if (*directory != '\0' && ::chdir(directory) != 0)
        ::_exit(127);
    ::execve(argv[0], argv, envp);
    ::_exit(127);
}

std::optional<Fd> open_pidfd(pid_t pid)
{
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return Fd(static_cast<int>(fd));
    }
#else
    (void)pid;
#endif
    return std::nullopt;
}

} // namespace

double ms(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double Outcome::seconds_from_start(Clock::time_point t) const
{
    return ms(started, t) / 1000.0;
}

namespace {

// Is output[i] the CR of a CR LF that arrived in one piece?
bool joined_cr(const std::vector<Byte>& output, std::size_t i)
{
    return output[i].value == '\r' && i + 1 < output.size() && output[i + 1].value == '\n'
           && output[i + 1].at == output[i].at;
}

} // namespace

std::string Outcome::raw() const
{
    std::string raw;
    for (const Byte& byte : output)
        raw += byte.value;
    return raw;
}

std::string Outcome::text() const
{
    std::string text;
    for (std::size_t i = 0; i < output.size(); ++i)
        if (!joined_cr(output, i))
            text += output[i].value;
    return text;
}

std::vector<Clock::time_point> Outcome::character_times() const
{
    std::vector<Clock::time_point> times;
    for (std::size_t i = 0; i < output.size(); ++i)
        if (!joined_cr(output, i))
            times.push_back(output[i].at);
    return times;
}

Outcome run(const Run& run)
{
    prepare_process();
    if (run.command.empty())
        throw std::invalid_argument("harness::run: no command");

    Outcome outcome;

    // The child's ends (closed in the parent once it has started) and ours.
    Fd terminal_master;
    Fd terminal_slave;
    if (run.output == Output::terminal || run.input == Input::terminal)
        std::tie(terminal_master, terminal_slave) = make_terminal();

    Fd output_read;
    Fd child_output;
    Fd output_file;
    switch (run.output) {
    case Output::terminal:
        break;
    case Output::pipe:
        std::tie(output_read, child_output) = make_pipe();
        break;
    case Output::file:
        output_file = make_anonymous_file();
        break;
    case Output::dev_full:
        child_output = open_checked("/dev/full", O_WRONLY);
        break;
    case Output::closed:
        break;
    }
    Fd input_write;
    Fd child_input;
    switch (run.input) {
    case Input::terminal:
        break;
    case Input::pipe:
        std::tie(child_input, input_write) = make_pipe();
        break;
    case Input::dev_null:
        child_input = open_checked("/dev/null", O_RDONLY);
        break;
    case Input::closed:
        break;
    }
    auto [errors_read, child_errors] = make_pipe();

    const int out_fd = run.output == Output::terminal ? terminal_slave.get()
                       : run.output == Output::file   ? output_file.get()
                                                      : child_output.get();
    const int in_fd = run.input == Input::terminal ? terminal_slave.get() : child_input.get();
    const int key_fd = run.input == Input::terminal ? terminal_master.get() : input_write.get();

    std::vector<std::string> args = run.command;
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = run.environment;
    std::size_t inherited_count = 0;
    while (environ[inherited_count] != nullptr)
        ++inherited_count;
    std::vector<char*> envp; // the added first: they win over inherited twins
    envp.reserve(environment.size() + inherited_count + 1);
    for (std::string& added : environment)
        envp.push_back(added.data());
    envp.insert(envp.end(), environ, environ + inherited_count);
    envp.push_back(nullptr);

    outcome.started = Clock::now();
    const pid_t pid = ::fork();
    if (pid < 0)
        fail("fork");
    if (pid == 0)
        become_program(argv.data(), envp.data(), run.directory.c_str(), in_fd, out_fd,
                       child_errors.get(), terminal_slave.get());

    terminal_slave.reset();
    child_output.reset();
    child_input.reset();
    child_errors.reset();
    std::optional<Fd> pidfd = open_pidfd(pid);

    const Clock::time_point deadline = outcome.started + run.deadline;
    std::string seen; // the raw output so far, for `after`
    std::size_t next_key = 0;
    std::optional<Clock::time_point> key_due;
    bool running = true;

    const auto arm_next_key = [&](Clock::time_point now) {
        if (key_due || next_key >= run.keys.size())
            return;
        const Keys& keys = run.keys[next_key];
        if (keys.after.empty() || seen.find(keys.after) != std::string::npos) {
            const Clock::time_point from = keys.after.empty() ? outcome.started : now;
            const Clock::time_point after_previous =
                outcome.keys_sent.empty() ? from : std::max(from, outcome.keys_sent.back());
            key_due = after_previous + keys.delay;
        }
    };
    const auto reap = [&](Clock::time_point now) {
        int status = 0;
        rusage usage{};
        if (::wait4(pid, &status, 0, &usage) != pid)
            fail("wait4");
        running = false;
        outcome.ended = now;
        if (WIFEXITED(status))
            outcome.exit_status = WEXITSTATUS(status);
        if (WIFSIGNALED(status))
            outcome.signal = WTERMSIG(status);
        outcome.cpu_us = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1'000'000L
                         + usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
        outcome.peak_rss_kib = usage.ru_maxrss;
    };

    arm_next_key(outcome.started);
    std::array<char, 4096> buffer{};
    for (;;) {
        Clock::time_point now = Clock::now();
        if (running && now >= deadline && !outcome.timed_out) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            outcome.timed_out = true;
        }
        const bool reading = terminal_master.open() || output_read.open() || errors_read.open();
        if (!running && (!reading || now >= outcome.ended + std::chrono::seconds(2)))
            break; // ended, and its output is drained (or held by someone else)

        if (running && key_due && now >= *key_due) {
            write_all(key_fd, run.keys[next_key].text);
            outcome.keys_sent.push_back(Clock::now());
            ++next_key;
            key_due.reset();
            if (next_key == run.keys.size() && run.end_input_after_keys)
                input_write.reset();
            arm_next_key(now);
            continue;
        }

        Clock::time_point wake = running ? deadline : outcome.ended + std::chrono::seconds(2);
        if (running && key_due)
            wake = std::min(wake, *key_due);
        if (running && !pidfd)
            wake = std::min(wake, now + milliseconds(2));

        std::vector<pollfd> watched;
        for (const Fd* fd : {&terminal_master, &output_read, &errors_read})
            if (fd->open())
                watched.push_back({fd->get(), POLLIN, 0});
        if (running && pidfd)
            watched.push_back({pidfd->get(), POLLIN, 0});
        const auto timeout =
            std::chrono::ceil<milliseconds>(std::max(wake - now, Clock::duration::zero()));
        if (::poll(watched.data(), watched.size(), static_cast<int>(timeout.count())) < 0) {
            if (errno == EINTR)
                continue;
            fail("poll");
        }
        now = Clock::now();

        for (const pollfd& p : watched) {
            if (p.revents == 0)
                continue;
            if (pidfd && p.fd == pidfd->get()) {
                reap(now);
                continue;
            }
            const ssize_t n = ::read(p.fd, buffer.data(), buffer.size());
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (p.fd == errors_read.get()) {
                if (n <= 0)
                    errors_read.reset();
                else
                    outcome.errors.append(buffer.data(), static_cast<std::size_t>(n));
                continue;
            }
            if (n <= 0) { // end of a pipe; EIO from a terminal no one holds
                if (p.fd == terminal_master.get())
                    terminal_master.reset();
                else
                    output_read.reset();
                continue;
            }
            const bool is_output =
                (p.fd == terminal_master.get()) == (run.output == Output::terminal);
            if (!is_output)
                continue; // the echo of keys on an input-only terminal
            for (ssize_t i = 0; i < n; ++i)
                outcome.output.push_back({buffer[static_cast<std::size_t>(i)], now});
            seen.append(buffer.data(), static_cast<std::size_t>(n));
            if (run.reader_leaves_after > 0 && outcome.output.size() >= run.reader_leaves_after)
                output_read.reset();
        }
        if (running && !pidfd) { // no pidfd: look without reaping, then reap
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0
                && info.si_pid == pid)
                reap(now);
        }
        arm_next_key(now);
    }

    if (running) // the deadline passed and its output never closed
        reap(Clock::now());
    if (output_file.open()) {
        std::string contents;
        for (off_t offset = 0;;) {
            const ssize_t n = ::pread(output_file.get(), buffer.data(), buffer.size(), offset);
            if (n <= 0)
                break;
            contents.append(buffer.data(), static_cast<std::size_t>(n));
            offset += n;
        }
        outcome.file = std::move(contents);
    }
    return outcome;
}

} // namespace harness
