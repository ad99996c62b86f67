// The Windows build, run here under Wine with its output to a file or a pipe
// and its input from a pipe: Wine maps a Unix terminal onto a console only
// roughly, while pipes and files behave as they do on Windows.
#include "costs.hpp"
#include "cues.hpp"
#include "relay_trace.hpp"
#include "rhythm_judge.hpp"
#include "run_deadline.hpp"
#include "screen_expectations.hpp"
#include "test_environment.hpp"

#include <harness/guard.hpp>
#include <harness/marks.hpp>
#include <harness/run.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using harness::Input;
using harness::Keys;
using harness::milliseconds;
using harness::Output;
using namespace support;
using support::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it here
using testing::HasSubstr;

const std::string windows_exe = tools::windows_exe.path;

// ---- The .exe starts on a stock Windows ------------------------------------

// DLLs that every Windows installation carries, Windows 7's too: not the
// Universal C Runtime (UCRTBASE.DLL and its API-MS-WIN-CRT-* sets), which
// Windows 7 and 8.1 have only from an update.
const std::set<std::string> system_dlls = {
    "KERNEL32.DLL", "MSVCRT.DLL", "WINMM.DLL",  "USER32.DLL",
    "ADVAPI32.DLL", "NTDLL.DLL",  "WS2_32.DLL",
};

// The .exe itself, where the Windows build is made; a skip says so where not.
class WindowsExe : public testing::Test {
protected:
    void SetUp() override { SKIP_WITHOUT(tools::windows_exe); }
};

GREETING_COST("WindowsExe.*", seconds);
TEST_F(WindowsExe, ImportsOnlyDllsThatShipWithWindows)
{
    SKIP_WITHOUT(tools::mingw_objdump);
    const std::string dump = run_tool({tools::mingw_objdump.path, "-p", windows_exe});
    std::istringstream lines(dump);
    std::vector<std::string> imported;
    for (std::string line; std::getline(lines, line);) {
        const auto at = line.find("DLL Name: ");
        if (at == std::string::npos)
            continue;
        std::string dll = line.substr(at + 10);
        for (char& c : dll)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        imported.push_back(dll);
    }
    ASSERT_FALSE(imported.empty()) << "no import table in:\n" << dump;
    EXPECT_THAT(imported, testing::Each(testing::AnyOfArray(system_dlls)))
        << "imports a DLL that does not ship with Windows 7";
    EXPECT_THAT(dump, HasSubstr("timeBeginPeriod"))
        << "without a 1 ms timer tick each pause would last up to 216 ms";
}

// ---- The .exe says what it is ----------------------------------------------

// "1, 0, 0, 0", as a version resource gives 1.0.0.
std::string resource_version(std::string version)
{
    for (auto dot = version.find('.'); dot != std::string::npos; dot = version.find('.', dot))
        version.replace(dot, 1, ", ");
    return version + ", 0";
}

TEST_F(WindowsExe, CarriesItsIconManifestAndVersion)
{
    SKIP_WITHOUT(tools::llvm_readobj);
    const std::string resources =
        run_tool({tools::llvm_readobj.path, "--coff-resources", windows_exe});
    for (const char* type : {"Type: ICON (ID 3)", "Type: GROUP_ICON (ID 14)",
                             "Type: VERSIONINFO (ID 16)", "Type: MANIFEST (ID 24)"})
        EXPECT_THAT(resources, HasSubstr(type));
}

// The version resource, as the resource compiler reads it back.
TEST_F(WindowsExe, VersionResourceSaysItsVersionAndName)
{
    SKIP_WITHOUT(tools::windres);
    const std::string rc =
        run_tool({tools::windres.path, "--input", windows_exe, "--output-format", "rc"});
    const std::string version = paths::version;
    for (const std::string& line : {" FILEVERSION " + resource_version(version),
                                    " PRODUCTVERSION " + resource_version(version),
                                    "VALUE \"FileVersion\", \"" + version + "\"",
                                    "VALUE \"ProductVersion\", \"" + version + "\"",
                                    std::string("VALUE \"ProductName\", \"greeting\""),
                                    std::string("VALUE \"OriginalFilename\", \"greeting.exe\""),
                                    std::string("VALUE \"LegalCopyright\", \"Copyright (c) "),
                                    std::string("VALUE \"FileDescription\", \"")})
        EXPECT_THAT(rc, HasSubstr(line));
}

