#include "checks.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <vector>

namespace checks {

std::string crlf(const std::string& text)
{
    std::string converted;
    for (char c : text)
        converted += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return converted;
}

std::string printed(const std::vector<std::string>& command, const std::string& directory)
{
    harness::Run run;
    run.command = command;
    run.output = harness::Output::pipe;
    run.directory = directory;
    const auto outcome = harness::run(run);
    EXPECT_EQ(outcome.exit_status, 0) << command.front() << ": " << outcome.errors;
    return outcome.raw();
}

std::vector<std::string> under_qemu_command(const std::string& program)
{
    return {qemu, "-L", paths::arm64_sysroot, program};
}

harness::Run under_wine_run(const std::string& exe)
{
    harness::Run run;
    run.command = {wine, exe};
    // Errors on, the many notes about unfinished parts of Wine off. The
    // loader is named so that Wine starts its helpers with the same one.
    run.environment = {std::string("WINEPREFIX=") + paths::wine_prefix, "WINEDEBUG=fixme-all",
                       "WINELOADER=" + wine};
    return run;
}

namespace {

// Wine's messages start with a thread number and a class: "0048:err:...".
bool is_wine_message(const std::string& line)
{
    const auto colon = line.find(':');
    if (colon == std::string::npos || colon == 0
        || line.find_first_not_of("0123456789abcdef") != colon)
        return false;
    const auto kinds = {"err:", "fixme:", "warn:", "trace:"};
    return std::any_of(kinds.begin(), kinds.end(), [&](const char* kind) {
        return line.compare(colon + 1, std::char_traits<char>::length(kind), kind) == 0;
    });
}

} // namespace

WineErrors split_wine_errors(const std::string& errors)
{
    WineErrors split;
    std::istringstream lines(errors);
    for (std::string line; std::getline(lines, line);)
        (is_wine_message(line) ? split.wine : split.program) += line + '\n';
    return split;
}

std::string wine_said(const WineErrors& errors)
{
    return "Wine's own messages on standard error: "
           + (errors.wine.empty() ? std::string("none") : "\n" + errors.wine);
}

void expect_ended_by_key(const harness::Outcome& outcome, int ended_by, Allowance allowance)
{
    ASSERT_GT(outcome.keys_sent.size(), static_cast<std::size_t>(ended_by))
        << "ended before key " << ended_by << " was sent; output: " << outcome.text();
    const auto deciding_key = outcome.keys_sent[static_cast<std::size_t>(ended_by)];
    EXPECT_GT(outcome.ended, deciding_key) << "ended before key " << ended_by;
    EXPECT_LT(ms(deciding_key, outcome.ended), allowance.reply_ms)
        << "did not end on key " << ended_by;
}

void expect_clean_exit(const harness::Outcome& outcome, const std::string& program_errors)
{
    EXPECT_FALSE(outcome.timed_out) << "still running at the deadline";
    EXPECT_EQ(outcome.signal, 0) << "ended by a signal";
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
std::string number(double ms)
{
    std::ostringstream text;
    text << std::fixed << std::setprecision(1) << ms;
    return text.str();
}

// "1287.3 ms after its time", or "before".
std::string against_time(double offset)
{
    return number(std::abs(offset)) + " ms " + (offset < 0 ? "before" : "after") + " its time";
}

// The latest moment at which the program can have written its first
// character, by what was seen: character k is written k pauses after the
// first, and seen no sooner than it is written.
harness::Clock::time_point typing_began(const std::vector<harness::Clock::time_point>& times)
{
    auto began = times.front();
    for (std::size_t k = 1; k < times.size(); ++k) {
        const std::chrono::duration<double, std::milli> pauses(scheduled_ms(k));
        began = std::min(began,
                         times[k] - std::chrono::duration_cast<harness::Clock::duration>(pauses));
    }
    return began;
}

// A run against the schedule counted from one moment: how far from its time
// each character was seen, and the end (negative: before its time).
struct Offsets {
    std::string from;
    std::vector<double> characters;
    double end;
};

Offsets against_schedule(const std::vector<harness::Clock::time_point>& times,
                         harness::Clock::time_point ended, harness::Clock::time_point anchor,
                         std::string from)
{
    Offsets offsets{std::move(from), {}, ms(anchor, ended) - schedule_end_ms};
    for (std::size_t k = 0; k < times.size(); ++k)
        offsets.characters.push_back(ms(anchor, times[k]) - scheduled_ms(k));
    return offsets;
}

// Fails, naming the first character whose offset breaks a bound, by how
// much, and how many break it.
void expect_characters_within(const Offsets& offsets, const std::function<bool(double)>& breaks,
                              const std::string& bound)
{
    const auto& all = offsets.characters;
    const auto first = std::find_if(all.begin(), all.end(), breaks);
    if (first == all.end())
        return;
    const auto k = static_cast<std::size_t>(first - all.begin());
    ADD_FAILURE() << describe(k) << " was seen " << number(scheduled_ms(k) + *first) << " ms after "
                  << offsets.from << ", " << against_time(*first) << " (" << k << " pauses, "
                  << number(scheduled_ms(k)) << " ms); the bound: " << bound << "; "
                  << std::count_if(all.begin(), all.end(), breaks) << " of " << all.size()
                  << " characters break it";
}

std::string ended(const Offsets& offsets)
{
    return "ended " + against_time(offsets.end) + " (" + std::to_string(message.size())
           + " pauses after " + offsets.from + ")";
}

// Nothing sooner than the schedule from `offsets.from` allows, less `early_ms`.
void expect_no_sooner(const Offsets& offsets, double early_ms)
{
    const std::string bound = "no sooner than " + number(early_ms) + " ms before it";
    expect_characters_within(
        offsets, [early_ms](double o) { return o < -early_ms; }, bound);
    EXPECT_GE(offsets.end, -early_ms)
        << ended(offsets) << ": a pause is missing; the bound: " << bound;
}

// Nothing later than the schedule from `offsets.from` allows, plus `late_ms`
// (and `exit_ms` more for the end).
void expect_no_later(const Offsets& offsets, double late_ms, double exit_ms)
{
    expect_characters_within(
        offsets, [late_ms](double o) { return o > late_ms; },
        "no later than " + number(late_ms) + " ms after it");
    EXPECT_LE(offsets.end, late_ms + exit_ms)
        << ended(offsets) << ", its input being at its end; the bound: no later than "
        << number(late_ms + exit_ms) << " ms after it";
}

double soonest(const Offsets& offsets)
{
    return *std::min_element(offsets.characters.begin(), offsets.characters.end());
}

double latest(const Offsets& offsets)
{
    return *std::max_element(offsets.characters.begin(), offsets.characters.end());
}

double median_interval(const std::vector<harness::Clock::time_point>& times)
{
    std::vector<double> intervals;
    for (std::size_t k = 1; k < times.size(); ++k)
        intervals.push_back(ms(times[k - 1], times[k]));
    std::sort(intervals.begin(), intervals.end());
    return intervals[intervals.size() / 2];
}

} // namespace

void expect_on_schedule(const harness::Outcome& outcome, Allowance allowance)
{
    const auto times = outcome.character_times();
    ASSERT_EQ(times.size(), message.size()) << "output: " << outcome.text();

    const auto began = typing_began(times);
    const double began_ms = ms(outcome.started, began);
    EXPECT_LT(began_ms, allowance.first_character_ms)
        << "typing began " << number(began_ms) << " ms after the start (the first character was "
        << "seen after " << number(ms(outcome.started, times.front()))
        << " ms); the bound: sooner than " << number(allowance.first_character_ms) << " ms";

    const bool from_start = allowance.early_anchor == Allowance::Anchor::start;
    const double early_ms = from_start ? 0 : allowance.lag_ms;
    const Offsets early =
        from_start
            ? against_schedule(times, outcome.ended, outcome.started, "the start")
            : against_schedule(times, outcome.ended, times.front(), "the first character was seen");
    expect_no_sooner(early, early_ms);

    const Offsets late = against_schedule(times, outcome.ended, began, "typing began");
    expect_no_later(late, allowance.late_ms, allowance.exit_ms);
    EXPECT_GE(late.end, -allowance.lag_ms)
        << ended(late) << ": no pause after the last character; the bound: no sooner than "
        << number(allowance.lag_ms) << " ms before it";

    // The figures, for a look at how close a busy machine came to the bounds.
    std::cout << "first character seen after " << number(ms(outcome.started, times.front()))
              << " ms, typing began by " << number(began_ms) << " ms (bound "
              << number(allowance.first_character_ms) << "); soonest " << number(soonest(early))
              << " ms from " << early.from << " (bound " << number(-early_ms) << "), latest "
              << number(latest(late)) << " ms from typing began (bound "
              << number(allowance.late_ms) << "), end " << number(late.end)
              << " ms; median interval " << number(median_interval(times)) << " ms\n";
}

void expect_whole_course(const harness::Outcome& outcome, Allowance allowance)
{
    const double ran_ms = ms(outcome.started, outcome.ended);
    // Its start-up is not seen here: it counts against the first character's allowance.
    const double longest_ms =
        schedule_end_ms + allowance.first_character_ms + allowance.late_ms + allowance.exit_ms;
    EXPECT_GE(ran_ms, schedule_end_ms)
        << "ran " << number(ran_ms) << " ms, less than " << message.size()
        << " pauses: the run was cut short or pauses were skipped";
    EXPECT_LE(ran_ms, longest_ms) << "ran " << number(ran_ms) << " ms, more than " << message.size()
                                  << " pauses and the allowance (" << number(longest_ms) << " ms)";
    std::cout << "ran " << number(ran_ms) << " ms (bounds " << number(schedule_end_ms) << " to "
              << number(longest_ms) << ")\n";
}

} // namespace checks
