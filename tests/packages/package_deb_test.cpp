// The .deb packages as a user receives them, and as Debian's own checks see
// them: the package's description and contents, its policy and hardening,
// and the program run from an unpacked .deb; and the release build that
// the packages hold compiled with Debian's hardening flags. Nothing is
// installed into the system.
#include "costs.hpp"
#include "package_cases.hpp"
#include "test_environment.hpp"

#include <harness/descriptors.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace support;
using namespace package_cases;
using support::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it here
using testing::HasSubstr;
using testing::Not;

// A .deb of the native build or of the arm64 one, and how its program runs here.
struct Deb {
    const char* name;
    const char* dir;          // where the packaging step left it
    const char* architecture; // its Debian architecture
    bool emulated;            // cross-built: its program runs under qemu here
    const char* object;       // the program's object code in its release build
    const char* marks;        // the control-flow marks that object code carries
};

class DebPackage : public Unpacked, public testing::WithParamInterface<Deb> {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT(tools::dpkg_deb);
        if (GetParam().emulated) {
            SKIP_WITHOUT(tools::arm64_greeting);
        }
        deb = package_in(GetParam().dir, ".deb");
        ASSERT_FALSE(deb.empty()) << "no single .deb in " << GetParam().dir;
        Unpacked::SetUp();
    }

    // The package unpacked in this test's directory.
    void unpack() { tool({tools::dpkg_deb.path, "--extract", deb.string(), dir.string()}); }

    fs::path deb;
};

TEST_P(DebPackage, DescribesItself)
{
    const std::string info = tool({tools::dpkg_deb.path, "--info", deb.string()});
    for (const std::string& field :
         {std::string(" Package: greeting\n"), std::string(" Version: ") + paths::version + "\n",
          std::string(" Architecture: ") + GetParam().architecture + "\n",
          std::string(" Section: misc\n"), std::string(" Maintainer: "),
          std::string(" Description: ")})
        EXPECT_THAT(info, HasSubstr(field));
}

// A cross-built package's Depends are read off the program itself; this
// machine's are worked out by dpkg-shlibdeps, which CPack finds with file.
TEST_P(DebPackage, DependsOnTheLibrariesItsProgramLinks)
{
    if (!GetParam().emulated) {
        SKIP_WITHOUT(tools::dpkg_shlibdeps, tools::file);
    }
    const std::string info = tool({tools::dpkg_deb.path, "--info", deb.string()});
    for (const char* field : {" Depends: ", "libc6 (>= ", "libstdc++6 (>= "})
        EXPECT_THAT(info, HasSubstr(field));
}

// The licence is in Debian's copyright file, and nowhere else.
TEST_P(DebPackage, HoldsTheProgramItsManualCopyrightAndChangelog)
{
    const std::string contents = tool({tools::dpkg_deb.path, "--contents", deb.string()});
    for (const char* file :
         {" ./usr/bin/greeting\n", " ./usr/share/man/man1/greeting.1.gz\n",
          " ./usr/share/doc/greeting/copyright\n", " ./usr/share/doc/greeting/changelog.gz\n",
          " ./usr/share/doc/greeting/README.md\n"})
        EXPECT_THAT(contents, HasSubstr(file));
    EXPECT_THAT(contents, Not(HasSubstr("LICENSE")));
}

// The manual page's heading gives the changelog's date and this version.
TEST_P(DebPackage, ManualPageNamesThisVersion)
{
    SKIP_WITHOUT(tools::gzip);
    unpack();
    const std::string manual =
        tool({tools::gzip.path, "--decompress", "--stdout", "usr/share/man/man1/greeting.1.gz"});
    const std::string heading =
        " " + utc_time(paths::release_epoch, "%Y-%m-%d") + " \"greeting " + paths::version + "\"";
    EXPECT_THAT(manual.substr(0, manual.find('\n')), HasSubstr(heading))
        << "the manual page's heading";
}

