// The Windows build, run here under Wine with its output to a file or a pipe
// and its input from a pipe: Wine maps a Unix terminal onto a console only
// roughly, while pipes and files behave as they do on Windows.
#include "checks.hpp"
#include "harness.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using harness::Input;
using harness::Keys;
using harness::milliseconds;
using harness::Output;
using namespace checks;

const std::string windows_exe = tools::windows_exe.path;

// Says plainly, as a skipped test, what was missing for the Windows checks.
template <typename Base> class WindowsBuild : public Base {
protected:
    void SetUp() override { SKIP_WITHOUT(tools::windows_exe); }
};

// ---- The .exe starts on a stock Windows ------------------------------------

// DLLs that every Windows installation carries, Windows 7's too: not the
// Universal C Runtime (UCRTBASE.DLL and its API-MS-WIN-CRT-* sets), which
// Windows 7 and 8.1 have only from an update.
const std::set<std::string> system_dlls = {
    "KERNEL32.DLL", "MSVCRT.DLL", "WINMM.DLL",  "USER32.DLL",
    "ADVAPI32.DLL", "NTDLL.DLL",  "WS2_32.DLL",
};

using WindowsExe = WindowsBuild<testing::Test>;

TEST_F(WindowsExe, ImportsOnlyDllsThatShipWithWindows)
{
    SKIP_WITHOUT(tools::mingw_objdump);
    const std::string dump = printed({tools::mingw_objdump.path, "-p", windows_exe});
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
    for (const std::string& dll : imported)
        EXPECT_EQ(system_dlls.count(dll), 1) << dll << " does not ship with Windows 7";
    // Without a 1 ms timer tick each pause would last up to 216 ms.
    EXPECT_NE(dump.find("timeBeginPeriod"), std::string::npos);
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
        printed({tools::llvm_readobj.path, "--coff-resources", windows_exe});
    for (const char* type : {"Type: ICON (ID 3)", "Type: GROUP_ICON (ID 14)",
                             "Type: VERSIONINFO (ID 16)", "Type: MANIFEST (ID 24)"})
        EXPECT_NE(resources.find(type), std::string::npos) << "no " << type << " in\n" << resources;

    // The version resource, as the resource compiler reads it back.
    SKIP_WITHOUT(tools::windres);
    const std::string rc =
        printed({tools::windres.path, "--input", windows_exe, "--output-format", "rc"});
    const std::string version = paths::version;
    for (const std::string& line : {" FILEVERSION " + resource_version(version),
                                    " PRODUCTVERSION " + resource_version(version),
                                    "VALUE \"FileVersion\", \"" + version + "\"",
                                    "VALUE \"ProductVersion\", \"" + version + "\"",
                                    std::string("VALUE \"ProductName\", \"greeting\""),
                                    std::string("VALUE \"OriginalFilename\", \"greeting.exe\""),
                                    std::string("VALUE \"LegalCopyright\", \"Copyright (c) "),
                                    std::string("VALUE \"FileDescription\", \"")})
        EXPECT_NE(rc.find(line), std::string::npos) << "no " << line << " in\n" << rc;

    // The manifest is kept as its text: it runs as the user who starts it.
    std::ifstream exe(windows_exe, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(exe), std::istreambuf_iterator<char>()};
    EXPECT_NE(bytes.find("<requestedExecutionLevel level=\"asInvoker\""), std::string::npos);
    EXPECT_NE(bytes.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"), std::string::npos)
        << "does not declare Windows 10 and 11";
}

// Built twice, the .exe is the same: no link time in its header. It is not
// signed either, as the README tells a Windows user to expect.
TEST_F(WindowsExe, HeaderHoldsNoLinkTimeAndNoSignature)
{
    SKIP_WITHOUT(tools::llvm_readobj);
    const std::string headers = printed({tools::llvm_readobj.path, "--file-headers", windows_exe});
    EXPECT_NE(headers.find("TimeDateStamp: 1970-01-01 00:00:00 (0x0)"), std::string::npos)
        << headers;
    EXPECT_NE(headers.find("CertificateTableSize: 0x0\n"), std::string::npos) << headers;
}

// ---- The run, under Wine ----------------------------------------------------

struct WineCase {
    const char* name;
    Output output;
    Input input;
    std::vector<Keys> keys = {};
    int ended_by = after_typing; // index of the key that ends the run
};

// A failing case is named by its name, not its bytes.
void PrintTo(const WineCase& tested, std::ostream* out)
{
    *out << tested.name;
}

class UnderWine : public WindowsBuild<testing::TestWithParam<WineCase>> {
protected:
    void SetUp() override { SKIP_WITHOUT(tools::windows_exe, tools::wine); }
};

TEST_P(UnderWine, BehavesAsOnWindows)
{
    const WineCase& c = GetParam();

    harness::Run run = under_wine_run(windows_exe);
    run.output = c.output;
    run.input = c.input;
    run.keys = c.keys;
    const auto outcome = made_again_if_wine_did_not_start([&run] { return harness::run(run); });
    const WineErrors errors = split_wine_errors(outcome.errors);
    SCOPED_TRACE(wine_said(errors));
    expect_clean_exit(outcome, errors.program);

    // Text mode: every line break goes out as CR LF.
    if (c.output == Output::file) {
        EXPECT_EQ(outcome.file, crlf(message));
        expect_whole_course(outcome, under_wine);
        return;
    }
    EXPECT_EQ(outcome.raw(), crlf(message));
    if (c.ended_by == after_typing) {
        expect_on_schedule(outcome, under_wine);
        return;
    }
    expect_ended_by_key(outcome, c.ended_by, under_wine);
}

const std::string thanks = "thanks";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Greeting, UnderWine,
    testing::Values(
        WineCase{"FileHoldsCrLfLines", Output::file, Input::dev_null},
        WineCase{"PipeRhythm", Output::pipe, Input::dev_null},
        WineCase{"EnterThenEnter", Output::pipe, Input::pipe,
                 {{"\n", thanks, milliseconds(500)}, {"\n", "", milliseconds(4000)}}, 1},
        WineCase{"CrLfEnterThenCrLfEnter", Output::pipe, Input::pipe,
                 {{"\r\n", thanks, milliseconds(500)}, {"\r\n", "", milliseconds(4000)}}, 1},
        WineCase{"LineOf300", Output::pipe, Input::pipe,
                 {{std::string(300, 'x') + "\n", thanks, milliseconds(500)}}, 0},
        // Text mode reads CR LF as one line break: 254 characters and CR LF
        // are a whole line of 255, and one more Enter is needed.
        WineCase{"LineOf254WithCrLfThenEnter", Output::pipe, Input::pipe,
                 {{std::string(254, 'y') + "\r\n", thanks, milliseconds(500)},
                  {"\r\n", "", milliseconds(4000)}}, 1}),
    case_name<WineCase>);
// clang-format on

} // namespace
