/*
 * Works through the steps one at a time. arm sets the next step's due time; take_due runs the step
 * and clears that time, so arm must be called again before the next. While a due time is set, no
 * text counts as awaited.
 */
#include "schedule.hpp"

#include <algorithm>
#include <utility>

namespace harness {

Schedule::Schedule(std::vector<Step> steps, Clock::time_point started)
    : steps_(std::move(steps)), started_(started)
{
}

void Schedule::arm(const std::string& shown, Clock::time_point now)
{
    if (due_ || next_ >= steps_.size())
        return;
    const Step& step = steps_[next_];
    if (!step.after.empty() && shown.find(step.after) == std::string::npos)
        return;
    Clock::time_point from = step.after.empty() ? started_ : now;
    // After a step taken at 500 ms, a textless one with a 200 ms delay is due at 700, not 200.
    if (!taken_.empty())
        from = std::max(from, taken_.back());
    due_ = from + step.delay;
}

const std::string& Schedule::waiting_for() const
{
    static const std::string none;
    return due_ || next_ >= steps_.size() ? none : steps_[next_].after;
}

bool Schedule::passed(const std::string& shown) const
{
    // Also keeps next_ in range below.
    if (waiting_for().empty())
        return false;
    const std::size_t by = steps_[next_].shown_by;
    return by > 0 && shown.size() >= by;
}

bool Schedule::take_due(Clock::time_point now)
{
    if (!due_ || now < *due_)
        return false;
    steps_[next_].take();
    // Read afresh, so the next delay counts from the action's end.
    taken_.push_back(Clock::now());
    ++next_;
    due_.reset();
    return true;
}

} // namespace harness
