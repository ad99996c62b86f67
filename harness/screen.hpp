// What a terminal shows of a program's output, drawn by a real terminal
// emulator (libvterm) as the output arrives: for a program that draws on its
// terminal, moving the cursor about, rather than writing plain text to it.
#pragma once

#include "harness.hpp"

#include <string>
#include <string_view>
#include <vector>

struct VTerm;

namespace harness {

// The screen at one moment.
struct Frame {
    Clock::time_point at;
    std::vector<std::string> rows; // each row's text, its trailing blanks left out
    int cursor_row = 0;
    int cursor_column = 0;

    // The rows down to the last one that holds anything, one per line.
    std::string text() const;
    // The screen as a person would look at it, framed, with the cursor shown.
    std::string picture() const;
};

class Screen final : public Emulator {
public:
    // terminal_rows by terminal_columns, as every run's terminal is. Throws
    // std::runtime_error when the harness was built without libvterm.
    Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;
    ~Screen() override;

    // Whether the harness was built with libvterm.
    static bool available();

    std::string feed(std::string_view bytes, Clock::time_point at) override;
    std::string text() const override;

    // Every state the screen went through, one for each piece of output that
    // changed it, the first (empty) one stamped when this was made.
    const std::vector<Frame>& frames() const { return frames_; }

private:
    Frame capture(Clock::time_point at) const;

    VTerm* terminal_ = nullptr;
    std::string answers_;
    std::vector<Frame> frames_;
};

} // namespace harness
