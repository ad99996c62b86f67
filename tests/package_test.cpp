// The packages as a user receives them, and as Debian's own checks see them:
// the .deb's description and contents, its policy and hardening, the program
// run from an unpacked .deb and an unpacked .zip, and the changelog they
// carry. Nothing is installed into the system.
#include "harness.hpp"
#include "rhythm_judge.hpp"
#include "screen_expectations.hpp"
#include "test_environment.hpp"

#include <gtest/gtest.h>

#include <array>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using harness::Input;
using harness::Output;
using namespace support;
using support::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it here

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
        return run_tool(command, dir.string(), {"TMPDIR=" + dir.string()});
    }

    std::optional<Scratch> scratch;
    fs::path dir;
};

// This machine's processor: the Debian architecture of its .deb, the RPM
// architecture of its .rpm, and the control-flow marks its compiler gives
// the program's code.
#if defined(__x86_64__)
constexpr const char* native_architecture = "amd64";
constexpr const char* native_rpm_architecture = "x86_64";
constexpr const char* native_marks = "x86 feature: IBT, SHSTK";
#elif defined(__aarch64__)
constexpr const char* native_architecture = "arm64";
constexpr const char* native_rpm_architecture = "aarch64";
constexpr const char* native_marks = "AArch64 feature: BTI, PAC";
#else
constexpr const char* native_architecture = "";
constexpr const char* native_rpm_architecture = "";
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

// A moment, in seconds since 1970, as `format` (strftime's) writes it in UTC.
std::string utc_time(long long epoch, const char* format)
{
    const auto seconds = static_cast<std::time_t>(epoch);
    std::tm parts{};
    if (gmtime_r(&seconds, &parts) == nullptr)
        return "";
    std::ostringstream text;
    text << std::put_time(&parts, format);
    return text.str();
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
        " " + utc_time(paths::release_epoch, "%Y-%m-%d") + " \"greeting " + paths::version + "\"";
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
void expect_hardened(const std::string& report)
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
    EXPECT_NE(said.find(GetParam().marks), std::string::npos) << said;
}

// A packaged program, run to a file with its input at its end: the message,
// in its rhythm, under qemu for another processor.
void expect_runs(const std::string& program, bool emulated)
{
    harness::Run run;
    run.command = emulated ? under_qemu_command(program) : std::vector{program};
    run.output = Output::file;
    run.input = Input::dev_null;
    const auto outcome = harness::run(run);
    expect_clean_exit(outcome);
    EXPECT_EQ(outcome.file, message);
    expect_whole_course(outcome, emulated ? under_qemu : native);
}

TEST_P(DebPackage, UnpackedProgramRuns)
{
    if (GetParam().emulated) {
        SKIP_WITHOUT(tools::qemu_aarch64);
    }
    unpack();
    expect_runs((dir / "usr/bin/greeting").string(), GetParam().emulated);
}

INSTANTIATE_TEST_SUITE_P(Native, DebPackage,
                         testing::Values(Deb{"deb", paths::native_packages, native_architecture,
                                             false, paths::release_object, native_marks}),
                         case_name<Deb>);
INSTANTIATE_TEST_SUITE_P(Arm64, DebPackage,
                         testing::Values(Deb{"deb", paths::arm64_packages, "arm64", true,
                                             paths::arm64_object, "AArch64 feature: BTI, PAC"}),
                         case_name<Deb>);

// An RPM of the native build or of the arm64 one, and how its program runs here.
struct Rpm {
    const char* name;
    const char* dir;          // where the packaging step left it
    const char* architecture; // its RPM architecture
    bool emulated;            // cross-built: its program runs under qemu here
};

// Who made the release, as the changelog's top entry says: "Name <address>".
std::string maintainer()
{
    std::ifstream changelog(paths::changelog);
    for (std::string line; std::getline(changelog, line);)
        if (line.rfind(" -- ", 0) == 0)
            return line.substr(4, line.find("  ") - 4);
    return "";
}

