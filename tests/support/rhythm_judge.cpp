#include "rhythm_judge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace support {

namespace {

// "; key 1 waited for \"…\", which the output never showed", where the
// output never showed the text of the first key not typed.
std::string waiting(const harness::Outcome& outcome)
{
    if (outcome.waited_for.empty())
        return "";
    return "; key " + std::to_string(outcome.keys_sent.size()) + " waited for \""
           + outcome.waited_for + "\", which the output never showed";
}

} // namespace

void expect_ended_by_key(const harness::Outcome& outcome, int ended_by, const Allowance& allowance)
{
    ASSERT_GT(outcome.keys_sent.size(), static_cast<std::size_t>(ended_by))
        << "ended before key " << ended_by << " was sent" << waiting(outcome)
        << "; output: " << outcome.text();
    const auto deciding_key = outcome.keys_sent[static_cast<std::size_t>(ended_by)];
    EXPECT_LT(ms(deciding_key, outcome.ended), allowance.reply_ms)
        << "did not end on key " << ended_by;
    // An end seen late could still be the answer to the key before: it must
    // come later than an answer may take.
    if (ended_by > 0) {
        const auto key_before = outcome.keys_sent[static_cast<std::size_t>(ended_by) - 1];
        EXPECT_GT(ms(key_before, outcome.ended), allowance.reply_ms)
            << "ended within " << allowance.reply_ms << " ms of key " << ended_by - 1
            << ", the one before key " << ended_by << ": it may have ended on that one";
    }
}

void expect_clean_exit(const harness::Outcome& outcome, const std::string& program_errors)
{
    EXPECT_FALSE(outcome.timed_out) << "still running at the deadline" << waiting(outcome);
    EXPECT_EQ(outcome.signal, 0) << "ended by a signal" << waiting(outcome);
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(program_errors, "") << "standard error must stay unused";
}

