// The pseudo-terminal that a run gets, as a terminal window opens: the
// harness makes it and draws its screen at this size, and the tests read
// the screen knowing it.
#pragma once

namespace harness {

inline constexpr int terminal_rows = 24;
inline constexpr int terminal_columns = 80;

} // namespace harness