class RpmPackage : public Unpacked, public testing::WithParamInterface<Rpm> {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT(tools::rpmbuild, tools::rpm);
        if (GetParam().emulated) {
            SKIP_WITHOUT(tools::arm64_greeting);
        }
        rpm = package_in(GetParam().dir, ".rpm");
        ASSERT_FALSE(rpm.empty()) << "no single .rpm in " << GetParam().dir;
        Unpacked::SetUp();
    }

    // An RPM tool, in this test's directory: the database it makes at
    // once (in the home folder), its temporary files, and all it writes
    // stay there.
    std::string rpm_tool(const std::vector<std::string>& command)
    {
        return run_tool(command, dir.string(), {"TMPDIR=" + dir.string(), "HOME=" + dir.string()});
    }
    std::string query(const std::string& what)
    {
        return rpm_tool({tools::rpm.path, "--query", "--package", rpm.string(), what});
    }
    // What rpm itself does with the package in a root of this test's own,
    // with the root's own database.
    std::string in_root(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> command = {tools::rpm.path, "--root", (dir / "root").string(),
                                            "--dbpath", "/rpmdb"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return rpm_tool(command);
    }
    // The package installed there. Its Requires are the system's to meet,
    // and the root holds no system; nor is it of arm64, for the arm64 one.
    void install() { in_root({"--install", "--nodeps", "--ignorearch", rpm.string()}); }

    fs::path rpm;
};

TEST_P(RpmPackage, DescribesItself)
{
    EXPECT_EQ(rpm.filename().string(),
              std::string("greeting-") + paths::version + "-1." + GetParam().architecture + ".rpm");
    const std::string said = query("--queryformat=%{NAME}|%{VERSION}|%{RELEASE}|%{ARCH}|"
                                   "%{LICENSE}|%{URL}|%{SUMMARY}|%{PACKAGER}|%{BUILDHOST}|"
                                   "%{BUILDTIME}");
    EXPECT_EQ(said, std::string("greeting|") + paths::version + "|1|" + GetParam().architecture
                        + "|MIT|" + paths::homepage + "|" + paths::summary + "|" + maintainer()
                        + "|reproducible|" + std::to_string(paths::release_epoch));
    EXPECT_NE(query("--queryformat=%{DESCRIPTION}"), "");
    const std::string changelog = query("--changelog");
    const std::string top = "* " + utc_time(paths::release_epoch, "%a %b %d %Y") + " "
                            + maintainer() + " - " + paths::version + "-1\n- ";
    EXPECT_EQ(changelog.rfind(top, 0), 0U) << "the changelog does not begin\n"
                                           << top << "\nbut\n"
                                           << changelog;
}

// The files of item 2: the program, its manual page, the README and the
// changelog, the licence marked as the licence; its own folders, and none
// of the system's.
TEST_P(RpmPackage, HoldsItsFilesAndNoFolderOfTheSystem)
{
    EXPECT_EQ(query("--list"), "/usr/bin/greeting\n"
                               "/usr/share/doc/greeting\n"
                               "/usr/share/doc/greeting/README.md\n"
                               "/usr/share/doc/greeting/changelog.gz\n"
                               "/usr/share/licenses/greeting\n"
                               "/usr/share/licenses/greeting/LICENSE\n"
                               "/usr/share/man/man1/greeting.1.gz\n");
    EXPECT_EQ(query("--licensefiles"), "/usr/share/licenses/greeting/LICENSE\n");
}

// The libraries of a program as readelf lists them, or as RPM's Requires
// name them.
std::set<std::string> needed_by(const std::string& dynamic_section)
{
    std::set<std::string> libraries;
    const std::string needed = "(NEEDED)";
    const std::string named = "Shared library: [";
    for (auto at = dynamic_section.find(needed); at != std::string::npos;
         at = dynamic_section.find(needed, at)) {
        at += needed.size();
        const auto from = dynamic_section.find_first_not_of(' ', at);
        if (from == at || from == std::string::npos
            || dynamic_section.compare(from, named.size(), named) != 0)
            continue;
        const auto name = from + named.size();
        const auto end = dynamic_section.find(']', name);
        if (end != std::string::npos && end > name)
            libraries.insert(dynamic_section.substr(name, end - name));
    }
    return libraries;
}