namespace {

// "character 40 'I' of line 3", to say which one a bound caught.
std::string describe(std::size_t k)
{
    const auto line = 1 + std::count(message.begin(), message.begin() + static_cast<long>(k), '\n');
    std::ostringstream said;
    said << "character " << k;
    if (message[k] == '\n')
        said << ", the line break after line " << line << ',';
    else
        said << " '" << message[k] << "' of line " << line;
    return said.str();
}

// Milliseconds to a tenth, for the messages.
std::string format_ms(double ms)
{
    std::ostringstream text;
    text << std::fixed << std::setprecision(1) << ms;
    return text.str();
}

// "1287.3 ms after its time", or "before".
std::string against_time(double offset)
{
    return format_ms(std::abs(offset)) + " ms " + (offset < 0 ? "before" : "after") + " its time";
}

using Times = std::vector<harness::Clock::time_point>;

// The latest moment at which the program can have written its first
// character, by what was seen of the first `by` characters: character k is
// written k pauses after the first, and seen no sooner than it is written.
harness::Clock::time_point typing_began(const Times& times, std::size_t by = message.size())
{
    auto began = times.front();
    for (std::size_t k = 1; k < std::min(by, times.size()); ++k) {
        const std::chrono::duration<double, std::milli> pauses(scheduled_ms(k));
        began = std::min(began,
                         times[k] - std::chrono::duration_cast<harness::Clock::duration>(pauses));
    }
    return began;
}

// A run against the schedule counted from one moment: how far from its time
// each character was seen, and the end if it is judged (negative: before
// its time).
struct Offsets {
    std::string from;
    std::vector<double> characters;
    std::optional<double> end;
    std::string seen = "was seen"; // what is said of the character a bound caught
};

Offsets against_schedule(const Sightings& seen, harness::Clock::time_point anchor, std::string from)
{
    Offsets offsets{std::move(from), {}, std::nullopt};
    for (std::size_t k = 0; k < seen.characters.size(); ++k)
        offsets.characters.push_back(ms(anchor, seen.characters[k]) - scheduled_ms(k));
    if (seen.ended)
        offsets.end = ms(anchor, *seen.ended) - schedule_end_ms;
    return offsets;
}

// Adds to `verdict` the first character whose offset breaks its bound, by
// how much, and how many break theirs. `bound` is character k's.
void check_characters(const Offsets& offsets,
                      const std::function<bool(std::size_t, double)>& breaks,
                      const std::function<std::string(std::size_t)>& bound, Verdict& verdict)
{
    const auto& all = offsets.characters;
    std::size_t broken = 0;
    std::optional<std::size_t> first;
    for (std::size_t k = 0; k < all.size(); ++k)
        if (breaks(k, all[k])) {
            ++broken;
            first = first.value_or(k);
        }
    if (!first)
        return;
    const std::size_t k = *first;
    std::ostringstream said;
    said << describe(k) << " " << offsets.seen << " " << format_ms(scheduled_ms(k) + all[k])
         << " ms after " << offsets.from << ", " << against_time(all[k]) << " (" << k << " pauses, "
         << format_ms(scheduled_ms(k)) << " ms); the bound: " << bound(k) << "; " << broken
         << " of " << all.size() << " characters break theirs";
    verdict.broken.push_back(said.str());
}

std::string describe_end(const Offsets& offsets)
{
    return "ended " + against_time(*offsets.end) + " (" + std::to_string(message.size())
           + " pauses after " + offsets.from + ")";
}

// Nothing sooner than the schedule from `offsets.from` allows, less `early_ms`.
void check_no_sooner(const Offsets& offsets, double early_ms, Verdict& verdict)
{
    const auto bound = [early_ms](std::size_t) {
        return "no sooner than " + format_ms(early_ms) + " ms before it";
    };
    check_characters(
        offsets, [early_ms](std::size_t, double o) { return o < -early_ms; }, bound, verdict);
    if (offsets.end && *offsets.end < -early_ms)
        verdict.broken.push_back(describe_end(offsets)
                                 + ": a pause is missing; the bound: " + bound(0));
}

// How much later than its time character k may be seen.
double lateness_allowed(const Allowance& allowance, std::size_t k)
{
    return allowance.late_ms + static_cast<double>(k) * allowance.late_per_pause_ms;
}

// Nothing later than the schedule from `offsets.from` allows, plus the
// lateness allowed (and its exit for the end).
void check_no_later(const Offsets& offsets, const Allowance& allowance, Verdict& verdict)
{
    check_characters(
        offsets,
        [&allowance](std::size_t k, double o) { return o > lateness_allowed(allowance, k); },
        [&allowance](std::size_t k) {
            return "no later than " + format_ms(lateness_allowed(allowance, k)) + " ms after it";
        },
        verdict);
    if (!offsets.end)
        return;
    const double end_ms = lateness_allowed(allowance, message.size()) + allowance.exit_ms;
    if (*offsets.end > end_ms)
        verdict.broken.push_back(describe_end(offsets)
                                 + ", its input being at its end; the bound: no later than "
                                 + format_ms(end_ms) + " ms after it");
    if (*offsets.end < -allowance.lag_ms)
        verdict.broken.push_back(describe_end(offsets)
                                 + ": no pause after the last character; the bound: no sooner "
                                   "than "
                                 + format_ms(allowance.lag_ms) + " ms before it");
}

double soonest(const Offsets& offsets)
{
    return *std::min_element(offsets.characters.begin(), offsets.characters.end());
}

double latest(const Offsets& offsets)
{
    return *std::max_element(offsets.characters.begin(), offsets.characters.end());
}

// The character that came nearest its bound above.
std::size_t nearest_the_bound(const Offsets& offsets, const Allowance& allowance)
{
    std::size_t nearest = 0;
    for (std::size_t k = 1; k < offsets.characters.size(); ++k)
        if (offsets.characters[k] - lateness_allowed(allowance, k)
            > offsets.characters[nearest] - lateness_allowed(allowance, nearest))
            nearest = k;
    return nearest;
}

double median_interval(const Times& times)
{
    std::vector<double> intervals;
    for (std::size_t k = 1; k < times.size(); ++k)
        intervals.push_back(ms(times[k - 1], times[k]));
    std::sort(intervals.begin(), intervals.end());
    return intervals[intervals.size() / 2];
}

// The figures, for a look at how close a busy machine came to the bounds.
std::string figures(const Sightings& seen, harness::Clock::time_point began, double median,
                    const Offsets& early, double early_ms, const Offsets& late,
                    const Allowance& allowance)
{
    std::ostringstream said;
    said << "first character seen after " << format_ms(ms(seen.started, seen.characters.front()))
         << " ms, typing began by " << format_ms(ms(seen.started, began)) << " ms (bound "
         << format_ms(allowance.startup_ms) << "); soonest " << format_ms(soonest(early))
         << " ms from " << early.from << " (bound " << format_ms(-early_ms) << "), latest "
         << format_ms(latest(late)) << " ms from typing began (bound "
         << format_ms(allowance.late_ms);
    if (allowance.late_per_pause_ms > 0)
        said << " + " << format_ms(allowance.late_per_pause_ms) << " a pause";
    const std::size_t k = nearest_the_bound(late, allowance);
    said << "; nearest it " << describe(k) << ", " << format_ms(late.characters[k]) << " of "
         << format_ms(lateness_allowed(allowance, k)) << " ms)";
    if (late.end)
        said << ", end " << format_ms(*late.end) << " ms";
    said << "; median interval " << format_ms(median) << " ms";
    return said.str();
}

// The latest moment at which each character can have been written, by what
// was seen of it and of every later one: character j is written j - k
// pauses after character k, and seen no sooner; and the program ends a pause
// after the last one. A sighting held up on its own is thus judged by the
// next ones, which were not; a program that is late makes every later one
// late too.
Sightings latest_written(const Sightings& seen)
{
    using Duration = harness::Clock::duration;
    const auto pause =
        std::chrono::duration_cast<Duration>(std::chrono::duration<double, std::milli>(pause_ms));
    Sightings written = seen;
    Times& times = written.characters;
    if (seen.ended)
        times.back() = std::min(times.back(), *seen.ended - pause);
    for (std::size_t k = times.size() - 1; k-- > 0;)
        times[k] = std::min(times[k], times[k + 1] - pause);
    return written;
}

} // namespace

