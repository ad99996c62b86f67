#include "cues.hpp"

#include "expected_message.hpp"
#include "screen_expectations.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace support::cues {
namespace {

using expected::message;

// The second line of `text`; empty if it has none.
std::string second_line(const std::string& text)
{
    const std::size_t end_of_first = text.find('\n');
    if (end_of_first == std::string::npos)
        return "";
    const std::size_t start = end_of_first + 1;
    return text.substr(start, text.find('\n', start) - start);
}

// How many places `text` shows `cue` at, counting those that overlap.
std::size_t times_shown(const std::string& text, const std::string& cue)
{
    std::size_t times = 0;
    for (std::size_t at = text.find(cue); at != std::string::npos; at = text.find(cue, at + 1))
        ++times;
    return times;
}

// The program's text as the output shows it in `form`.
std::string written_in(const std::string& text, Form form)
{
    return form == Form::terminal || form == Form::text_mode ? crlf(text) : text;
}

// The echo of keys typed on the terminal as the output shows it in `form`:
// none in what the program writes, and on a screen a line break (CR LF) as
// a new row.
std::string echo_in(const std::string& keys, Form form)
{
    if (form == Form::written || form == Form::text_mode)
        return "";
    std::string echo = terminal_echo(keys);
    if (form == Form::screen || form == Form::console)
        std::erase(echo, '\r');
    return echo;
}

} // namespace

std::string part_way_of(const std::string& text)
{
    const std::string line = second_line(text);
    for (std::size_t length = std::max<std::size_t>(1, line.size() / 2); length <= line.size();
         ++length) {
        std::string cue = line.substr(0, length);
        // A screen reads a row without its trailing blanks: a cue ending
        // in one would never stand there whole.
        if (cue.back() != ' ' && times_shown(text, cue) == 1)
            return cue;
    }
    throw std::invalid_argument(
        "no start of the message's second line \"" + line
        + "\", half of it or more and not ending in a blank, is shown there alone: a key waiting"
          " for it would be typed where the message shows it before");
}

const std::string& part_way()
{
    static const std::string cue = part_way_of(message);
    return cue;
}

const std::string& rest_of_part_way()
{
    static const std::string rest = second_line(message).substr(part_way().size());
    return rest;
}

std::size_t shown_by(const std::string& cue, Form form, const std::string& typed_before)
{
    const std::size_t times = times_shown(message, cue);
    if (times == 0)
        throw std::invalid_argument("a key waits for \"" + cue
                                    + "\", which the message never shows");
    if (times > 1)
        throw std::invalid_argument(
            "a key waits for \"" + cue + "\", which the message shows "
            + (times == 2 ? std::string("twice") : std::to_string(times) + " times")
            + ": a key would be typed at the first");
    const std::string shown = message.substr(0, message.find(cue) + cue.size());
    const std::string echo = echo_in(typed_before, form);
    if (form != Form::screen && form != Form::console)
        return written_in(shown, form).size() + echo.size();
    // As the screen reads: a wrapped line a row more, a blank at a row's end
    // not read. The echo stands where its key came, which can move a wrap by
    // as much as the echo holds: so much more is allowed.
    const Wrapping wrapping = form == Form::screen ? Wrapping::deferred : Wrapping::at_once;
    return laid_out(shown + echo, wrapping).text().size() + echo.size();
}

Form form_of(const harness::Run& run)
{
    if (run.output != harness::Output::terminal)
        return Form::written;
    return run.screen ? Form::screen : Form::terminal;
}

void place_keys(harness::Run& run)
{
    place_keys(run, form_of(run));
}

void place_keys(harness::Run& run, Form form)
{
    const bool echoed = run.input == harness::Input::terminal;
    std::string typed;
    for (harness::Keys& key : run.keys) {
        if (!key.after.empty())
            key.shown_by = shown_by(key.after, form, echoed ? typed : "");
        typed += key.text;
    }
}

} // namespace support::cues