// The library that a Requires of the form NAME.so.N(VERSION)(64bit) names,
// or nothing if it is not of that form.
std::optional<std::string> required_library(std::string_view line)
{
    const std::string_view word = "(64bit)";
    if (line.size() < word.size() || line.substr(line.size() - word.size()) != word)
        return std::nullopt;
    line.remove_suffix(word.size());
    const auto open = line.rfind('(');
    if (open == std::string_view::npos || line.back() != ')'
        || line.substr(open + 1, line.size() - open - 2)
                   .find_first_not_of(
                       "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.")
               != std::string_view::npos)
        return std::nullopt;
    const std::string_view name = line.substr(0, open);
    // NAME.so.N: a number after ".so.", and something before it.
    const auto number = name.find_last_not_of("0123456789");
    if (number == std::string_view::npos || number + 1 == name.size() || number < 4
        || name.substr(number - 3, 4) != ".so."
        || name.find_first_of(" ()") != std::string_view::npos)
        return std::nullopt;
    return std::string(name);
}

// The Requires are what rpmbuild found the program's libraries to need,
// and nothing else: a library the program links, with the versions of it
// that it uses; the loader's hash style; rpm's own features.
TEST_P(RpmPackage, RequiresOnlyWhatItsProgramNeeds)
{
    SKIP_WITHOUT(tools::readelf);
    install();
    const std::set<std::string> needed = needed_by(
        rpm_tool({tools::readelf.path, "--dynamic", (dir / "root/usr/bin/greeting").string()}));
    ASSERT_FALSE(needed.empty());
    std::set<std::string> required;
    std::istringstream lines(query("--requires"));
    for (std::string line; std::getline(lines, line);) {
        if (const std::optional<std::string> library = required_library(line))
            required.insert(*library);
        else if (line != "rtld(GNU_HASH)" && line.rfind("rpmlib(", 0) != 0)
            ADD_FAILURE() << "a Requires the program does not need: " << line;
    }
    EXPECT_EQ(required, needed);
}

// The name of the check that a line of an rpmlintrc lets pass, as in
// addFilter(r"E: NAME$") or addFilter(r"W: NAME more"), or nothing.
std::optional<std::string> filtered_check(const std::string& line)
{
    const std::string call = "addFilter(r\"";
    for (auto at = line.find(call); at != std::string::npos; at = line.find(call, at + 1)) {
        const auto level = at + call.size(); // E or W, then ": "
        const auto name = level + 3;
        if (name > line.size() || (line[level] != 'E' && line[level] != 'W')
            || line.compare(level + 1, 2, ": ") != 0)
            continue;
        const auto end = line.find_first_not_of("abcdefghijklmnopqrstuvwxyz-", name);
        if (end != std::string::npos && end > name && (line[end] == ' ' || line[end] == '$'))
            return line.substr(name, end - name);
    }
    return std::nullopt;
}

// rpmlint, the distributions' checker, says nothing but what the
// package's rpmlintrc lets pass, each with its reason, and rpmlint
// itself fails a filter that matches nothing. The packaging document
// names each.
TEST_P(RpmPackage, PassesRpmlint)
{
    SKIP_WITHOUT(tools::rpmlint);
    const std::string said =
        rpm_tool({tools::rpmlint.path, "--rpmlintrc", paths::rpmlintrc, rpm.string()});
    EXPECT_NE(said.find(" 0 errors, 0 warnings, 0 badness;"), std::string::npos) << said;

    std::ifstream filters(paths::rpmlintrc);
    std::ifstream document(paths::packaging_readme);
    const std::string documented{std::istreambuf_iterator<char>(document),
                                 std::istreambuf_iterator<char>()};
    for (std::string line; std::getline(filters, line);) {
        if (const std::optional<std::string> check = filtered_check(line)) {
            EXPECT_NE(documented.find("`" + *check + "`"), std::string::npos)
                << "packaging/README.md does not name " << *check;
        }
    }
}

TEST_P(RpmPackage, ProgramIsHardened)
{
    SKIP_WITHOUT(tools::hardening_check);
    install();
    const std::string report =
        run_tool({tools::hardening_check.path, "--nocfprotection", "usr/bin/greeting"},
                 (dir / "root").string());
    expect_hardened(report);
}

