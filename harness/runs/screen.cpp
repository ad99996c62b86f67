/*
 * Feeds a program's output to a libvterm terminal and keeps a history of what it showed. Each
 * feed() writes the bytes in, captures the screen and adds a frame if the text or cursor differs
 * from the last one; text() reads the newest frame. What the terminal answers gathers in answers_
 * during the write and is returned by the same call. Without libvterm the constructor throws, so
 * the other members there only satisfy the linker.
 */
#include "screen.hpp"

#include <cstdint>
#include <stdexcept>

#if defined(GREETING_HAVE_LIBVTERM)
#include <vterm.h>
#endif

namespace harness {

#if defined(GREETING_HAVE_LIBVTERM)

namespace {

// What the terminal answers goes back to the program.
void collect_answer(const char* bytes, std::size_t count, void* answers)
{
    static_cast<std::string*>(answers)->append(bytes, count);
}

// A code point as UTF-8.
void append_utf8(std::string& text, std::uint32_t c)
{
    if (c < 0x80) {
        text += static_cast<char>(c);
        return;
    }
    if (c < 0x800) {
        text += static_cast<char>(0xC0 | (c >> 6));
    } else {
        // U+20AC takes three bytes: 0xE2 here, then 0x82 and 0xAC, each carrying six bits.
        if (c < 0x10000) {
            text += static_cast<char>(0xE0 | (c >> 12));
        } else {
            text += static_cast<char>(0xF0 | (c >> 18));
            text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        }
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    text += static_cast<char>(0x80 | (c & 0x3F));
}

} // namespace

bool screen_available()
{
    return true;
}

Screen::Screen() : terminal_(vterm_new(terminal_rows, terminal_columns))
{
    if (terminal_ == nullptr)
        throw std::runtime_error("vterm_new failed");
    vterm_set_utf8(terminal_, 1);
    // libvterm keeps this address, so the object must stay where it was made.
    vterm_output_set_callback(terminal_, collect_answer, &answers_);
    vterm_screen_reset(vterm_obtain_screen(terminal_), 1);
    // From here on frames_ is never empty, which feed() and text() rely on when they call back().
    frames_.push_back(capture(Clock::now()));
}

Screen::~Screen()
{
    vterm_free(terminal_);
}

std::string Screen::feed(std::string_view bytes, Clock::time_point at)
{
    answers_.clear();
    vterm_input_write(terminal_, bytes.data(), bytes.size());
    vterm_screen_flush_damage(vterm_obtain_screen(terminal_));
    Frame now = capture(at);
    const Frame& last = frames_.back();
    // Rows hold text alone, so output that changes only colours adds no frame.
    if (now.rows != last.rows || now.cursor_row != last.cursor_row
        || now.cursor_column != last.cursor_column)
        frames_.push_back(std::move(now));
    return answers_;
}

std::string Screen::text() const
{
    return frames_.back().text();
}

Frame Screen::capture(Clock::time_point at) const
{
    const VTermScreen* screen = vterm_obtain_screen(terminal_);
    Frame frame{at, {}, 0, 0};
    for (int r = 0; r < terminal_rows; ++r) {
        std::string row;
        for (int c = 0; c < terminal_columns; ++c) {
            VTermScreenCell cell{};
            vterm_screen_get_cell(screen, VTermPos{r, c}, &cell);
            if (cell.chars[0] == UINT32_MAX) // the second half of a wide character
                continue;
            // A cell never written still takes up its column, or the text after it would shift
            // left.
            if (cell.chars[0] == 0)
                row += ' ';
            for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i)
                append_utf8(row, cell.chars[i]);
        }
        // On a blank row the search gives npos, and npos + 1 wraps to 0, so the whole row is
        // erased.
        row.erase(row.find_last_not_of(' ') + 1);
        frame.rows.push_back(std::move(row));
    }
    VTermPos cursor{};
    vterm_state_get_cursorpos(vterm_obtain_state(terminal_), &cursor);
    frame.cursor_row = cursor.row;
    frame.cursor_column = cursor.col;
    return frame;
}

#else

bool screen_available()
{
    return false;
}

Screen::Screen()
{
    throw std::runtime_error(
        "the harness was built without libvterm (Debian package libvterm-dev)");
}

Screen::~Screen() = default;

std::string Screen::feed(std::string_view /*bytes*/, Clock::time_point /*at*/)
{
    return "";
}

std::string Screen::text() const
{
    return "";
}

Frame Screen::capture(Clock::time_point at) const
{
    return Frame{at, {}, 0, 0};
}

#endif

} // namespace harness
