/*
 * Parses console output into frames, one for each line that a line feed ends and that the parser
 * accepts. Both entry points use the same line parser from opposite ends: one walks the timed
 * bytes forward and keeps every frame, the other searches back from the last line feed and stops
 * at the first line that parses. Text after the last line feed reaches neither result.
 */
#include "console_frames.hpp"

#include <charconv>
#include <optional>
#include <string>
#include <utility>

namespace support::console_frames {
namespace {

constexpr char separator = '\x1f';

// The number at `from` in `text` and where it ends, if one is there.
std::optional<std::pair<int, std::size_t>> number_at(const std::string& text, std::size_t from)
{
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [past, error] = std::from_chars(text.data() + from, end, value);
    // A number too large for int is an error too, so its line is no frame.
    if (error != std::errc())
        return std::nullopt;
    return std::pair{value, static_cast<std::size_t>(past - text.data())};
}

// "row,column" and the rows, each after a separator; none if it is not one.
std::optional<harness::Frame> parse_frame(const std::string& line, harness::Clock::time_point at)
{
    const auto row = number_at(line, 0);
    if (!row || row->second >= line.size() || line[row->second] != ',')
        return std::nullopt;
    const auto column = number_at(line, row->second + 1);
    if (!column || column->second >= line.size() || line[column->second] != separator)
        return std::nullopt;
    harness::Frame frame{at, {}, row->first, column->first};
    for (std::size_t field = column->second; field != std::string::npos;) {
        const std::size_t next = line.find(separator, field + 1);
        // At the last field next is npos and the count wraps to a huge one, which substr cuts at
        // the line's end: "3,7", then "ab" and "c" each after a separator, gives the rows "ab" and
        // "c".
        frame.rows.push_back(line.substr(field + 1, next - field - 1));
        field = next;
    }
    return frame;
}

} // namespace

std::vector<harness::Frame> read_frames(const std::vector<harness::Byte>& output)
{
    std::vector<harness::Frame> frames;
    std::string line;
    for (const harness::Byte& byte : output) {
        if (byte.value != '\n') {
            line += byte.value;
            continue;
        }
        if (auto frame = parse_frame(line, byte.at))
            frames.push_back(std::move(*frame));
        line.clear();
    }
    return frames;
}

std::string last_text(std::string_view output)
{
    for (std::size_t end = output.rfind('\n'); end != std::string_view::npos;) {
        // For a line feed at 0, end - 1 would wrap to npos and the search would start again from
        // the back, without end.
        const std::size_t start = end == 0 ? std::string_view::npos : output.rfind('\n', end - 1);
        const std::size_t from = start == std::string_view::npos ? 0 : start + 1;
        if (const auto frame = parse_frame(std::string(output.substr(from, end - from)), {}))
            return frame->text();
        end = start;
    }
    return "";
}

} // namespace support::console_frames
