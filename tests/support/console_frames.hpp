// The reader of what console-reader writes (tests/helpers/console-reader/): one
// line each time the console's cursor moves, the cursor's row and column
// ("row,column"), then each row of the window's text, every field after a
// unit separator (0x1F). Each line is a frame, stamped with when its end
// arrived; a last line cut short, as a run stopped on its way leaves it, is
// none, nor is a line that does not start with the cursor.
#pragma once

#include <harness/run.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace support::console_frames {

// The frames in the output of a run of console-reader, as they arrived.
std::vector<harness::Frame> read_frames(const std::vector<harness::Byte>& output);

// The text of the last frame in console-reader's output so far (as
// harness::Frame::text() gives it), empty before the first: what the
// console shows now, as harness::Run::shown asks.
std::string last_text(std::string_view output);

} // namespace support::console_frames
