#include "screen_expectations.hpp"

#include <harness/terminal.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

void harness::PrintTo(const Frame& frame, std::ostream* out)
{
    *out << "the screen\n" << frame.picture();
}

namespace support {

std::string crlf(const std::string& text)
{
    std::string converted;
    for (char c : text)
        converted += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return converted;
}

namespace {

// A place on a screen, its row and column counted from 0.
struct Place {
    int row;
    int column;
    bool operator<(const Place& other) const
    {
        return row != other.row ? row < other.row : column < other.column;
    }
};

// The row as a screen is read: without its trailing blanks.
std::string trimmed(std::string row)
{
    row.erase(row.find_last_not_of(' ') + 1);
    return row;
}

// A screen's cursor laying out text from the top left corner, wrapping as
// the screen does. Its rows hold every blank written, trailing ones too.
class Pen {
public:
    explicit Pen(Wrapping wrapping) : wrapping_(wrapping) {}

    // Lays out `c`; returns where it went, or for a line break where the
    // cursor was.
    Place put(char c)
    {
        if (c == '\n') {
            const Place at = cursor();
            rows_.emplace_back();
            return at;
        }
        if (rows_.back().size() == columns) // the wrap deferred till now
            rows_.emplace_back();
        const Place at = cursor();
        rows_.back() += c;
        if (rows_.back().size() == columns && wrapping_ == Wrapping::at_once)
            rows_.emplace_back();
        return at;
    }

    // Where the cursor stands: while a wrap is deferred, on the last column.
    Place cursor() const
    {
        return {static_cast<int>(rows_.size()) - 1,
                static_cast<int>(std::min(rows_.back().size(), columns - 1))};
    }