// Installed by rpm into a root of its own, its program runs there, and
// once removed, nothing of it is left but the folders rpm made for it.
TEST_P(RpmPackage, InstalledRunsAndRemovedLeavesNothing)
{
    if (GetParam().emulated) {
        SKIP_WITHOUT(tools::qemu_aarch64);
    }
    install();
    EXPECT_EQ(in_root({"--query", "greeting"}),
              std::string("greeting-") + paths::version + "-1." + GetParam().architecture + "\n");
    expect_runs((dir / "root/usr/bin/greeting").string(), GetParam().emulated);

    in_root({"--erase", "greeting"});
    std::string left;
    for (const auto& entry : fs::recursive_directory_iterator(dir / "root"))
        if (!entry.is_directory() && entry.path().string().find("/rpmdb/") == std::string::npos)
            left += entry.path().string() + "\n";
    EXPECT_EQ(left, "");
}

INSTANTIATE_TEST_SUITE_P(Native, RpmPackage,
                         testing::Values(Rpm{"rpm", paths::native_packages, native_rpm_architecture,
                                             false}),
                         case_name<Rpm>);
INSTANTIATE_TEST_SUITE_P(Arm64, RpmPackage,
                         testing::Values(Rpm{"rpm", paths::arm64_packages, "aarch64", true}),
                         case_name<Rpm>);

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

class PackedAt : public Unpacked, public testing::WithParamInterface<PackTime> {};

// The package made again, by `generator`, into this test's directory.
fs::path pack_at(const fs::path& dir, const PackTime& time, const char* generator)
{
    harness::Run pack;
    pack.command = {paths::cpack,
                    "-G",
                    generator,
                    "--config",
                    std::string(paths::release_dir) + "/CPackConfig.cmake",
                    "-B",
                    dir.string()};
    pack.environment = {std::string("SOURCE_DATE_EPOCH=") + time.source_date_epoch,
                        "HOME=" + dir.string()};
    pack.output = Output::pipe;
    const auto packed = harness::run(pack);
    EXPECT_EQ(packed.exit_status, 0) << packed.raw() << packed.errors;
    fs::path made = package_in(dir, generator == std::string("DEB") ? ".deb" : ".rpm");
    EXPECT_FALSE(made.empty()) << "cpack made no single package:\n" << packed.raw();
    return made;
}

TEST_P(PackedAt, StampsEveryFileWithThatTime)
{
    SKIP_WITHOUT(tools::dpkg_deb);
    const fs::path deb = pack_at(dir, GetParam(), "DEB");
    ASSERT_FALSE(deb.empty());

    const std::string contents =
        run_tool({tools::dpkg_deb.path, "--contents", deb.string()}, "", {"TZ=UTC"});
    // As dpkg-deb shows a time.
    const std::string expected = utc_time(GetParam().expected, "%Y-%m-%d %H:%M");
    std::istringstream lines(contents);
    for (std::string line; std::getline(lines, line);)
        EXPECT_NE(line.find(" " + expected + " "), std::string::npos)
            << "not stamped " << expected << ": " << line;
}

// The RPM's build time, and every file's time, whenever it is packed.
class RpmPackedAt : public PackedAt {};

TEST_P(RpmPackedAt, StampsTheBuildAndEveryFileWithThatTime)
{
    SKIP_WITHOUT(tools::rpmbuild, tools::rpm);
    const fs::path rpm = pack_at(dir, GetParam(), "RPM");
    ASSERT_FALSE(rpm.empty());
    const std::string times = run_tool({tools::rpm.path, "--query", "--package", rpm.string(),
                                        "--queryformat=%{BUILDTIME}\n[%{FILEMTIMES}\n]"},
                                       dir.string(), {"HOME=" + dir.string()});
    std::istringstream lines(times);
    for (std::string line; std::getline(lines, line);)
        EXPECT_EQ(line, std::to_string(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Deb, PackedAt,
                         testing::Values(PackTime{"ChangelogDate", "", paths::release_epoch},
                                         PackTime{"CallersSourceDateEpoch", "1000000000",
                                                  1'000'000'000}),
                         case_name<PackTime>);
INSTANTIATE_TEST_SUITE_P(Rpm, RpmPackedAt,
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
    EXPECT_EQ(run_tool({tools::dpkg_parsechangelog.path, "--file", paths::changelog, "--show-field",
                        "Version"}),
              std::string(paths::version) + "\n");
}

} // namespace
