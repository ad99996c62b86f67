/*
 * Stamps output bytes with their arrival time and gathers them with standard error under one
 * shared size limit. Pieces accumulate through output() and errors(), shown() can be asked in
 * between, and hand_over() comes last, as it moves the bytes out.
 */
#include "record.hpp"

#include <stdexcept>
#include <utility>

namespace harness {

// Only a reference to `run` is kept, so it must outlive the record.
Record::Record(const Run& run) : run_(run)
{
    if (run.screen && run.output == Output::terminal)
        screen_.emplace();
}

Record::Taken Record::output(std::string_view bytes, Clock::time_point at)
{
    for (const char byte : bytes)
        output_.push_back({byte, at});
    seen_.append(bytes);
    Taken taken;
    if (screen_)
        taken.answers = screen_->feed(bytes, at);
    // The piece that reaches the mark is kept whole: with a mark of 10, a first piece of 50 bytes
    // records all 50.
    taken.reader_leaves =
        run_.reader_leaves_after > 0 && output_.size() >= run_.reader_leaves_after;
    keep_within_limit();
    return taken;
}

void Record::errors(std::string_view bytes)
{
    errors_.append(bytes);
    keep_within_limit();
}

std::string Record::shown() const
{
    if (run_.shown)
        return run_.shown(seen_);
    return screen_ ? screen_->text() : seen_;
}

void Record::hand_over(Outcome& outcome)
{
    outcome.output = std::move(output_);
    outcome.errors = std::move(errors_);
    if (screen_)
        outcome.frames = screen_->frames();
}

void Record::keep_within_limit() const
{
    const std::size_t written = output_.size() + errors_.size();
    // Reaching the limit exactly is allowed: at 16384, 16000 bytes of output and 384 of errors
    // pass, and one more throws.
    if (written <= run_.output_limit)
        return;
    throw std::length_error(run_.command.front() + " wrote over " + std::to_string(written)
                            + " bytes, more than the run's limit of "
                            + std::to_string(run_.output_limit)
                            + ": stopped, as a runaway would fill the memory");
}

} // namespace harness
