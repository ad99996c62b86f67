#include "checks.hpp"

#include "folders.hpp"
#include "guard.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <system_error>
#include <vector>

namespace checks {

std::string missing(std::initializer_list<Tool> needed)
{
    for (const Tool& tool : needed)
        if (!tool.found())
            return std::string("not run here: ") + tool.name + " (Debian package " + tool.package
                   + ") was not found";
    return "";
}

Scratch::Scratch(const std::string& name, const std::filesystem::path& in)
{
    std::filesystem::create_directories(in);
    std::string made = (in / (name + "-XXXXXX")).string();
    if (::mkdtemp(made.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), made);
    path_ = made;
    id_ = harness::identify_folder(made).value();
    harness::guard_removes(made); // should the test be stopped before it can
}

Scratch::~Scratch()
{
    harness::remove_folder(path_, id_);
}

std::string crlf(const std::string& text)
{
    std::string converted;
    for (char c : text)
        converted += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return converted;
}

std::string printed(const std::vector<std::string>& command, const std::string& directory,
                    const std::vector<std::string>& environment)
{
    harness::Run run;
    run.command = command;
    run.environment = environment;
    run.output = harness::Output::pipe;
    run.directory = directory;
    run.output_limit = 64 << 20; // a tool's report, not the program's output
    const auto outcome = harness::run(run);
    EXPECT_EQ(outcome.exit_status, 0) << command.front() << ": " << outcome.errors;
    return outcome.raw();
}

std::vector<std::string> under_qemu_command(const std::string& program)
{
    return {tools::qemu_aarch64.path, "-L", paths::arm64_sysroot, program};
}

std::vector<std::string> wine_environment(const std::string& prefix)
{
    // The loader is named so that Wine starts its helpers with the same one.
    return {"WINEPREFIX=" + prefix, "WINEDEBUG=fixme-all",
            std::string("WINELOADER=") + tools::wine.path,
            std::string("WINEDLLOVERRIDES=") + paths::wine_dll_overrides};
}

harness::Run under_wine_run(const std::string& exe)
{
    harness::Run run;
    run.command = {tools::wine.path, exe};
    run.environment = wine_environment(paths::wine_prefix);
    return run;
}

bool wine_did_not_start(const harness::Outcome& outcome)
{
    return outcome.exit_status != 0 && outcome.output.empty() && outcome.file.empty()
           && outcome.errors.find("failed to map the shared user data") != std::string::npos;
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

void expect_ended_by_key(const harness::Outcome& outcome, int ended_by, const Allowance& allowance)
{
    ASSERT_GT(outcome.keys_sent.size(), static_cast<std::size_t>(ended_by))
        << "ended before key " << ended_by << " was sent; output: " << outcome.text();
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

// Fails, naming the first character whose offset breaks its bound, by how
// much, and how many break theirs. `bound` is character k's.
void expect_characters_within(const Offsets& offsets,
                              const std::function<bool(std::size_t, double)>& breaks,
                              const std::function<std::string(std::size_t)>& bound)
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
    ADD_FAILURE() << describe(k) << " " << offsets.seen << " " << number(scheduled_ms(k) + all[k])
                  << " ms after " << offsets.from << ", " << against_time(all[k]) << " (" << k
                  << " pauses, " << number(scheduled_ms(k)) << " ms); the bound: " << bound(k)
                  << "; " << broken << " of " << all.size() << " characters break theirs";
}

std::string ended(const Offsets& offsets)
{
    return "ended " + against_time(*offsets.end) + " (" + std::to_string(message.size())
           + " pauses after " + offsets.from + ")";
}

// Nothing sooner than the schedule from `offsets.from` allows, less `early_ms`.
void expect_no_sooner(const Offsets& offsets, double early_ms)
{
    const auto bound = [early_ms](std::size_t) {
        return "no sooner than " + number(early_ms) + " ms before it";
    };
    expect_characters_within(
        offsets, [early_ms](std::size_t, double o) { return o < -early_ms; }, bound);
    if (offsets.end) {
        EXPECT_GE(*offsets.end, -early_ms)
            << ended(offsets) << ": a pause is missing; the bound: " << bound(0);
    }
}

// How much later than its time character k may be seen.
double lateness_allowed(const Allowance& allowance, std::size_t k)
{
    return allowance.late_ms + static_cast<double>(k) * allowance.late_per_pause_ms;
}

// Nothing later than the schedule from `offsets.from` allows, plus the
// lateness allowed (and its exit for the end).
void expect_no_later(const Offsets& offsets, const Allowance& allowance)
{
    expect_characters_within(
        offsets,
        [&allowance](std::size_t k, double o) { return o > lateness_allowed(allowance, k); },
        [&allowance](std::size_t k) {
            return "no later than " + number(lateness_allowed(allowance, k)) + " ms after it";
        });
    if (!offsets.end)
        return;
    const double end_ms = lateness_allowed(allowance, message.size()) + allowance.exit_ms;
    EXPECT_LE(*offsets.end, end_ms)
        << ended(offsets) << ", its input being at its end; the bound: no later than "
        << number(end_ms) << " ms after it";
    EXPECT_GE(*offsets.end, -allowance.lag_ms)
        << ended(offsets) << ": no pause after the last character; the bound: no sooner than "
        << number(allowance.lag_ms) << " ms before it";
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
void print_figures(const Sightings& seen, harness::Clock::time_point began, double median,
                   const Offsets& early, double early_ms, const Offsets& late,
                   const Allowance& allowance)
{
    std::cout << "first character seen after " << number(ms(seen.started, seen.characters.front()))
              << " ms, typing began by " << number(ms(seen.started, began)) << " ms (bound "
              << number(allowance.startup_ms) << "); soonest " << number(soonest(early))
              << " ms from " << early.from << " (bound " << number(-early_ms) << "), latest "
              << number(latest(late)) << " ms from typing began (bound "
              << number(allowance.late_ms);
    if (allowance.late_per_pause_ms > 0)
        std::cout << " + " << number(allowance.late_per_pause_ms) << " a pause";
    const std::size_t k = nearest_the_bound(late, allowance);
    std::cout << "; nearest it " << describe(k) << ", " << number(late.characters[k]) << " of "
              << number(lateness_allowed(allowance, k)) << " ms)";
    if (late.end)
        std::cout << ", end " << number(*late.end) << " ms";
    std::cout << "; median interval " << number(median) << " ms\n";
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

void expect_on_schedule(const harness::Outcome& outcome, const Allowance& allowance)
{
    const auto times = outcome.character_times();
    ASSERT_EQ(times.size(), message.size()) << "output: " << outcome.text();
    expect_on_schedule(Sightings{outcome.started, times, outcome.ended}, allowance);
}

void expect_on_schedule(const Sightings& seen, const Allowance& allowance)
{
    ASSERT_EQ(seen.characters.size(), message.size()) << "not every character was seen";
    const Times& times = seen.characters;
    const auto began = typing_began(times);
    const double began_ms = ms(seen.started, began);
    EXPECT_LT(began_ms, allowance.startup_ms)
        << "typing began " << number(began_ms) << " ms after the start (the first character was "
        << "seen after " << number(ms(seen.started, times.front()))
        << " ms); the bound: sooner than " << number(allowance.startup_ms) << " ms";

    const bool from_start = allowance.early_anchor == Allowance::Anchor::start;
    const double early_ms = from_start ? 0 : allowance.lag_ms;
    constexpr std::size_t first_characters = 10; // two seconds of typing
    const Offsets early = from_start ? against_schedule(seen, seen.started, "the start")
                                     : against_schedule(seen, typing_began(times, first_characters),
                                                        "typing began by the first ten characters");
    expect_no_sooner(early, early_ms);

    const double median = median_interval(times);
    Allowance this_run = allowance;
    if (allowance.per_pause_as_median)
        this_run.late_per_pause_ms =
            std::clamp(median - pause_ms, 0.0, allowance.late_per_pause_ms);
    Offsets late = against_schedule(latest_written(seen), began, "typing began");
    late.seen = "and every character after it were seen at least";
    expect_no_later(late, this_run);
    print_figures(seen, began, median, early, early_ms, late, this_run);
}

namespace {

// Where each character of the message stands on a screen that shows it from
// the top left corner, and where the cursor stands once it is out: after it
// on its row, or for a line break at the start of the next.
struct Place {
    int row;
    int column;
    bool operator<(const Place& other) const
    {
        return row != other.row ? row < other.row : column < other.column;
    }
};

struct Layout {
    std::vector<std::string> lines;
    std::vector<Place> places; // of each character
    std::vector<Place> after;  // of the cursor once it is out
};

const Layout& message_layout()
{
    static const Layout layout = [] {
        Layout laid{{""}, {}, {}};
        for (const char c : message) {
            const int row = static_cast<int>(laid.lines.size()) - 1;
            const int column = static_cast<int>(laid.lines.back().size());
            laid.places.push_back({row, column});
            if (c == '\n') {
                laid.lines.emplace_back();
                laid.after.push_back({row + 1, 0});
            } else {
                laid.lines.back() += c;
                laid.after.push_back({row, column + 1});
            }
        }
        return laid;
    }();
    return layout;
}

// The frame shows the message up to character k, each in its place, and its
// cursor has gone past it.
bool shows_through(const harness::Frame& frame, std::size_t k)
{
    const Layout& layout = message_layout();
    const Place at = layout.places[k];
    const auto row = static_cast<std::size_t>(at.row);
    if (frame.rows.size() <= row)
        return false;
    for (std::size_t r = 0; r < row; ++r)
        if (frame.rows[r] != layout.lines[r])
            return false;
    const std::string shown = layout.lines[row].substr(0, static_cast<std::size_t>(at.column) + 1);
    std::string has = frame.rows[row]; // its trailing blanks put back
    has.resize(std::max(has.size(), shown.size()), ' ');
    const bool in_place = message[k] == '\n' ? frame.rows[row] == layout.lines[row]
                                             : has.compare(0, shown.size(), shown) == 0;
    return in_place && !(Place{frame.cursor_row, frame.cursor_column} < layout.after[k]);
}

// When each character of the message was first on a screen that shows it
// from the top left corner, in place and with the cursor past it (which is
// all that shows a blank or a line break): as many as were.
Times sightings(const std::vector<harness::Frame>& frames)
{
    Times seen;
    std::size_t f = 0; // a frame that shows character k shows every one before it
    for (std::size_t k = 0; k < message.size(); ++k) {
        while (f < frames.size() && !shows_through(frames[f], k))
            ++f;
        if (f == frames.size())
            break;
        seen.push_back(frames[f].at);
    }
    return seen;
}

} // namespace

void expect_typed_on_screen(const std::vector<harness::Frame>& frames,
                            harness::Clock::time_point started, const Allowance& allowance)
{
    const auto times = sightings(frames);
    ASSERT_EQ(times.size(), message.size())
        << "the message never stood on the screen whole, in place; it went as far as character "
        << times.size();
    expect_on_schedule(Sightings{started, times, std::nullopt}, allowance);
    // A key typed ahead shows only once the program reads it.
    expect_screen(frame_at(frames, times.back() + harness::Clock::duration(1)), laid_out(message),
                  "once the message was out");
}

harness::Frame laid_out(const std::string& text)
{
    harness::Frame frame{{}, {""}, 0, 0};
    for (const char c : text) {
        if (c == '\n' || frame.rows.back().size() == harness::terminal_columns)
            frame.rows.emplace_back();
        if (c != '\n')
            frame.rows.back() += c;
    }
    frame.cursor_row = static_cast<int>(frame.rows.size()) - 1;
    frame.cursor_column = static_cast<int>(frame.rows.back().size());
    if (frame.cursor_column == harness::terminal_columns) { // a full row: the cursor is on the next
        ++frame.cursor_row;
        frame.cursor_column = 0;
    }
    return frame;
}

void expect_screen(const harness::Frame& seen, const harness::Frame& expected,
                   const std::string& when)
{
    EXPECT_TRUE(seen.text() == expected.text() && seen.cursor_row == expected.cursor_row
                && seen.cursor_column == expected.cursor_column)
        << when << ", the screen showed\n"
        << seen.picture() << "instead of\n"
        << expected.picture();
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
        if (key == '\n')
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

void expect_terminal_shows(const harness::Outcome& outcome, const std::vector<std::string>& echoes,
                           const harness::Screen* screen)
{
    const std::string expected = shown_on_terminal(outcome, echoes);
    EXPECT_EQ(outcome.raw(), expected)
        << "the terminal must show the message and the keys' echo where they fell, nothing else";
    if (screen != nullptr)
        expect_screen(screen->frames().back(), laid_out(as_laid_out(expected)), "at the end");
}

void expect_whole_course(const harness::Outcome& outcome, const Allowance& allowance)
{
    const double ran_ms = ms(outcome.started, outcome.ended);
    // Its start-up is not seen here: it counts against the start-up's allowance.
    const double longest_ms = schedule_end_ms + allowance.startup_ms
                              + lateness_allowed(allowance, message.size()) + allowance.exit_ms;
    EXPECT_GE(ran_ms, schedule_end_ms)
        << "ran " << number(ran_ms) << " ms, less than " << message.size()
        << " pauses: the run was cut short or pauses were skipped";
    EXPECT_LE(ran_ms, longest_ms) << "ran " << number(ran_ms) << " ms, more than " << message.size()
                                  << " pauses and the allowance (" << number(longest_ms) << " ms)";
    std::cout << "ran " << number(ran_ms) << " ms (bounds " << number(schedule_end_ms) << " to "
              << number(longest_ms) << ")\n";
}

} // namespace checks
