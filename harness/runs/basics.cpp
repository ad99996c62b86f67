/*
 * Turns clock points into fractional milliseconds, and a screen's rows into plain text or a framed
 * drawing.
 */
#include <harness/basics.hpp>

#include <algorithm>

namespace harness {

double ms(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

std::string Frame::text() const
{
    // Only empty rows at the end are dropped: "a", "", "b", "" gives a, a blank line and b; a
    // screen of empty rows gives an empty string.
    auto last = rows.end();
    while (last != rows.begin() && (last - 1)->empty())
        --last;
    std::string joined;
    for (auto row = rows.begin(); row != last; ++row)
        joined += (row == rows.begin() ? "" : "\n") + *row;
    return joined;
}

std::string Frame::picture() const
{
    std::size_t shown = 0;
    for (std::size_t r = 0; r < rows.size(); ++r)
        if (!rows[r].empty())
            shown = r + 1;
    // The cursor counts from 0, hence the + 1 here and below: the frame reaches it even when it
    // stands past the text.
    shown = std::max(shown, static_cast<std::size_t>(cursor_row) + 1);
    std::size_t width = static_cast<std::size_t>(cursor_column) + 1;
    for (const std::string& row : rows)
        width = std::max(width, row.size());
    const std::string edge = "+" + std::string(width, '-') + "+\n";
    std::string drawn = edge;
    for (std::size_t r = 0; r < shown && r < rows.size(); ++r)
        drawn += "|" + rows[r] + std::string(width - rows[r].size(), ' ') + "|\n";
    return drawn + edge + "cursor at line " + std::to_string(cursor_row + 1) + ", column "
           + std::to_string(cursor_column + 1) + "\n";
}

} // namespace harness
