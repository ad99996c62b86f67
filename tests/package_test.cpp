// The packages as a user receives them, and as Debian's own checks see them:
// the .deb's description and contents, its policy and hardening, the program
// run from an unpacked .deb and an unpacked .zip, and the changelog they
// carry. Nothing is installed into the system.
#include "checks.hpp"
#include "harness.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using harness::Input;
using harness::Output;
using namespace checks;

const std::string dpkg_deb = paths::dpkg_deb; // empty: not found

// The one package of that kind that the packaging step left in `dir`.
fs::path package_in(const fs::path& dir, const std::string& extension)
{
    std::vector<fs::path> found;
    if (fs::is_directory(dir))
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().extension() == extension)
                found.push_back(entry.path());
    return found.size() == 1 ? found.front() : fs::path();
}

// A directory of its own for one test, removed with the test.
class Unpacked : public testing::Test {
protected:
    void SetUp() override
    {
        std::string name = (fs::temp_directory_path() / "greeting-package-XXXXXX").string();
        ASSERT_NE(::mkdtemp(name.data()), nullptr);
        dir = name;
    }
    void TearDown() override
    {
        if (!dir.empty())
            fs::remove_all(dir);
    }

    // What a tool printed, run in this test's directory; it must succeed.
    std::string tool(const std::vector<std::string>& command)
    {
        return printed(command, dir.string());
    }

    fs::path dir;
};

// A .deb of the native build or of the arm64 one, and how its program runs here.
struct Deb {
    const char* name;
    const char* dir;          // where the packaging step left it
    const char* architecture; // its Debian architecture, empty: this machine's
    bool emulated;            // its program runs under qemu here
    const char* object;       // the program's object code in its release build
    const char* marks;        // the control-flow marks that object code carries
};

// A failing case is named by its name, not its bytes.
void PrintTo(const Deb& tested, std::ostream* out)
{
    *out << tested.name;
}

class DebPackage : public Unpacked, public testing::WithParamInterface<Deb> {
protected:
    void SetUp() override
    {
        if (dpkg_deb.empty())
            GTEST_SKIP() << "package checks not run: dpkg-deb was not found";
        if (GetParam().emulated && arm64_greeting.empty())
            GTEST_SKIP() << no_arm64;
        deb = package_in(GetParam().dir, ".deb");
        ASSERT_FALSE(deb.empty()) << "no single .deb in " << GetParam().dir;
        Unpacked::SetUp();
    }

    // The program of the unpacked package.
    fs::path unpacked_program()
    {
        tool({dpkg_deb, "--extract", deb.string(), dir.string()});
        return dir / "usr/bin/greeting";
    }

    fs::path deb;
};

TEST_P(DebPackage, DescribesItself)
{
    const std::string info = tool({dpkg_deb, "--info", deb.string()});
    const std::string version = std::string(" Version: ") + paths::version + "\n";
    const std::string architecture = std::string(" Architecture: ") + GetParam().architecture;
    for (const std::string& field : {std::string(" Package: greeting\n"), version, architecture,
                                     std::string(" Section: misc\n"), std::string(" Maintainer: "),
                                     std::string(" Description: "), std::string(" Depends: "),
                                     std::string("libc6 (>= "), std::string("libstdc++6 (>= ")})
        EXPECT_NE(info.find(field), std::string::npos) << "no \"" << field << "\" in\n" << info;
}

// The licence is in Debian's copyright file, and nowhere else.
TEST_P(DebPackage, HoldsTheProgramItsManualCopyrightAndChangelog)
{
    const std::string contents = tool({dpkg_deb, "--contents", deb.string()});
    for (const char* file :
         {" ./usr/bin/greeting\n", " ./usr/share/man/man1/greeting.1.gz\n",
          " ./usr/share/doc/greeting/copyright\n", " ./usr/share/doc/greeting/changelog.gz\n",
          " ./usr/share/doc/greeting/README.md\n"})
        EXPECT_NE(contents.find(file), std::string::npos) << "no" << file << "in\n" << contents;
    EXPECT_EQ(contents.find("LICENSE"), std::string::npos) << contents;
}

// Not a single tag, of any severity, experimental ones included.
TEST_P(DebPackage, PassesLintianSilently)
{
    if (std::string(paths::lintian).empty())
        GTEST_SKIP() << "lintian checks not run: lintian (Debian package lintian) was not found";
    const auto said = tool({paths::lintian, "--pedantic", "--display-info",
                            "--display-experimental", "--tag-display-limit", "0", deb.string()});
    EXPECT_EQ(said, "");
}

