// A guarded process for the guard's own tests: it starts its guard as every
// test program does, then takes the steps it is given, in order.
//
//   greeting-guard-probe STEP...
//
//   make IN           makes a folder in IN, for the guard to remove; prints
//                     "made PATH", and later steps find PATH in $MADE
//   sleep             starts `sleep 600`, marked as everything it starts
//   stubborn          the same, deaf to SIGTERM
//   slow-exec         forks a child that starts `sleep 600` 50 ms later
//   fork-pause        forks a child that only waits, never starting a program
//   fork-exit         forks a child that ends by exit(), and waits for it
//   threads N         starts N `sleep 600` while another thread talks to the
//                     guard; prints how many of them hold a descriptor of
//                     its own that no program was to inherit
//   sh SCRIPT         runs /bin/sh -c SCRIPT to its end
//   inner STEP... --  starts a probe of its own with those steps, waits
//                     until it says "ready" or ends, and prints what it said
//   signal-reaped     starts and reaps a child, has the next process take
//                     its pid (in a pid namespace of its own, as root
//                     there), signals the reaped child's group, and prints
//                     whether that other process lived through it
//   ready             prints "ready"
//   die               ends by SIGKILL, as a test stopped by its runner
//   wait              waits for ever
//
// It ends normally after the last step.
#include <harness/descriptors.hpp>
#include <harness/guard.hpp>
#include <harness/process.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using harness::Fd;

const std::vector<std::string> sleeper = {"/bin/sleep", "600"};

pid_t start(const std::vector<std::string>& command, int out = -1)
{
    const harness::Command line(command, {}, "");
    const Fd nothing = harness::open_checked("/dev/null", O_RDWR);
    return harness::spawn(line, {nothing.get(), out < 0 ? nothing.get() : out, nothing.get(), -1});
}

// What a process's descriptors are open on: device and inode of each.
using Opened = std::set<std::pair<dev_t, ino_t>>;
Opened opened_by(const std::string& process, bool only_kept_from_programs)
{
    Opened opened;
    const std::string fds = process + "/fd";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
        const int fd = std::stoi(entry.path().filename().string());
        if (only_kept_from_programs && (::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0)
            continue;
        struct stat seen {};
        if (::stat(entry.path().c_str(), &seen) == 0)
            opened.emplace(seen.st_dev, seen.st_ino);
    }
    return opened;
}

// Does the process hold one of ours that no program was to inherit?
bool holds_ours(pid_t pid, const Opened& ours)
{
    const Opened theirs = opened_by("/proc/" + std::to_string(pid), false);
    return std::any_of(theirs.begin(), theirs.end(),
                       [&ours](const auto& open) { return ours.count(open) != 0; });
}

void threads(int count)
{
    // A folder of its own for the guard to hear of, again and again.
    const harness::MadeFolder folder(std::filesystem::temp_directory_path(),
                                     "greeting-guard-probe-");
    std::atomic<bool> done{false};
    std::thread talker([&] {
        while (!done)
            harness::guard_removes(folder);
    });
    std::vector<pid_t> started;
    started.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        started.push_back(start(sleeper));
    done = true;
    talker.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // each has started sleep by then
    const Opened ours = opened_by("/proc/self", true);
    int holding = 0;
    for (const pid_t pid : started)
        holding += holds_ours(pid, ours) ? 1 : 0;
    std::cout << "holding " << holding << " of " << count << std::endl;
}

// Starts a probe with the steps up to "--", and waits until it is ready.
std::size_t inner(const std::vector<std::string>& args, std::size_t at)
{
    std::vector<std::string> command = {"/proc/self/exe"};
    while (at < args.size() && args[at] != "--")
        command.push_back(args[at++]);
    auto [from_inner, to_us] = harness::make_pipe();
    start(command, to_us.get());
    to_us.reset();
    std::string said;
    char c = 0;
    while (said.find("ready\n") == std::string::npos && ::read(from_inner.get(), &c, 1) == 1)
        said += c;
    std::cout << said << std::flush; // what it made, say
    return at + 1;
}

void signal_reaped()
{
    const harness::Command line({"/bin/true"}, {}, "");
    const Fd nothing = harness::open_checked("/dev/null", O_RDWR);
    harness::Child child(line, {nothing.get(), nothing.get(), nothing.get(), -1});
    child.reap(true);
    std::ofstream("/proc/sys/kernel/ns_last_pid") << child.pid() - 1 << std::flush;
    const pid_t other = start(sleeper); // in a session, and so a group, of its own
    if (other != child.pid())
        throw std::runtime_error("the pid did not come round: " + std::to_string(other));
    child.signal_all(SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const bool ended = harness::wait_for(other, false).has_value();
    std::cout << (ended ? "the other process was ended" : "the other process lived") << std::endl;
    ::kill(other, SIGKILL);
    harness::wait_for(other);
}

// Forks a child that does `child`, then ends without a word to the guard.
pid_t forked(const std::function<void()>& child)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        harness::fail("fork");
    if (pid == 0) {
        child();
        std::_Exit(0);
    }
    return pid;
}

std::size_t take_step(const std::vector<std::string>& args, std::size_t at)
{
    const std::string& step = args[at++];
    if (step == "make") {
        const harness::MadeFolder made(args.at(at++), "ours-");
        harness::guard_removes(made);
        std::cout << "made " << made.path() << std::endl;
        if (::setenv("MADE", made.path().c_str(), 1) != 0)
            harness::fail("setenv");
    } else if (step == "sleep") {
        start(sleeper);
    } else if (step == "stubborn") {
        start({"/bin/sh", "-c", "trap '' TERM; exec /bin/sleep 600"});
    } else if (step == "slow-exec") {
        forked([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const harness::Command line(sleeper, {}, "");
            ::execve(line.argv()[0], line.argv(), line.envp());
        });
    } else if (step == "fork-pause") {
        forked([] { ::pause(); });
    } else if (step == "fork-exit") {
        harness::wait_for(forked([] { std::exit(0); }));
    } else if (step == "threads") {
        threads(std::stoi(args.at(at++)));
    } else if (step == "sh") {
        harness::wait_for(start({"/bin/sh", "-c", args.at(at++)}));
    } else if (step == "inner") {
        at = inner(args, at);
    } else if (step == "signal-reaped") {
        signal_reaped();
    } else if (step == "ready") {
        std::cout << "ready" << std::endl;
    } else if (step == "die") {
        static_cast<void>(::raise(SIGKILL));
    } else if (step == "wait") {
        for (;;)
            ::pause();
    } else {
        throw std::invalid_argument("greeting-guard-probe: no step " + step);
    }
    return at;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        harness::guard_this_process();
        const std::vector<std::string> args(argv, argv + argc);
        for (std::size_t at = 1; at < args.size();)
            at = take_step(args, at);
    } catch (const std::exception& error) {
        std::cerr << "greeting-guard-probe: " << error.what() << std::endl;
        return 1;
    }
    return 0;
}
