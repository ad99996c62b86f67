// The packages as a user receives them, and as Debian's own checks see them:
// the .deb's description and contents, its policy and hardening, the program
// run from an unpacked .deb and an unpacked .zip, and the changelog they
// carry. Nothing is installed into the system.
#include "checks.hpp"
#include "harness.hpp"

#include <gtest/gtest.h>

#include <array>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using harness::Input;
using harness::Output;
using namespace checks;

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
    void SetUp() override { dir = scratch.emplace("greeting-package").path(); }

    // What a tool printed, run in this test's directory, its temporary files
    // there too (lintian leaves some behind); it must succeed.
    std::string tool(const std::vector<std::string>& command)
    {
        return printed(command, dir.string(), {"TMPDIR=" + dir.string()});
    }

    std::optional<Scratch> scratch;
    fs::path dir;
};

// This machine's processor: the Debian architecture of its .deb, and the
// control-flow marks its compiler gives the program's code.
#if defined(__x86_64__)
constexpr const char* native_architecture = "amd64";
constexpr const char* native_marks = "x86 feature: IBT, SHSTK";
#elif defined(__aarch64__)
constexpr const char* native_architecture = "arm64";
constexpr const char* native_marks = "AArch64 feature: BTI, PAC";
#else
constexpr const char* native_architecture = "";
constexpr const char* native_marks = "";
#endif

