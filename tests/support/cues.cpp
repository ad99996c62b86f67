#include "cues.hpp"

#include "expected_message.hpp"
#include "screen_expectations.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace support::cues {
namespace {

using expected::message;

// The message's second line.
std::string second_line()
{
    const std::size_t start = message.find('\n') + 1;
    return message.substr(start, message.find('\n', start) - start);
}

// The length of the second line's first half, a character at the least.
std::size_t part_way_length()
{
    return std::max<std::size_t>(1, second_line().size() / 2);
}

// The program's text as the output shows it in `form`.
std::string written_in(const std::string& text, Form form)
{
    return form == Form::terminal ? crlf(text) : text;
}

// The echo of keys typed on the terminal as the output shows it in `form`:
// none in what the program writes, and on a screen a line break (CR LF) as
// a new row.
std::string echo_in(const std::string& keys, Form form)
{
    if (form == Form::written)
        return "";
    std::string echo = terminal_echo(keys);
    if (form == Form::screen)
        std::erase(echo, '\r');
    return echo;
}

} // namespace

const std::string& part_way()
{
    static const std::string cue = second_line().substr(0, part_way_length());
    return cue;
}

const std::string& rest_of_part_way()
{
    static const std::string rest = second_line().substr(part_way_length());
    return rest;
}

std::size_t shown_by(const std::string& cue, Form form, const std::string& typed_before)
{
    const std::size_t at = message.find(cue);
    if (at == std::string::npos)
        throw std::invalid_argument("a key waits for \"" + cue
                                    + "\", which the message never shows");
    return written_in(message.substr(0, at + cue.size()), form).size()
           + echo_in(typed_before, form).size();
}

Form form_of(const harness::Run& run)
{
    if (run.output != harness::Output::terminal)
        return Form::written;
    return run.screen ? Form::screen : Form::terminal;
}

void place_keys(harness::Run& run)
{
    const Form form = form_of(run);
    const bool echoed = run.input == harness::Input::terminal;
    std::string typed;
    for (harness::Keys& key : run.keys) {
        if (!key.after.empty())
            key.shown_by = shown_by(key.after, form, echoed ? typed : "");
        typed += key.text;
    }
}

} // namespace support::cues