Verdict judge(const Sightings& seen, const Allowance& allowance)
{
    Verdict verdict;
    if (seen.characters.size() != message.size()) {
        verdict.broken.push_back("not every character was seen: "
                                 + std::to_string(seen.characters.size()) + " of "
                                 + std::to_string(message.size()));
        return verdict;
    }
    const Times& times = seen.characters;
    const auto began = typing_began(times);
    const double began_ms = ms(seen.started, began);
    if (began_ms >= allowance.startup_ms)
        verdict.broken.push_back("typing began " + format_ms(began_ms)
                                 + " ms after the start (the first character was seen after "
                                 + format_ms(ms(seen.started, times.front()))
                                 + " ms); the bound: sooner than " + format_ms(allowance.startup_ms)
                                 + " ms");

    const bool from_start = allowance.early_anchor == Allowance::Anchor::start;
    const double early_ms = from_start ? 0 : allowance.lag_ms;
    const Offsets early =
        from_start ? against_schedule(seen, seen.started, "the start")
                   : against_schedule(seen, typing_began(times, first_characters_seen),
                                      "typing began by the first "
                                          + std::to_string(first_characters_seen) + " characters");
    check_no_sooner(early, early_ms, verdict);

    const double median = median_interval(times);
    Allowance this_run = allowance;
    if (allowance.per_pause_as_median)
        this_run.late_per_pause_ms =
            std::clamp(median - pause_ms, 0.0, allowance.late_per_pause_ms);
    Offsets late = against_schedule(latest_written(seen), began, "typing began");
    late.seen = "and every character after it were seen at least";
    check_no_later(late, this_run, verdict);
    verdict.figures = figures(seen, began, median, early, early_ms, late, this_run);
    return verdict;
}

void expect_on_schedule(const Sightings& seen, const Allowance& allowance)
{
    const Verdict verdict = judge(seen, allowance);
    for (const std::string& broken : verdict.broken)
        ADD_FAILURE() << broken;
    if (!verdict.figures.empty())
        std::cout << verdict.figures << "\n";
}

void expect_on_schedule(const harness::Outcome& outcome, const Allowance& allowance)
{
    const auto times = outcome.character_times();
    ASSERT_EQ(times.size(), message.size()) << "output: " << outcome.text();
    expect_on_schedule(Sightings{outcome.started, times, outcome.ended}, allowance);
}

void expect_whole_course(const harness::Outcome& outcome, const Allowance& allowance)
{
    const double ran_ms = ms(outcome.started, outcome.ended);
    // Its start-up is not seen here: it counts against the start-up's allowance.
    const double longest_ms = schedule_end_ms + allowance.startup_ms
                              + lateness_allowed(allowance, message.size()) + allowance.exit_ms;
    EXPECT_GE(ran_ms, schedule_end_ms)
        << "ran " << format_ms(ran_ms) << " ms, less than " << message.size()
        << " pauses: the run was cut short or pauses were skipped";
    EXPECT_LE(ran_ms, longest_ms) << "ran " << format_ms(ran_ms) << " ms, more than "
                                  << message.size() << " pauses and the allowance ("
                                  << format_ms(longest_ms) << " ms)";
    std::cout << "ran " << format_ms(ran_ms) << " ms (bounds " << format_ms(schedule_end_ms)
              << " to " << format_ms(longest_ms) << ")\n";
}

} // namespace support
