// The record of a run's output as it arrives: its bytes stamped with their
// times, its standard error, its screen, and the limit it is held to; the
// harness's own.
#pragma once

#include "screen.hpp"

#include <harness/run.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace harness {

class Record {
public:
    // A screen too when the run asks for one on its terminal.
    explicit Record(const Run& run);

    // What a piece of output asks of the one who read it.
    struct Taken {
        std::string answers;        // the screen's, to be sent back to the program
        bool reader_leaves = false; // the run's reader stops reading here
    };
    // Output that arrived `at`. Throws std::length_error beyond the run's
    // output limit.
    Taken output(std::string_view bytes, Clock::time_point at);
    // Standard error. Throws std::length_error beyond the run's output limit.
    void errors(std::string_view bytes);

    // The output so far as Keys::after is looked for in it: as the run's
    // `shown` tells it where it has one, else the screen's text where there
    // is a screen, else the bytes.
    std::string shown() const;
    // The output, errors and frames, moved into `outcome`.
    void hand_over(Outcome& outcome);

private:
    void keep_within_limit() const;

    const Run& run_;
    std::vector<Byte> output_;
    std::string errors_;
    std::string seen_; // the output bytes so far
    std::optional<Screen> screen_;
};

} // namespace harness
