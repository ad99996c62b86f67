// The keeper's protocol: the letters its two commands and the keeper say
// to each other, how long each waits for a word, and what it says on its
// errors. The one place that a letter or a time of it is written.
//
// One letter a message:
//   - on the ready pipe, from the keeper to `start`: 'l', it holds the lock
//     (within 70 s); then 'u', Wine is up, or 'f' and why it is not (within
//     GREETING_WINE_START_TIME + 5 s). Instead of 'l': 'b', another run's
//     keeper holds the lock, or '!' and why the keeper could not start. The
//     pipe's end before a word: the keeper has gone; `start` fails, saying
//     so, as it does when a word is late.
//   - on the socket beside the lock, from `stop` to the keeper: 'q', stop.
//     The keeper answers 's', it is stopping (`stop` then waits for the
//     lock, within 60 s), or 'n', the asker is not its runner's (`stop`
//     leaves it alone and succeeds). No one listening: the keeper has gone,
//     or never was; `stop` then looks at the lock. No answer within 5 s:
//     `stop` fails, saying so.
//   - in the lock, from the keeper to whoever takes the lock next: its
//     mark, with the lock's identity, while it runs; emptied once it has
//     finished (lock.hpp).
//
// Promises that hear() returns by the time it is given, whatever the other
// side does. Asks its caller to give every wait a bound from here.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace keeper {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// What `stop` asks, what the keeper answers, and what it tells `start`:
// that it holds the lock, then that Wine is up or why it is not.
inline constexpr char stop_request = 'q';
inline constexpr char stopping = 's';
inline constexpr char not_yours = 'n';
inline constexpr char locked = 'l';
inline constexpr char up = 'u';
inline constexpr char busy = 'b';
inline constexpr char failed = 'f';
inline constexpr const char* busy_message =
    "another run of this build folder is using its Wine server; "
    "its Wine cases cannot run beside it";

// How long each wait may last. The keeper waits for one that is finishing
// (lock_time) and stops what a killed one left (up to 32 s) before it says
// that it holds the lock; `start` allows for both. A keeper answers `stop`
// at once, and finishes well within finish_time.
inline constexpr seconds default_wine_start_time{90};
inline constexpr seconds lock_time{30};
inline constexpr seconds locking_time = lock_time + seconds(40);
inline constexpr seconds word_margin{5};
inline constexpr seconds answer_time{5};
inline constexpr seconds finish_time{60};
inline constexpr seconds kill_time{10};
inline constexpr seconds orphan_time{2};
inline constexpr milliseconds step{20};

// How long Wine is given to start: GREETING_WINE_START_TIME seconds, or
// default_wine_start_time unless that is a whole number above 0.
seconds wine_start_time();

// Says `text` on the standard error, as the keeper's.
void say(const std::string& text);

// The milliseconds left until `until`, none once it has passed.
int remaining_ms(Clock::time_point until);

// Whether all of `text`, a name or a mark read, is of `allowed`, and it
// has `size` characters.
bool is_of(std::string_view text, std::size_t size, std::string_view allowed);

// What a descriptor gave, and whether that came in time.
struct Heard {
    std::string text;
    bool in_time = true;
};

// What `fd` gives, up to `most` bytes or its end, within `until`.
Heard hear(int fd, std::size_t most, Clock::time_point until);

} // namespace keeper
