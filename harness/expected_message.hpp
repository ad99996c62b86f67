// The message the program types, as the tests and the benchmark expect it.
// It is written out here again on purpose: a change to the program's text
// shows up as a failing test instead of passing along unseen.
#pragma once

#include <string>

namespace expected {

inline const std::string message = "I Love C++\n"
                                   "I Love JavaScript\n"
                                   "How can I KISS them? :D\n"
                                   "\n"
                                   "Designed jsut for fun to make you smile;\n"
                                   "Just like you do now. :D\n"
                                   "thanks";

} // namespace expected