    const std::vector<std::string>& rows() const { return rows_; }

private:
    static constexpr std::size_t columns = harness::terminal_columns;
    Wrapping wrapping_;
    std::vector<std::string> rows_{""};
};

// Where each character of the message stands on a screen that shows it from
// the top left corner, and where the cursor has to be for it to count as out:
// after it on its row, or for a line break at the start of the next. Where
// the cursor waits on the last column for the next character, a blank there
// is out once the cursor has left the row; any other character there shows
// as soon as it is out.
struct Layout {
    std::vector<std::string> lines; // the screen's rows, trailing blanks kept
    std::vector<Place> places;      // of each character
    std::vector<Place> after;       // of the cursor once it is out
};

Layout message_layout(Wrapping wrapping)
{
    Layout laid;
    Pen pen(wrapping);
    for (const char c : message) {
        const Place at = pen.put(c);
        laid.places.push_back(at);
        const bool waits = wrapping == Wrapping::deferred && c != '\n'
                           && at.column == harness::terminal_columns - 1;
        laid.after.push_back(waits && c == ' ' ? Place{at.row + 1, 0} : pen.cursor());
    }
    laid.lines = pen.rows();
    return laid;
}

// The frame shows the message up to character k, each in its place, and its
// cursor has gone past it.
bool shows_through(const Layout& layout, const harness::Frame& frame, std::size_t k)
{
    const Place at = layout.places[k];
    const auto row = static_cast<std::size_t>(at.row);
    if (frame.rows.size() <= row)
        return false;
    for (std::size_t r = 0; r < row; ++r)
        if (frame.rows[r] != trimmed(layout.lines[r]))
            return false;
    const std::string shown = layout.lines[row].substr(0, static_cast<std::size_t>(at.column) + 1);
    std::string has = frame.rows[row]; // its trailing blanks put back
    has.resize(std::max(has.size(), shown.size()), ' ');
    const bool in_place = message[k] == '\n' ? frame.rows[row] == trimmed(layout.lines[row])
                                             : has.compare(0, shown.size(), shown) == 0;
    return in_place && !(Place{frame.cursor_row, frame.cursor_column} < layout.after[k]);
}

// When each character of the message was first on a screen that shows it
// from the top left corner, in place and with the cursor past it (which is
// all that shows a blank or a line break): as many as were.
std::vector<harness::Clock::time_point> sightings(const std::vector<harness::Frame>& frames,
                                                  Wrapping wrapping)
{
    const Layout layout = message_layout(wrapping);
    std::vector<harness::Clock::time_point> seen;
    std::size_t f = 0; // a frame that shows character k shows every one before it
    for (std::size_t k = 0; k < message.size(); ++k) {
        while (f < frames.size() && !shows_through(layout, frames[f], k))
            ++f;
        if (f == frames.size())
            break;
        seen.push_back(frames[f].at);
    }
    return seen;
}

} // namespace

void expect_typed_on_screen(const std::vector<harness::Frame>& frames,
                            harness::Clock::time_point started, const Allowance& allowance,
                            Wrapping wrapping)
{
    const auto times = sightings(frames, wrapping);
    ASSERT_EQ(times.size(), message.size())
        << "the message never stood on the screen whole, in place; it went as far as character "
        << times.size();
    expect_on_schedule(Sightings{started, times, std::nullopt}, allowance);
    // A key typed ahead shows only once the program reads it.
    expect_screen(frame_at(frames, times.back() + harness::Clock::duration(1)),
                  laid_out(message, wrapping), "once the message was out");
}

harness::Frame laid_out(const std::string& text, Wrapping wrapping)
{
    Pen pen(wrapping);
    for (const char c : text)
        pen.put(c);
    harness::Frame frame{{}, {}, pen.cursor().row, pen.cursor().column};
    for (const std::string& row : pen.rows())
        frame.rows.push_back(trimmed(row));
    return frame;
}

void expect_screen(const harness::Frame& seen, const harness::Frame& expected,
                   const std::string& when)
{
    EXPECT_THAT(seen, same_screen_as(expected)) << when << ", the screen should have been\n"
                                                << expected.picture();
}

testing::Matcher<const harness::Frame&> same_screen_as(const harness::Frame& expected)
{
    using harness::Frame;
    return testing::AllOf(
        testing::Property("text", &Frame::text, expected.text()),
        testing::Field("cursor_row", &Frame::cursor_row, expected.cursor_row),
        testing::Field("cursor_column", &Frame::cursor_column, expected.cursor_column));
}

const harness::Frame& frame_at(const std::vector<harness::Frame>& frames,
                               harness::Clock::time_point moment)
{
    auto after = std::find_if(frames.begin(), frames.end(),
                              [moment](const harness::Frame& f) { return f.at >= moment; });
    return after == frames.begin() ? frames.front() : *(after - 1);
}

std::string terminal_echo(const std::string& keys)
{
    std::string echo;
    for (const char key : keys) {
        if (key == '\n' || key == '\r')
            echo += "\r\n";
        else if (key == '\x04')
            continue;
        else if (key >= 0 && key < ' ')
            echo += {'^', static_cast<char>(key + '@')};
        else
            echo += key;
    }
    return echo;
}

namespace {

// The bytes a terminal shows of a run: the program's text with each echo
// just after the part of it that had arrived before its key was sent.
std::string shown_on_terminal(const harness::Outcome& outcome,
                              const std::vector<std::string>& echoes)
{
    const std::string written = crlf(message);
    std::string shown;
    std::size_t echoed = 0; // bytes of echo so far
    std::size_t from = 0;   // in what the program writes
    for (std::size_t k = 0; k < outcome.keys_sent.size() && k < echoes.size(); ++k) {
        const auto arrived = static_cast<std::size_t>(std::count_if(
            outcome.output.begin(), outcome.output.end(),
            [&](const harness::Byte& byte) { return byte.at < outcome.keys_sent[k]; }));
        const std::size_t to =
            std::clamp(arrived - std::min(arrived, echoed), from, written.size());
        shown += written.substr(from, to - from) + echoes[k];
        echoed += echoes[k].size();
        from = to;
    }
    if (outcome.signal == 0) // else the program ended with the last key
        shown += written.substr(from);
    return shown;
}

// "\r\n" as one line break, as a screen lays it out.
std::string as_laid_out(std::string shown)
{
    for (auto at = shown.find("\r\n"); at != std::string::npos; at = shown.find("\r\n", at))
        shown.erase(at, 1);
    return shown;
}

} // namespace

void expect_terminal_shows(const harness::Outcome& outcome, const std::vector<std::string>& echoes)
{
    const std::string expected = shown_on_terminal(outcome, echoes);
    EXPECT_EQ(outcome.raw(), expected)
        << "the terminal must show the message and the keys' echo where they fell, nothing else";
    if (!outcome.frames.empty())
        expect_screen(outcome.frames.back(), laid_out(as_laid_out(expected), Wrapping::deferred),
                      "at the end");
}

} // namespace support
