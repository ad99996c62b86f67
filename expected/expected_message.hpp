// The message the program types and its pause, as the tests and the
// benchmark expect them.
// It is written out here again on purpose: a change to the program's text
// shows up as a failing test instead of passing along unseen.
#pragma once

#include <chrono>
#include <string>

namespace expected {

// "jsut" is the message's own spelling, not a slip of ours: the program
// types it so, and so must it stay.
inline const std::string message = "I Love C++\n"
                                   "I Love JavaScript\n"
                                   "How can I KISS them? :D\n"
                                   "\n"
                                   "Designed jsut for fun to make you smile;\n"
                                   "Just like you do now. :D\n"
                                   "thanks";

// Its last line, after which the cursor rests while the program waits.
inline const std::string last_line = message.substr(message.rfind('\n') + 1);

// The pause after each character.
inline constexpr std::chrono::milliseconds pause{200};

} // namespace expected