// A .deb of the native build or of the arm64 one, and how its program runs here.
struct Deb {
    const char* name;
    const char* dir;          // where the packaging step left it
    const char* architecture; // its Debian architecture
    bool emulated;            // cross-built: its program runs under qemu here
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

// The date of a moment, YYYY-MM-DD in UTC.
std::string utc_date(long long epoch)
{
    const auto seconds = static_cast<std::time_t>(epoch);
    std::tm parts{};
    std::array<char, 16> date{};
    if (gmtime_r(&seconds, &parts) == nullptr
        || std::strftime(date.data(), date.size(), "%Y-%m-%d", &parts) == 0)
        return "";
    return date.data();
}

TEST_P(DebPackage, DescribesItself)
{
    const std::string info = tool({tools::dpkg_deb.path, "--info", deb.string()});
    for (const std::string& field :
         {std::string(" Package: greeting\n"), std::string(" Version: ") + paths::version + "\n",
          std::string(" Architecture: ") + GetParam().architecture + "\n",
          std::string(" Section: misc\n"), std::string(" Maintainer: "),
          std::string(" Description: ")})
        EXPECT_NE(info.find(field), std::string::npos) << "no \"" << field << "\" in\n" << info;
    // A cross-built package's Depends are read off the program itself; this
    // machine's are worked out by dpkg-shlibdeps, which CPack finds with file.
    if (!GetParam().emulated) {
        SKIP_WITHOUT(tools::dpkg_shlibdeps, tools::file);
    }
    for (const char* field : {" Depends: ", "libc6 (>= ", "libstdc++6 (>= "})
        EXPECT_NE(info.find(field), std::string::npos) << "no \"" << field << "\" in\n" << info;
}

// The licence is in Debian's copyright file, and nowhere else; the manual
// page names this version.
TEST_P(DebPackage, HoldsTheProgramItsManualCopyrightAndChangelog)
{
    const std::string contents = tool({tools::dpkg_deb.path, "--contents", deb.string()});
    for (const char* file :
         {" ./usr/bin/greeting\n", " ./usr/share/man/man1/greeting.1.gz\n",
          " ./usr/share/doc/greeting/copyright\n", " ./usr/share/doc/greeting/changelog.gz\n",
          " ./usr/share/doc/greeting/README.md\n"})
        EXPECT_NE(contents.find(file), std::string::npos) << "no" << file << "in\n" << contents;
    EXPECT_EQ(contents.find("LICENSE"), std::string::npos) << contents;

    SKIP_WITHOUT(tools::gzip);
    unpack();
    const std::string manual =
        tool({tools::gzip.path, "--decompress", "--stdout", "usr/share/man/man1/greeting.1.gz"});
    const std::string heading =
        " " + utc_date(paths::release_epoch) + " \"greeting " + paths::version + "\"";
    EXPECT_NE(manual.substr(0, manual.find('\n')).find(heading), std::string::npos)
        << "the manual page's heading does not give the changelog's date and the version, "
        << heading << ":\n"
        << manual.substr(0, manual.find('\n'));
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
    const auto said = tool({tools::lintian.path, "--pedantic", "--display-info",
                            "--display-experimental", "--tag-display-limit", "0", deb.string()});
    EXPECT_EQ(said, "");
}

// What Debian's hardening-check reports of the program, line for line. It
// sees PIE, the stack protector, read-only relocations and immediate
// binding. It cannot tell fortified calls or stack clash protection in a
// program that calls no fortifiable function of libc and has no stack frame
// large enough to probe, though the flags are given (ReleaseBuild below).
// Control-flow integrity it reports only when every object linked carries
// the marks, and Debian 12's C start files do not; the program's own code
// does (OwnCodeHasControlFlowProtection).
TEST_P(DebPackage, ProgramIsHardened)
{
    SKIP_WITHOUT(tools::hardening_check);
    unpack();
    const std::string report =
        tool({tools::hardening_check.path, "--nocfprotection", "usr/bin/greeting"});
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

// The program's own code is built with the processor's control-flow
// protection: x86's indirect-branch tracking and shadow stacks, arm64's
// branch targets and pointer authentication.
TEST_P(DebPackage, OwnCodeHasControlFlowProtection)
{
    if (std::string(GetParam().marks).empty())
        GTEST_SKIP() << "no control-flow protection known for this processor";
    SKIP_WITHOUT(tools::readelf);
    const auto said = tool({tools::readelf.path, "--notes", GetParam().object});
    EXPECT_NE(said.find(GetParam().marks), std::string::npos) << said;
}

TEST_P(DebPackage, UnpackedProgramRuns)
{
    if (GetParam().emulated) {
        SKIP_WITHOUT(tools::qemu_aarch64);
    }
    unpack();
    harness::Run run;
    const std::string program = (dir / "usr/bin/greeting").string();
    run.command = GetParam().emulated ? under_qemu_command(program) : std::vector{program};
    run.output = Output::file;
    run.input = Input::dev_null;
    const auto outcome = harness::run(run);
    expect_clean_exit(outcome);
    EXPECT_EQ(outcome.file, message);
    expect_whole_course(outcome, GetParam().emulated ? under_qemu : native);
}

INSTANTIATE_TEST_SUITE_P(Native, DebPackage,
                         testing::Values(Deb{"deb", paths::deb_dir, native_architecture, false,
                                             paths::release_object, native_marks}),
                         case_name<Deb>);
INSTANTIATE_TEST_SUITE_P(Arm64, DebPackage,
                         testing::Values(Deb{"deb", paths::arm64_deb_dir, "arm64", true,
                                             paths::arm64_object, "AArch64 feature: BTI, PAC"}),
                         case_name<Deb>);

// The words of a command line.
std::vector<std::string> words(const std::string& line)
{
    std::istringstream split(line);
    return {std::istream_iterator<std::string>(split), std::istream_iterator<std::string>()};
}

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
            words(printed({tools::dpkg_buildflags.path, "--get", which}, "",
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
        EXPECT_NE(commands.find(" " + flag + " "), std::string::npos)
            << "the program is compiled without " << flag << ":\n"
            << commands;
    }
}

// The time stamps in a package: the date of the changelog's top entry, or
// the one who packs it gives another in SOURCE_DATE_EPOCH.
struct PackTime {
    const char* name;
    const char* source_date_epoch; // as the one who packs it sets it; empty: not
    long long expected;            // seconds since 1970
};

// A failing case is named by its name, not its bytes.
void PrintTo(const PackTime& tested, std::ostream* out)
{
    *out << tested.name;
}

// "2026-12-20 00:00", as dpkg-deb shows a time in UTC.
std::string minute_of(long long epoch)
{
    const auto seconds = static_cast<std::time_t>(epoch);
    std::tm utc{};
    if (::gmtime_r(&seconds, &utc) == nullptr)
        return "";
    std::array<char, 32> text{};
    if (std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M", &utc) == 0)
        return "";
    return text.data();
}

class PackedAt : public Unpacked, public testing::WithParamInterface<PackTime> {};

TEST_P(PackedAt, StampsEveryFileWithThatTime)
{
    SKIP_WITHOUT(tools::dpkg_deb);
    harness::Run pack;
    pack.command = {paths::cpack, "--config",
                    std::string(paths::release_dir) + "/CPackConfig.cmake", "-B", dir.string()};
    pack.environment = {std::string("SOURCE_DATE_EPOCH=") + GetParam().source_date_epoch};
    pack.output = Output::pipe;
    const auto packed = harness::run(pack);
    ASSERT_EQ(packed.exit_status, 0) << packed.raw() << packed.errors;
    const fs::path deb = package_in(dir, ".deb");
    ASSERT_FALSE(deb.empty()) << "cpack made no single .deb:\n" << packed.raw();

    const std::string contents =
        printed({tools::dpkg_deb.path, "--contents", deb.string()}, "", {"TZ=UTC"});
    const std::string expected = minute_of(GetParam().expected);
    std::istringstream lines(contents);
    for (std::string line; std::getline(lines, line);)
        EXPECT_NE(line.find(" " + expected + " "), std::string::npos)
            << "not stamped " << expected << ": " << line;
}

INSTANTIATE_TEST_SUITE_P(Deb, PackedAt,
                         testing::Values(PackTime{"ChangelogDate", "", paths::release_epoch},
                                         PackTime{"CallersSourceDateEpoch", "1000000000",
                                                  1'000'000'000}),
                         case_name<PackTime>);

class ZipPackage : public Unpacked {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT(tools::windows_exe);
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
    SKIP_WITHOUT(tools::wine);

    harness::Run run = under_wine_run((top / "greeting.exe").string());
    run.output = Output::file;
    run.input = Input::dev_null;
    const auto outcome = made_again_if_wine_did_not_start([&run] { return harness::run(run); });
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
    SKIP_WITHOUT(tools::dpkg_parsechangelog);
    EXPECT_EQ(printed({tools::dpkg_parsechangelog.path, "--file", paths::changelog, "--show-field",
                       "Version"}),
              std::string(paths::version) + "\n");
}

} // namespace
