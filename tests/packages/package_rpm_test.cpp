// The .rpm packages as a user receives them, and as rpm and rpmlint see
// them: the package's description, files and Requires, its standard and
// hardening, and the program installed into a root of the test's own and
// removed again. Nothing is installed into the system.
#include "costs.hpp"
#include "package_cases.hpp"
#include "test_environment.hpp"

#include <harness/run.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace support;
using namespace package_cases;
using support::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it here
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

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
        const fs::path made = package_in(GetParam().dir, ".rpm");
        ASSERT_FALSE(made.empty()) << "no single .rpm in " << GetParam().dir;
        Unpacked::SetUp();
        // Copied into this test's directory, as a user keeps a package they
        // were sent, and named to rpm by its file name alone, from there: rpm
        // takes a quote in the path of a package it is given for one of its
        // own (it expands the path as a shell would), and the build folder's
        // path, or the temporary folder's, may have one.
        rpm = dir / made.filename();
        fs::copy_file(made, rpm);
    }

    // An RPM tool, in this test's directory: the database it makes at
    // once (in the home folder), its temporary files, and all it writes
    // stay there.
    std::string rpm_tool(const std::vector<std::string>& command)
    {
        return run_tool(command, dir.string(), {"TMPDIR=" + dir.string(), "HOME=" + dir.string()},
                        background_deadline);
    }
    std::string query(const std::string& what)
    {
        return rpm_tool({tools::rpm.path, "--query", "--package", rpm.filename().string(), what});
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
    // rpm changes its root to install it: a case that installs skips first
    // where it cannot (reason_cannot_change_root).
    void install() { in_root({"--install", "--nodeps", "--ignorearch", rpm.filename().string()}); }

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
    EXPECT_EQ(query("--queryformat=%{DESCRIPTION}"), paths::description);
    const std::string top = "* " + utc_time(paths::release_epoch, "%a %b %d %Y") + " "
                            + maintainer() + " - " + paths::version + "-1\n- ";
    EXPECT_THAT(query("--changelog"), StartsWith(top));
}

// The files the RPM distributions' conventions ask for (packaging/README.md):
// the program, its manual page, the README and the changelog, the licence
// marked as the licence; its own folders, and none of the system's.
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
    SKIP_WHERE(reason_cannot_change_root());
    SKIP_WITHOUT(tools::readelf);
    install();
    const std::set<std::string> needed = needed_by(
        rpm_tool({tools::readelf.path, "--dynamic", (dir / "root/usr/bin/greeting").string()}));
    ASSERT_FALSE(needed.empty());
    std::set<std::string> required;
    std::vector<std::string> not_needed;
    for (const std::string& line : lines_of(query("--requires"))) {
        if (const std::optional<std::string> library = required_library(line))
            required.insert(*library);
        else if (line != "rtld(GNU_HASH)" && line.rfind("rpmlib(", 0) != 0)
            not_needed.push_back(line);
    }
    EXPECT_THAT(not_needed, IsEmpty()) << "Requires that the program does not need";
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
        rpm_tool({tools::rpmlint.path, "--rpmlintrc", paths::rpmlintrc, rpm.filename().string()});
    EXPECT_THAT(said, HasSubstr(" 0 errors, 0 warnings, 0 badness;"));

    std::ifstream filters(paths::rpmlintrc);
    std::ifstream document(paths::packaging_readme);
    const std::string documented{std::istreambuf_iterator<char>(document),
                                 std::istreambuf_iterator<char>()};
    std::vector<std::string> undocumented;
    for (std::string line; std::getline(filters, line);)
        if (const std::optional<std::string> check = filtered_check(line);
            check && documented.find("`" + *check + "`") == std::string::npos)
            undocumented.push_back(*check);
    EXPECT_THAT(undocumented, IsEmpty())
        << "checks let pass that packaging/README.md does not name";
}

TEST_P(RpmPackage, ProgramIsHardened)
{
    SKIP_WHERE(reason_cannot_change_root());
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
    SKIP_WHERE(reason_cannot_change_root());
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

// The cases that install, run where rpm may not change its root: under
// bubblewrap, as a user other than root, whose user namespace may make no
// other. Each skips, saying what it needs, rather than fails.
GREETING_COST("RpmRoot.*", seconds);
TEST(RpmRoot, RefusedSkipsTheCasesThatInstall)
{
    SKIP_WITHOUT(tools::bwrap, tools::rpmbuild, tools::rpm);
    SKIP_WHERE(reason_no_namespace()); // bubblewrap's own
    const std::string installing = "Native/RpmPackage.RequiresOnlyWhatItsProgramNeeds/rpm:"
                                   "Native/RpmPackage.ProgramIsHardened/rpm:"
                                   "Native/RpmPackage.InstalledRunsAndRemovedLeavesNothing/rpm";
    harness::Run run;
    run.command = {tools::bwrap.path,
                   "--unshare-user",
                   "--disable-userns",
                   "--uid",
                   "65534",
                   "--dev-bind",
                   "/",
                   "/",
                   "--",
                   fs::read_symlink("/proc/self/exe").string(),
                   "--gtest_filter=" + installing};
    run.output = harness::Output::pipe;
    const harness::Outcome outcome = harness::run(run);
    EXPECT_EQ(outcome.exit_status, 0) << outcome.raw() << outcome.errors;
    EXPECT_THAT(outcome.raw(), HasSubstr("[  SKIPPED ] 3 tests"));
    EXPECT_THAT(outcome.raw(), HasSubstr("rpm cannot change its root"));
}

GREETING_COST("Native/RpmPackage.*-*/RpmPackage.InstalledRuns*", package, background);
GREETING_COST("Native/RpmPackage.InstalledRuns*", run, background);
INSTANTIATE_TEST_SUITE_P(Native, RpmPackage,
                         testing::Values(Rpm{.name = "rpm",
                                             .dir = paths::native_packages,
                                             .architecture = native_rpm_architecture,
                                             .emulated = false}),
                         case_name<Rpm>);
GREETING_COST("Arm64/RpmPackage.*-*/RpmPackage.InstalledRuns*", package, background);
GREETING_COST("Arm64/RpmPackage.InstalledRuns*", emulated, background);
INSTANTIATE_TEST_SUITE_P(Arm64, RpmPackage,
                         testing::Values(Rpm{.name = "rpm",
                                             .dir = paths::arm64_packages,
                                             .architecture = "aarch64",
                                             .emulated = true}),
                         case_name<Rpm>);

} // namespace
