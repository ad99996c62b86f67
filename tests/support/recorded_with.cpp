/*
 * Reads the text beside a recording with one position that moves on line by line: the pause first,
 * then an optional heading, after which the rest is taken whole. A malformed line adds a test
 * failure but does not throw, and the caller gets what was read before it.
 */
#include "recorded_with.hpp"

#include "test_environment.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cstddef>

namespace support {
namespace {

// <name>.recorded-with for <name>.txt.
std::string beside(const std::string& recording)
{
    // Just the last ending is replaced: "a.b.txt" gives "a.b.recorded-with".
    const std::size_t dot = recording.rfind('.');
    return recording.substr(0, dot) + ".recorded-with";
}

// The line that starts at `from` and where the next one starts.
std::string line_at(const std::string& text, std::size_t& from)
{
    const std::size_t end = text.find('\n', from);
    std::string line = text.substr(from, end - from);
    from = end == std::string::npos ? text.size() : end + 1;
    return line;
}

} // namespace

RecordedWith recorded_with(const std::string& recording)
{
    const std::string name = beside(recording);
    const std::string text = canned(name);
    RecordedWith with;
    std::size_t at = 0;
    const std::string pause = line_at(text, at);
    const std::string prefix = "pause ";
    long ms = 0;
    const char* const end = pause.data() + pause.size();
    // A missing prefix is turned into a from_chars error, so that the one check below covers it
    // and a bad number alike.
    const auto [past, error] = pause.rfind(prefix, 0) == 0
                                   ? std::from_chars(pause.data() + prefix.size(), end, ms)
                                   : std::from_chars_result{end, std::errc::invalid_argument};
    // The rest must match exactly: "pause 200ms" fails for want of the blank.
    if (error != std::errc() || std::string(past, end) != " ms") {
        ADD_FAILURE() << name << " does not start with \"pause <n> ms\": \"" << pause << "\"";
        return with;
    }
    with.pause = std::chrono::milliseconds(ms);
    if (at == text.size())
        return with;
    if (line_at(text, at) != "message") {
        ADD_FAILURE() << name << ": after the pause, only \"message\" and the message";
        return with;
    }
    // The file's last line break ends the file, not the message.
    const std::size_t size = text.back() == '\n' ? text.size() - 1 : text.size();
    // Where nothing follows the heading, at equals the text's size, and substr gives an empty
    // message even if size - at wraps.
    with.message = text.substr(at, size - at);
    return with;
}

} // namespace support