// Every protection that Debian's hardening-check looks for. Its control-flow
// line is left to the next test: it asks for marks that the linker sets only
// when every object linked has them, and Debian 12's C start files have none.
TEST_P(DebPackage, ProgramIsHardened)
{
    if (std::string(paths::hardening_check).empty())
        GTEST_SKIP() << "hardening not checked: hardening-check (Debian package devscripts) was "
                        "not found";
    const auto said =
        tool({paths::hardening_check, "--nocfprotection", unpacked_program().string()});
    std::istringstream lines(said);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(": no") != std::string::npos) {
            EXPECT_EQ(line.rfind(" Control flow integrity:", 0), 0U) << said;
        }
    }
}

// The program's own code is built with the processor's control-flow
// protection: x86's indirect-branch tracking and shadow stacks, arm64's
// branch targets and pointer authentication.
TEST_P(DebPackage, OwnCodeHasControlFlowProtection)
{
    if (std::string(GetParam().marks).empty())
        GTEST_SKIP() << "no control-flow protection known for this processor";
    if (std::string(paths::readelf).empty())
        GTEST_SKIP() << "not checked: readelf (Debian package binutils) was not found";
    const auto said = tool({paths::readelf, "--notes", GetParam().object});
    EXPECT_NE(said.find(GetParam().marks), std::string::npos) << said;
}

TEST_P(DebPackage, UnpackedProgramRuns)
{
    if (GetParam().emulated && qemu.empty())
        GTEST_SKIP() << no_qemu;
    harness::Run run;
    const std::string program = unpacked_program().string();
    run.command = GetParam().emulated ? under_qemu_command(program) : std::vector{program};
    run.output = Output::file;
    run.input = Input::dev_null;
    const auto outcome = harness::run(run);
    expect_clean_exit(outcome);
    EXPECT_EQ(outcome.file, message);
    expect_whole_course(outcome, GetParam().emulated ? under_qemu : native);
}

#if defined(__x86_64__)
constexpr const char* native_marks = "x86 feature: IBT, SHSTK";
#elif defined(__aarch64__)
constexpr const char* native_marks = "AArch64 feature: BTI, PAC";
#else
constexpr const char* native_marks = "";
#endif

INSTANTIATE_TEST_SUITE_P(Native, DebPackage,
                         testing::Values(Deb{"deb", paths::deb_dir, "", false,
                                             paths::release_object, native_marks}),
                         case_name<Deb>);
INSTANTIATE_TEST_SUITE_P(Arm64, DebPackage,
                         testing::Values(Deb{"deb", paths::arm64_deb_dir, "arm64\n", true,
                                             paths::arm64_object, "AArch64 feature: BTI, PAC"}),
                         case_name<Deb>);

class ZipPackage : public Unpacked {
protected:
    void SetUp() override
    {
        if (windows_exe.empty())
            GTEST_SKIP() << no_windows_exe;
        zip = package_in(paths::zip_dir, ".zip");
        ASSERT_FALSE(zip.empty()) << "no single .zip in " << paths::zip_dir;
        Unpacked::SetUp();
    }
    fs::path zip;
};

TEST_F(ZipPackage, UnpackedExeRunsUnderWine)
{
    tool({paths::cmake, "-E", "tar", "xf", zip.string()});
    const fs::path top = dir / zip.stem();
    for (const char* file : {"greeting.exe", "README.md", "LICENSE"})
        EXPECT_TRUE(fs::is_regular_file(top / file)) << "no " << file << " in " << zip;
    if (wine.empty())
        GTEST_SKIP() << no_wine;

    harness::Run run = under_wine_run((top / "greeting.exe").string());
    run.output = Output::file;
    run.input = Input::dev_null;
    const auto outcome = harness::run(run);
    const WineErrors errors = split_wine_errors(outcome.errors);
    SCOPED_TRACE(wine_said(errors));
    expect_clean_exit(outcome, errors.program);
    EXPECT_EQ(outcome.file, crlf(message));
    expect_whole_course(outcome, under_wine);
}

// The changelog that the packages carry is that of this version, in Debian's
// format.
TEST(Changelog, TopEntryIsThisVersion)
{
    std::ifstream changelog(paths::changelog);
    std::string top;
    std::getline(changelog, top);
    EXPECT_EQ(top.rfind(std::string("greeting (") + paths::version + ") ", 0), 0U)
        << "packaging/changelog begins \"" << top << "\", not with version " << paths::version;
    if (std::string(paths::dpkg_parsechangelog).empty())
        GTEST_SKIP() << "format not checked: dpkg-parsechangelog (Debian package dpkg-dev) was "
                        "not found";
    EXPECT_EQ(printed({paths::dpkg_parsechangelog, "--file", paths::changelog, "--show-field",
                       "Version"}),
              std::string(paths::version) + "\n");
}

} // namespace