// Not a single tag, of any severity, experimental ones included. Lintian
// tells files apart with `file`; and a package made without its Depends is
// rightly told off for it.
TEST_P(DebPackage, PassesLintianSilently)
{
    SKIP_WITHOUT(tools::lintian, tools::file);
    if (!GetParam().emulated) {
        SKIP_WITHOUT(tools::dpkg_shlibdeps);
    }
    // Lintian reads its temporary folder's path as Latin-1 and writes it back
    // as UTF-8, so that a folder beyond ASCII (a build in a clone named so)
    // becomes another, which it makes beside it: it is given the folder by
    // a path of ASCII alone, through this test's descriptor of it.
    const harness::Fd held(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(held.open()) << dir << ": " << std::strerror(errno);
    const std::string ascii_dir =
        "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(held.get());
    const auto said =
        support::run_tool({tools::lintian.path, "--pedantic", "--display-info",
                           "--display-experimental", "--tag-display-limit", "0", deb.string()},
                          dir.string(), {"TMPDIR=" + ascii_dir}, support::background_deadline);
    EXPECT_EQ(said, "");
}

TEST_P(DebPackage, ProgramIsHardened)
{
    SKIP_WITHOUT(tools::hardening_check);
    unpack();
    expect_hardened(tool({tools::hardening_check.path, "--nocfprotection", "usr/bin/greeting"}));
}

// The program's own code is built with the processor's control-flow
// protection: x86's indirect-branch tracking and shadow stacks, arm64's
// branch targets and pointer authentication.
TEST_P(DebPackage, OwnCodeHasControlFlowProtection)
{
    if (std::string(GetParam().marks).empty())
        GTEST_SKIP() << "no control-flow protection known for this processor";
    SKIP_WITHOUT(tools::readelf);
    const auto said = tool({tools::readelf.path, "--notes", GetParam().object});
    EXPECT_THAT(said, HasSubstr(GetParam().marks));
}

TEST_P(DebPackage, UnpackedProgramRuns)
{
    if (GetParam().emulated) {
        SKIP_WITHOUT(tools::qemu_aarch64);
    }
    unpack();
    expect_runs((dir / "usr/bin/greeting").string(), GetParam().emulated);
}

GREETING_COST("Native/DebPackage.*-*/DebPackage.UnpackedProgramRuns/*", package, background);
GREETING_COST("Native/DebPackage.UnpackedProgramRuns/*", run, background);
INSTANTIATE_TEST_SUITE_P(Native, DebPackage,
                         testing::Values(Deb{.name = "deb",
                                             .dir = paths::native_packages,
                                             .architecture = native_architecture,
                                             .emulated = false,
                                             .object = paths::release_object,
                                             .marks = native_marks}),
                         case_name<Deb>);
GREETING_COST("Arm64/DebPackage.*-*/DebPackage.UnpackedProgramRuns/*", package, background);
GREETING_COST("Arm64/DebPackage.UnpackedProgramRuns/*", emulated, background);
INSTANTIATE_TEST_SUITE_P(Arm64, DebPackage,
                         testing::Values(Deb{.name = "deb",
                                             .dir = paths::arm64_packages,
                                             .architecture = "arm64",
                                             .emulated = true,
                                             .object = paths::arm64_object,
                                             .marks = "AArch64 feature: BTI, PAC"}),
                         case_name<Deb>);

// The words of a command line.
std::vector<std::string> words(const std::string& line)
{
    std::istringstream split(line);
    return {std::istream_iterator<std::string>(split), std::istream_iterator<std::string>()};
}

GREETING_COST("ReleaseBuild.*", package, background);
// The packaged program is compiled with every flag that Debian's own
// hardening adds (dpkg-buildflags, hardening=+all against hardening=-all),
// and with stack clash protection, which Debian 12's dpkg does not add yet.
TEST(ReleaseBuild, GetsDebiansHardeningFlags)
{
    SKIP_WITHOUT(tools::dpkg_buildflags);
    std::ifstream json(std::string(paths::release_dir) + "/compile_commands.json");
    const std::string commands{std::istreambuf_iterator<char>(json),
                               std::istreambuf_iterator<char>()};
    ASSERT_FALSE(commands.empty()) << "no compile_commands.json in " << paths::release_dir;
    const auto flags = [](const char* which, const char* hardening) {
        const std::vector<std::string> all =
            words(run_tool({tools::dpkg_buildflags.path, "--get", which}, "",
                           {std::string("DEB_BUILD_MAINT_OPTIONS=hardening=") + hardening}));
        return std::set<std::string>(all.begin(), all.end());
    };
    std::set<std::string> needed = {"-fstack-clash-protection"};
    for (const char* which : {"CPPFLAGS", "CXXFLAGS"}) {
        const std::set<std::string> without = flags(which, "-all");
        for (const std::string& flag : flags(which, "+all"))
            if (!without.contains(flag))
                needed.insert(flag);
    }
    for (std::string flag : needed) {
        if (flag == "-Wformat") // which -Wformat=2, on for every target, includes
            flag = "-Wformat=2";
        EXPECT_THAT(commands, HasSubstr(" " + flag + " "))
            << "the program is compiled without " << flag;
    }
}

} // namespace
