// The size of a run's terminal.
//
// Offers the rows and columns of the pseudo-terminal that a run gets, as a
// terminal window opens. Promises that the harness makes every run's
// terminal, and draws its screen, at this size, so that the tests read the
// screen knowing it. Asks nothing.
#pragma once

namespace harness {

inline constexpr int terminal_rows = 24;
inline constexpr int terminal_columns = 80;

} // namespace harness
