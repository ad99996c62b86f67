// A case's work beside the timed runs: a folder of its own, and the
// priority and the time that work is given. Shared by the tests and the
// helper programs they run (greeting-own-folder), which link no GoogleTest.
#pragma once

#include <harness/folders.hpp>

#include <chrono>
#include <filesystem>
#include <string>

namespace support {

// A folder of one test's own in the system's temporary folder (or the
// folder `in`, which it does not make), named after `name`, removed with all
// it holds when this goes, or by the test's guard if the test is stopped
// first: nothing of it is left, and no folder above it was made for it; what
// is mounted inside is left, and named on standard error. Throws
// std::system_error when it cannot be made.
class Scratch {
public:
    explicit Scratch(const std::string& name,
                     const std::filesystem::path& in = std::filesystem::temp_directory_path());
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch();

    const std::filesystem::path& path() const { return path_; }

private:
    harness::MadeFolder folder_; // held open from its making to its removal
    std::filesystem::path path_;
};

// Work that nothing times, beside the program's timed runs (a build, a
// packer, a checker of packages): started this much nicer than the tests, so
// that the timed runs have the processors first however few there are, and
// given this long, as it may wait for them and for whatever else keeps the
// machine busy.
constexpr int background_nicer = 10;
constexpr std::chrono::milliseconds background_deadline{600'000};
// A tool's own deadline where its case has CTest's default (greeting_timeout
// in tests/CMakeLists.txt, never under 120 s): one
// that waits longer is told as the tool's, not as the case's timeout. The
// cases given longer (the packages', the builds') pass background_deadline.
constexpr std::chrono::milliseconds tool_deadline{100'000};

} // namespace support