// The manifest's text as the .exe holds it; empty if it holds none.
std::string manifest_in(const std::string& exe)
{
    std::ifstream file(exe, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const std::string end = "</assembly>";
    const auto from = bytes.find("<assembly");
    const auto to = bytes.find(end, from);
    if (from == std::string::npos || to == std::string::npos)
        return "";
    return bytes.substr(from, to + end.size() - from);
}

// The manifest is kept as its text: it runs as the user who starts it.
TEST_F(WindowsExe, ManifestRunsAsInvokerOnWindows10And11)
{
    const std::string manifest = manifest_in(windows_exe);
    ASSERT_THAT(manifest, testing::Not(testing::IsEmpty())) << "no manifest in " << windows_exe;
    EXPECT_THAT(manifest, HasSubstr("<requestedExecutionLevel level=\"asInvoker\""));
    EXPECT_THAT(manifest, HasSubstr("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"))
        << "does not declare Windows 10 and 11";
}

// The manifest is the one configured from project(), not its template.
TEST_F(WindowsExe, ManifestSaysItsVersion)
{
    const std::string manifest = manifest_in(windows_exe);
    ASSERT_THAT(manifest, testing::Not(testing::IsEmpty())) << "no manifest in " << windows_exe;
    EXPECT_THAT(manifest,
                HasSubstr("name=\"greeting\" version=\"" + std::string(paths::version) + ".0\""));
    EXPECT_THAT(manifest, testing::Not(HasSubstr("@"))) << "a placeholder left in it";
}

// Built twice, the .exe is the same: no link time in its header. It is not
// signed either, as the README tells a Windows user to expect.
TEST_F(WindowsExe, HeaderHoldsNoLinkTimeAndNoSignature)
{
    SKIP_WITHOUT(tools::llvm_readobj);
    const std::string headers = run_tool({tools::llvm_readobj.path, "--file-headers", windows_exe});
    EXPECT_THAT(headers, HasSubstr("TimeDateStamp: 1970-01-01 00:00:00 (0x0)"));
    EXPECT_THAT(headers, HasSubstr("CertificateTableSize: 0x0\n"));
}

// ---- The run, under Wine ----------------------------------------------------

struct WineCase {
    const char* name;
    Output output = Output::pipe;
    Input input = Input::pipe;
    std::vector<Keys> keys = {};
    int ended_by = after_typing; // index of the key that ends the run
};

// Tells each of `run`'s keys where its cue stands in the .exe's output as
// Wine shows it: on the screen of its console, or in the bytes of its
// text-mode pipe, CR LF line breaks and all.
void place_keys_under_wine(harness::Run& run)
{
    cues::place_keys(run, run.screen ? cues::Form::console : cues::Form::text_mode);
}

// A run of the .exe under Wine in the shared prefix, and what it wrote to
// standard error with Wine's own messages told apart.
struct WineRun {
    harness::Outcome outcome;
    WineErrors errors;
};

WineRun run_under_wine(const WineCase& c)
{
    harness::Run run = under_wine_run(windows_exe);
    run.output = c.output;
    run.input = c.input;
    run.keys = c.keys;
    run.deadline = deadline_for(run, under_wine);
    place_keys_under_wine(run);
    auto outcome = made_again_if_wine_did_not_start([&run] { return harness::run(run); });
    auto errors = split_wine_errors(outcome.errors);
    return {std::move(outcome), std::move(errors)};
}

class WineCaseTest : public testing::TestWithParam<WineCase> {
protected:
    void SetUp() override { SKIP_WITHOUT(tools::windows_exe, tools::wine); }
};

// Text mode: every line break goes out as CR LF, to a file as to a pipe.
class UnderWineToFile : public WineCaseTest {};

TEST_P(UnderWineToFile, HoldsCrLfLinesAfterItsWholeCourse)
{
    const auto [outcome, errors] = run_under_wine(GetParam());
    SCOPED_TRACE(wine_said(errors));
    expect_clean_exit(outcome, errors.program);
    EXPECT_EQ(outcome.file, crlf(message));
    expect_whole_course(outcome, under_wine);
}

class UnderWineThroughPipe : public WineCaseTest {};

TEST_P(UnderWineThroughPipe, TypesCrLfLinesOnSchedule)
{
    const auto [outcome, errors] = run_under_wine(GetParam());
    SCOPED_TRACE(wine_said(errors));
    expect_clean_exit(outcome, errors.program);
    EXPECT_EQ(outcome.raw(), crlf(message));
    expect_on_schedule(outcome, under_wine);
}

// Its lines read from a pipe: the run ends on the key that ends its line.
class UnderWine : public WineCaseTest {};

TEST_P(UnderWine, BehavesAsOnWindows)
{
    const auto [outcome, errors] = run_under_wine(GetParam());
    SCOPED_TRACE(wine_said(errors));
    expect_clean_exit(outcome, errors.program);
    EXPECT_EQ(outcome.raw(), crlf(message));
    expect_ended_by_key(outcome, GetParam().ended_by, under_wine);
}

const std::string& thanks = expected::last_line;

GREETING_COST("Greeting/UnderWineToFile.*", wine, shared_wine);
// clang-format off
INSTANTIATE_TEST_SUITE_P(Greeting, UnderWineToFile,
    testing::Values(
        WineCase{.name = "FileHoldsCrLfLines", .output = Output::file, .input = Input::dev_null}),
    case_name<WineCase>);
GREETING_COST("Greeting/UnderWineThroughPipe.*", wine, shared_wine);
INSTANTIATE_TEST_SUITE_P(Greeting, UnderWineThroughPipe,
    testing::Values(WineCase{.name = "PipeRhythm", .input = Input::dev_null}),
    case_name<WineCase>);
GREETING_COST("Greeting/UnderWine.*", wine, shared_wine);
INSTANTIATE_TEST_SUITE_P(Greeting, UnderWine,
    testing::Values(
        WineCase{.name = "EnterThenEnter",
                 .keys = {{"\n", thanks, cues::into_the_wait}, {"\n", "", milliseconds(5000)}},
                 .ended_by = 1},
        WineCase{.name = "CrLfEnterThenCrLfEnter",
                 .keys = {{"\r\n", thanks, cues::into_the_wait}, {"\r\n", "", milliseconds(5000)}},
                 .ended_by = 1},
        WineCase{.name = "LineOf300",
                 .keys = {{std::string(300, 'x') + "\n", thanks, cues::into_the_wait}},
                 .ended_by = 0},
        // Text mode reads CR LF as one line break: 254 characters and CR LF
        // are a whole line of 255, and one more Enter is needed.
        WineCase{.name = "LineOf254WithCrLfThenEnter",
                 .keys = {{std::string(254, 'y') + "\r\n", thanks, cues::into_the_wait},
                          {"\r\n", "", milliseconds(5000)}},
                 .ended_by = 1}),
    case_name<WineCase>);
// clang-format on

// ---- The .exe's own calls, as Wine traces them ------------------------------
//
// Wine's relay trace shows every call a Windows program makes into the
// system's DLLs, thread by thread. The calls of greeting.exe's first thread
// (the one that loaded it) that write, wait or read, each counted once at
// its outermost (WriteFile within fflush, NtWaitForMultipleObjects within
// WaitForSingleObject), whichever of them the runtime uses, must be: the
// fine timer tick asked for; for each character one write of that character
// alone (CR LF for a line break, in text mode) and then one wait of a pause,
// nothing else; the tick handed back; then only reading. Unlike the times
// seen, this holds however long Wine takes to start and whatever the load.

using relay_trace::first_thread;
using relay_trace::program_steps;
using relay_trace::Step;

// Requires steps[at] to be of `kind` with `value`, saying what it should be.
::testing::AssertionResult is_step(const std::vector<Step>& steps, std::size_t at,
                                   const std::string& kind, long long value,
                                   const std::string& should)
{
    if (at < steps.size() && steps[at].kind == kind && steps[at].value == value)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "step " << at << " should be " << should << ", not: "
           << (at < steps.size() ? steps[at].line : std::string("the end of the trace"));
}

struct TraceCase {
    const char* name;
    Output output;
    Input input;
    std::vector<Keys> keys = {};
};

class TracedUnderWine : public testing::TestWithParam<TraceCase> {
protected:
    void SetUp() override { SKIP_WITHOUT(tools::windows_exe, tools::wine); }
};

// Only the calls that count are traced (Wine's RelayInclude): a whole relay
// trace is some 90 000 calls, and slows every Wine program of a busy machine.
void trace_only_what_counts()
{
    run_tool({tools::wine.path, "reg", "add", "HKCU\\Software\\Wine\\Debug", "/v", "RelayInclude",
              "/d", relay_trace::relay_include(), "/f"},
             "", shared_wine_environment());
}

TEST_P(TracedUnderWine, WritesEachCharacterAloneThenWaitsAPause)
{
    const TraceCase& c = GetParam();
    // On the console, the keys wait for "thanks" on the screen.
    if (c.output == Output::terminal)
        SKIP_WITHOUT(tools::libvterm);
    trace_only_what_counts();
    if (HasFailure())
        return;
    harness::Run run = under_wine_run(windows_exe);
    for (std::string& variable : run.environment)
        if (variable.rfind("WINEDEBUG=", 0) == 0)
            variable += ",+timestamp,+relay,+loaddll";
    run.output = c.output;
    run.input = c.input;
    run.keys = c.keys;
    run.output_limit = 16 << 20; // the trace: some 100 KB
    run.screen = c.output == Output::terminal;
    run.deadline = deadline_for(run, run.screen ? on_wine_console : under_wine);
    place_keys_under_wine(run);
    const auto outcome = made_again_if_wine_did_not_start([&] { return harness::run(run); });
    EXPECT_EQ(outcome.exit_status, 0);
    const std::string thread = first_thread(outcome.errors);
    ASSERT_FALSE(thread.empty()) << "no greeting.exe loaded in the trace";
    const std::vector<Step> steps = program_steps(outcome.errors, thread);

    std::size_t at = 0;
    while (at < steps.size() && steps[at].kind == "read")
        ++at;
    ASSERT_TRUE(is_step(steps, at, "tick", 1, "the 1 ms timer tick asked for, first"));
    for (std::size_t k = 0; k < message.size(); ++k) {
        const long long bytes = message[k] == '\n' ? 2 : 1; // text mode: CR LF
        ASSERT_TRUE(is_step(steps, ++at, "write", bytes,
                            "character " + std::to_string(k) + " written alone"));
        ASSERT_TRUE(is_step(steps, ++at, "wait", expected::pause.count(),
                            "one wait of " + std::to_string(expected::pause.count())
                                + " ms after character " + std::to_string(k)));
    }
    ASSERT_TRUE(is_step(steps, ++at, "untick", 1, "the timer tick handed back after the pauses"));
    for (++at; at < steps.size(); ++at)
        EXPECT_EQ(steps[at].kind, "read") << "after the pauses, only reading: " << steps[at].line;
}

const Keys enter_after_message{"\r", thanks, cues::into_the_wait};

GREETING_COST("Greeting/TracedUnderWine.*", wine, shared_wine);
// clang-format off
INSTANTIATE_TEST_SUITE_P(Greeting, TracedUnderWine,
    testing::Values(
        TraceCase{.name = "Pipe", .output = Output::pipe, .input = Input::dev_null},
        // Wine's console, on a terminal: Enter, and Enter again.
        TraceCase{.name = "Console",
                  .output = Output::terminal,
                  .input = Input::terminal,
                  .keys = {enter_after_message, {"\r", "", milliseconds(500)}}}),
    case_name<TraceCase>);
// clang-format on

} // namespace
