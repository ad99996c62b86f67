// The screen of a run's terminal, drawn by a real terminal emulator
// (libvterm) as the program's output arrives; the harness's own.
#pragma once

#include <harness/basics.hpp>
#include <harness/terminal.hpp>

#include <string>
#include <string_view>
#include <vector>

struct VTerm;

namespace harness {

class Screen {
public:
    // terminal_rows by terminal_columns, as every run's terminal is. Throws
    // std::runtime_error when the harness was built without libvterm.
    Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;
    ~Screen();

    // Takes the bytes that arrived at `at`; returns what the terminal sends
    // back (its answers to the program's queries), to go to the program.
    std::string feed(std::string_view bytes, Clock::time_point at);
    // The text on the screen now, row by row, each row's trailing blanks left out.
    std::string text() const;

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
