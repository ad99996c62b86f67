// What the package tests share: where a package is found, a folder of a
// test's own to unpack it in, this machine's processor as the packages name
// it, and the checks of a packaged program that each kind of package makes.
#pragma once

#include "rhythm_judge.hpp"
#include "run_deadline.hpp"
#include "screen_expectations.hpp"
#include "test_environment.hpp"

#include <harness/run.hpp>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <iomanip>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace package_cases {

// The one package of that kind that the packaging step left in `dir`.
inline std::filesystem::path package_in(const std::filesystem::path& dir,
                                        const std::string& extension)
{
    std::vector<std::filesystem::path> found;
    if (std::filesystem::is_directory(dir))
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            if (entry.path().extension() == extension)
                found.push_back(entry.path());
    return found.size() == 1 ? found.front() : std::filesystem::path();
}

// A directory of its own for one test, removed with the test.
class Unpacked : public testing::Test {
protected:
    void SetUp() override { dir = scratch.emplace("greeting-package").path(); }

    // What a tool printed, run in this test's directory, its temporary files
    // there too (lintian leaves some behind); it must succeed.
    std::string tool(const std::vector<std::string>& command)
    {
        return support::run_tool(command, dir.string(), {"TMPDIR=" + dir.string()},
                                 support::background_deadline);
    }

    std::optional<support::Scratch> scratch;
    std::filesystem::path dir;
};

// This machine's processor: the Debian architecture of its .deb, the RPM
// architecture of its .rpm, and the control-flow marks its compiler gives
// the program's code.
#if defined(__x86_64__)
inline constexpr const char* native_architecture = "amd64";
inline constexpr const char* native_rpm_architecture = "x86_64";
inline constexpr const char* native_marks = "x86 feature: IBT, SHSTK";
#elif defined(__aarch64__)
inline constexpr const char* native_architecture = "arm64";
inline constexpr const char* native_rpm_architecture = "aarch64";
inline constexpr const char* native_marks = "AArch64 feature: BTI, PAC";
#else
inline constexpr const char* native_architecture = "";
inline constexpr const char* native_rpm_architecture = "";
inline constexpr const char* native_marks = "";
#endif

// The lines of a tool's report, without their ends.
inline std::vector<std::string> lines_of(const std::string& report)
{
    std::vector<std::string> lines;
    std::istringstream split(report);
    for (std::string line; std::getline(split, line);)
        lines.push_back(line);
    return lines;
}

// A moment, in seconds since 1970, as `format` (strftime's) writes it in UTC.
inline std::string utc_time(long long epoch, const char* format)
{
    const auto seconds = static_cast<std::time_t>(epoch);
    std::tm parts{};
    if (gmtime_r(&seconds, &parts) == nullptr)
        return "";
    std::ostringstream text;
    text << std::put_time(&parts, format);
    return text.str();
}

// What Debian's hardening-check reports of the program, line for line. It
// sees PIE, the stack protector, read-only relocations and immediate
// binding. It cannot tell fortified calls or stack clash protection in a
// program that calls no fortifiable function of libc and has no stack frame
// large enough to probe, though the flags are given (ReleaseBuild, in package_deb_test.cpp).
// Control-flow integrity it reports only when every object linked carries
// the marks, and Debian 12's C start files do not; the program's own code
// does (OwnCodeHasControlFlowProtection).
inline void expect_hardened(const std::string& report)
{
    EXPECT_EQ(report, "usr/bin/greeting:\n"
                      " Position Independent Executable: yes\n"
                      " Stack protected: yes\n"
                      " Fortify Source functions: unknown, no protectable libc functions used\n"
                      " Read-only relocations: yes\n"
                      " Immediate binding: yes\n"
                      " Stack clash protection: unknown, no -fstack-clash-protection instructions "
                      "found\n"
                      " Control flow integrity: no, not found! (ignored)\n");
}

// A packaged program, run to a file with its input at its end: the message,
// in its rhythm, under qemu for another processor.
inline void expect_runs(const std::string& program, bool emulated)
{
    harness::Run run;
    run.command = emulated ? support::under_qemu_command(program) : std::vector{program};
    run.output = harness::Output::file;
    run.input = harness::Input::dev_null;
    const support::Allowance& allowance = emulated ? support::under_qemu : support::native;
    run.deadline = support::deadline_for(run, allowance);
    const auto outcome = harness::run(run);
    support::expect_clean_exit(outcome);
    EXPECT_EQ(outcome.file, support::message);
    support::expect_whole_course(outcome, allowance);
}

} // namespace package_cases
