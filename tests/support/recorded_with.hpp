// What a recording kept in tests/data/ was made with: the program's pause
// and, where its readers' cases judge the text, the program's message. It
// stands beside the recording, in <name>.recorded-with for <name>.txt:
//
//   pause 200 ms
//   message
//   <the message, line by line, to the end of the file>
//
// A reader's case judges the recording against these, not against what
// the program types today: a changed program leaves its old recordings
// true, and only a case that runs the program answers the change.
#pragma once

#include <chrono>
#include <string>

namespace support {

struct RecordedWith {
    std::chrono::milliseconds pause{};
    std::string message; // empty where the recording's cases judge no text
};

// What `recording` (a file in tests/data/) was made with; the test fails if
// its .recorded-with file cannot be read or is not as above.
RecordedWith recorded_with(const std::string& recording);

} // namespace support
