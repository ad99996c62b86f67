#include <harness/background.hpp>

#include <harness/process.hpp>

#include <array>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace harness {

Background::Background(const std::vector<std::string>& command,
                       const std::vector<std::string>& environment)
{
    prepare_process();
    const Command line(command, environment, "");
    auto [ours, theirs] = make_pipe();
    const Fd nothing = open_checked("/dev/null", O_RDONLY);
    child_.emplace(line, Descriptors{nothing.get(), theirs.get(), STDERR_FILENO, -1});
    output_ = std::move(ours);
}

// Asked to end first, so that it can clean up after itself; killed if it
// has not within a second, and whatever of its process group is left with
// it, while it is not yet reaped, so that the group is still its own. Once
// reaped (exit_status()), what is left of its group is the guard's to stop.
Background::~Background()
{
    child_->signal_all(SIGTERM);
    const Clock::time_point until = Clock::now() + milliseconds(1000);
    while (!child_->has_ended() && Clock::now() < until)
        std::this_thread::sleep_for(milliseconds(10));
    child_->signal_all(SIGKILL);
    child_->reap(true);
}

int Background::exit_status(milliseconds timeout)
{
    const Clock::time_point until = Clock::now() + timeout;
    while (!child_->reap(false)) {
        if (Clock::now() >= until)
            return -1;
        std::this_thread::sleep_for(milliseconds(10));
    }
    return child_->ended()->exit_status;
}

std::string Background::read_line(milliseconds timeout)
{
    const Clock::time_point until = Clock::now() + timeout;
    while (unread_.find('\n') == std::string::npos) {
        const auto left = std::chrono::ceil<milliseconds>(until - Clock::now());
        pollfd watched{output_.get(), POLLIN, 0};
        if (left.count() <= 0 || ::poll(&watched, 1, static_cast<int>(left.count())) <= 0)
            return "";
        std::array<char, 256> buffer{};
        const ssize_t n = ::read(output_.get(), buffer.data(), buffer.size());
        if (n <= 0)
            return "";
        unread_.append(buffer.data(), static_cast<std::size_t>(n));
    }
    const auto end = unread_.find('\n');
    std::string line = unread_.substr(0, end);
    unread_.erase(0, end + 1);
    return line;
}

} // namespace harness
