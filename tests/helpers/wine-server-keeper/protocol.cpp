/*
 * Holds the waiting and text helpers that the keeper's other parts share. Waits are given as a
 * deadline on the steady clock, which remaining_ms() turns into a poll timeout, so that repeated
 * polls in hear() share one bound.
 */
#include "protocol.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <poll.h>
#include <unistd.h>

namespace keeper {

seconds wine_start_time()
{
    const char* set = std::getenv("GREETING_WINE_START_TIME");
    char* end = nullptr;
    const long given = set == nullptr ? 0 : std::strtol(set, &end, 10);
    // "90s" stops at the "s" and gives the default, as do 0 and an unset variable; end is read
    // only after a number above 0, when strtol has set it.
    return given > 0 && *end == '\0' ? seconds(given) : default_wine_start_time;
}

void say(const std::string& text)
{
    static_cast<void>(std::fputs(("greeting-wine-server-keeper: " + text + "\n").c_str(), stderr));
}

int remaining_ms(Clock::time_point until)
{
    const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
    // Never negative, which poll would take as waiting for ever, and small enough for an int.
    return static_cast<int>(std::clamp<long long>(left, 0, 1'000'000));
}

bool is_of(std::string_view text, std::size_t size, std::string_view allowed)
{
    return text.size() == size && text.find_first_not_of(allowed) == std::string_view::npos;
}

Heard hear(int fd, std::size_t most, Clock::time_point until)
{
    Heard heard;
    std::array<char, 256> buffer{};
    while (heard.text.size() < most) {
        pollfd readable{fd, POLLIN, 0};
        const int ready = ::poll(&readable, 1, remaining_ms(until));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            heard.in_time = false;
            return heard;
        }
        const ssize_t n =
            ::read(fd, buffer.data(), std::min(buffer.size(), most - heard.text.size()));
        if (n < 0 && errno == EINTR)
            continue;
        // The end of the stream, or a read error, still counts as in time: the caller sees only a
        // shorter text.
        if (n <= 0)
            return heard;
        heard.text.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return heard;
}

} // namespace keeper
