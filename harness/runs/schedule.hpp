// A run's keys and actions as one list of steps, when each is due, and
// whether the text the next one waits for can still come: the harness's own.
#pragma once

#include <harness/basics.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace harness {

// Something to do to the program (type keys, take an action) once its
// output has shown `after` (at once if it is empty) and `delay` has passed
// since then; `after` comes, if at all, by the time what it is looked for
// in is `shown_by` long, where that is not 0.
struct Step {
    std::function<void()> take;
    std::string after;
    milliseconds delay{0};
    std::size_t shown_by = 0;
};

// The steps in their order: each is due once the output has shown what it
// waits for, plus its delay, and never before the step taken before it.
class Schedule {
public:
    Schedule(std::vector<Step> steps, Clock::time_point started);

    // Makes the next step due if the output, `shown` so far, has shown what
    // it waits for.
    void arm(const std::string& shown, Clock::time_point now);
    // When the next step is due; none until it is armed, or when all are taken.
    const std::optional<Clock::time_point>& due() const { return due_; }
    // Takes the next step if it is due; whether it did.
    bool take_due(Clock::time_point now);
    // The text the next step waits for while the output has not shown it;
    // empty once it has, or when it waits for none, or all are taken.
    const std::string& waiting_for() const;
    // Whether the output, `shown` so far, has passed where the text the
    // next step waits for would stand.
    bool passed(const std::string& shown) const;
    // When each step was taken.
    const std::vector<Clock::time_point>& taken() const { return taken_; }

private:
    std::vector<Step> steps_;
    Clock::time_point started_;
    std::size_t next_ = 0;
    std::optional<Clock::time_point> due_;
    std::vector<Clock::time_point> taken_;
};

} // namespace harness
