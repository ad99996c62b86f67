// The package tests, one test program in four files, none of which installs
// anything into the system:
// - package_deb_test.cpp, the .deb packages: their description and
//   contents, lintian, the program's hardening, the program run from an
//   unpacked .deb, and the release build's hardening flags;
// - package_rpm_test.cpp, the .rpm packages: their description, files and
//   Requires, rpmlint, the program's hardening, the program installed into
//   a root of the test's own and removed again;
// - package_zip_test.cpp, the .zip of the Windows build: what it holds, and
//   the program run under Wine from where it was unpacked;
// - here, what every package shares: the time stamps it is packed with
//   (the changelog's date, or the packer's SOURCE_DATE_EPOCH), the same
//   bytes when packed again in a folder listed in reverse or under another
//   umask, and the changelog it carries, of this version and in Debian's
//   format.
#include "costs.hpp"
#include "package_cases.hpp"
#include "syscall_trace.hpp"
#include "test_environment.hpp"

#include <harness/run.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using harness::Output;
using namespace support;
using namespace package_cases;
using support::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it here
using testing::AllOf;
using testing::Contains;
using testing::Each;
using testing::Eq;
using testing::Ge;
using testing::HasSubstr;
using testing::SizeIs;
using testing::StartsWith;

// The time stamps in a package: the date of the changelog's top entry, or
// the one who packs it gives another in SOURCE_DATE_EPOCH.
struct PackTime {
    const char* name;
    const char* source_date_epoch; // as the one who packs it sets it; empty: not
    long long expected;            // seconds since 1970
};

const std::vector<PackTime> pack_times = {
    {.name = "ChangelogDate", .source_date_epoch = "", .expected = paths::release_epoch},
    {.name = "CallersSourceDateEpoch",
     .source_date_epoch = "1000000000",
     .expected = 1'000'000'000},
};

class PackedAt : public Unpacked, public testing::WithParamInterface<PackTime> {};

// cpack's run of `generator` with a build's packing configuration
// `config`, packing the tree `installed` (as the package lays it out) into
// `out`, its temporary files there too, with `time` as SOURCE_DATE_EPOCH
// (empty: the packaging's own); its command run through `prefix`, where
// there is one.
harness::Outcome pack_tree(const fs::path& out, const fs::path& installed,
                           const std::string& config, const char* generator, const char* time,
                           const std::vector<std::string>& prefix = {})
{
    harness::Run pack;
    pack.command = prefix;
    pack.command.insert(pack.command.end(),
                        {paths::cpack, "-G", generator, "--config", config, "-B", out.string(),
                         "-D", "CPACK_INSTALL_CMAKE_PROJECTS=", "-D",
                         "CPACK_INSTALLED_DIRECTORIES=" + installed.string() + ";."});
    pack.environment = {std::string("SOURCE_DATE_EPOCH=") + time, "HOME=" + out.string(),
                        "TMPDIR=" + out.string()};
    pack.output = Output::pipe;
    pack.nicer = background_nicer;
    pack.deadline = background_deadline;
    auto packed = harness::run(pack);
    EXPECT_EQ(packed.exit_status, 0) << packed.raw() << packed.errors;
    return packed;
}

// The package made again, by `generator`, into this test's directory, from
// the release build's installed tree as it was published whole, unpacked
// there (a build during the test writes the program and the manual page
// afresh), and the build's packing configuration, which a build writes
// only when it changes; its command run through `tracer`, where there is
// one.
fs::path pack_at(const fs::path& dir, const PackTime& time, const char* generator,
                 const std::vector<std::string>& tracer = {})
{
    const fs::path installed = dir / "installed";
    fs::create_directories(installed);
    run_tool({paths::cmake, "-E", "tar", "xf", paths::release_installed}, installed.string());
    const auto packed =
        pack_tree(dir, installed, std::string(paths::release_dir) + "/CPackConfig.cmake", generator,
                  time.source_date_epoch, tracer);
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
    EXPECT_THAT(lines_of(contents), AllOf(Contains(HasSubstr("./usr/bin/greeting")),
                                          Each(HasSubstr(" " + expected + " "))))
        << "each file, the program's among them, stamped " << expected;
}

// The RPM's build time, and every file's time, whenever it is packed.
class RpmPackedAt : public PackedAt {};

TEST_P(RpmPackedAt, StampsTheBuildAndEveryFileWithThatTime)
{
    SKIP_WITHOUT(tools::rpmbuild, tools::rpm);
    const fs::path rpm = pack_at(dir, GetParam(), "RPM");
    ASSERT_FALSE(rpm.empty());
    const std::string times =
        run_tool({tools::rpm.path, "--query", "--package", rpm.filename().string(),
                  "--queryformat=%{BUILDTIME}\n[%{FILEMTIMES}\n]"},
                 dir.string(), {"HOME=" + dir.string()});
    EXPECT_THAT(lines_of(times),
                AllOf(SizeIs(Ge(2)), Each(Eq(std::to_string(GetParam().expected)))))
        << "the build time, then each file's";
}

GREETING_COST("Deb/PackedAt.*", package, background);
INSTANTIATE_TEST_SUITE_P(Deb, PackedAt, testing::ValuesIn(pack_times), case_name<PackTime>);
GREETING_COST("Rpm/RpmPackedAt.*", package, background);
INSTANTIATE_TEST_SUITE_P(Rpm, RpmPackedAt, testing::ValuesIn(pack_times), case_name<PackTime>);

// Packed again where the builder's machine differs, a package is the same
// bytes as packed plainly (under umask 022, in a folder listed as its file
// system lists it): packed in a folder that lists its entries in reverse
// (disorderfs), or under umask 077. The .deb's and the .zip's headers are
// normalised by strip-nondeterminism as they are packed.
struct Variation {
    const char* name;
    const char* generator; // as cpack names it
    bool listed_in_reverse;
    const char* umask;
};

const std::vector<Variation> variations = {
    {"DebListedInReverse", "DEB", true, "022"}, {"DebUnderUmask077", "DEB", false, "077"},
    {"RpmListedInReverse", "RPM", true, "022"}, {"RpmUnderUmask077", "RPM", false, "077"},
    {"ZipListedInReverse", "ZIP", true, "022"}, {"ZipUnderUmask077", "ZIP", false, "077"},
};

// What a kind of package is packed with, and whether strip-nondeterminism
// normalises its headers.
struct Kind {
    const char* extension;
    Tool packer;
    bool normalised;
};

Kind kind_of(const std::string& generator)
{
    if (generator == "ZIP")
        return {".zip", tools::windows_exe, true};
    if (generator == "RPM")
        return {".rpm", tools::rpmbuild, false};
    return {".deb", tools::dpkg_deb, true};
}

// The command's prefix that mounts `real` at `seen` through disorderfs,
// listing each folder in reverse, in mount and pid namespaces of the
// command's own: when the command ends, the kernel ends disorderfs, and the
// mount goes with the namespace, however the command ends.
std::vector<std::string> listed_in_reverse(const fs::path& real, const fs::path& seen)
{
    return {"/usr/bin/unshare",
            "--mount",
            "--propagation",
            "private",
            "--pid",
            "--fork",
            "--kill-child",
            "--mount-proc",
            "/bin/sh",
            "-c",
            R"("$0" -q --reverse-dirents=yes "$1" "$2" >/dev/null && shift 2 && exec "$@")",
            tools::disorderfs.path,
            real.string(),
            seen.string()};
}

class Repacking : public Unpacked, public testing::WithParamInterface<Variation> {
protected:
    void SetUp() override
    {
        const Variation& variation = GetParam();
        SKIP_WITHOUT(kind.packer);
        if (kind.normalised) {
            SKIP_WITHOUT(tools::strip_nondeterminism);
        }
        if (variation.listed_in_reverse) {
            SKIP_WITHOUT(tools::disorderfs);
            if (::geteuid() != 0 || !fs::exists("/dev/fuse"))
                GTEST_SKIP() << "not run here: disorderfs needs root and /dev/fuse";
        }
        Unpacked::SetUp();
        if (variation.listed_in_reverse && !can_mount())
            GTEST_SKIP() << "not run here: disorderfs could not mount";
        unpack_source();
    }

    static bool zip() { return GetParam().generator == std::string("ZIP"); }

    // Tried once on two empty folders: a machine may have FUSE's device and
    // still not let it mount.
    bool can_mount() const
    {
        fs::create_directories(dir / "try");
        fs::create_directories(dir / "tried");
        harness::Run tried;
        tried.command = listed_in_reverse(dir / "try", dir / "tried");
        tried.command.emplace_back("true");
        tried.output = Output::pipe;
        return harness::run(tried).exit_status == 0;
    }

    // The tree to pack and its packing configuration: the release build's
    // installed tree, or the .zip's folder and the Windows build's.
    void unpack_source()
    {
        const fs::path unpacked = dir / "installed";
        fs::create_directories(unpacked);
        if (!zip()) {
            run_tool({paths::cmake, "-E", "tar", "xf", paths::release_installed},
                     unpacked.string());
            installed = unpacked;
            config = std::string(paths::release_dir) + "/CPackConfig.cmake";
            return;
        }
        const fs::path package = package_in(paths::zip_dir, ".zip");
        ASSERT_FALSE(package.empty()) << "no single .zip in " << paths::zip_dir;
        run_tool({paths::cmake, "-E", "tar", "xf", package.string()}, unpacked.string());
        installed = unpacked / package.stem();
        config = std::string(paths::windows_dir) + "/CPackConfig.cmake";
    }

    // The package packed under `umask` into `out`, through `prefix`, which
    // may show `out` elsewhere: the package is looked for in `made`.
    fs::path pack(const fs::path& out, const char* umask, std::vector<std::string> prefix = {},
                  const fs::path& made = {})
    {
        fs::create_directories(made.empty() ? out : made);
        prefix.insert(prefix.end(), {"/bin/sh", "-c", "umask \"$0\" && exec \"$@\"", umask});
        pack_tree(out, installed, config, GetParam().generator, "", prefix);
        return package_in(made.empty() ? out : made, kind.extension);
    }

    // Its files, their modes and owners, in the order the archive holds them.
    static std::string listing(const fs::path& package)
    {
        return run_tool({paths::cmake, "-E", "tar", "tvf", package.string()});
    }

    const Kind kind = kind_of(GetParam().generator);
    fs::path installed;
    std::string config;
};

std::string bytes_of(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_P(Repacking, GivesTheSameBytes)
{
    const Variation& variation = GetParam();
    const fs::path plain = pack(dir / "plain", "022");
    ASSERT_FALSE(plain.empty()) << "no single package packed plainly";
    fs::create_directories(dir / "listed in reverse");
    const fs::path varied = variation.listed_in_reverse
                                ? pack(dir / "listed in reverse" / "varied", variation.umask,
                                       listed_in_reverse(dir / "real", dir / "listed in reverse"),
                                       dir / "real" / "varied")
                                : pack(dir / "varied", variation.umask);
    ASSERT_FALSE(varied.empty()) << "no single package packed " << variation.name;
    EXPECT_TRUE(bytes_of(plain) == bytes_of(varied))
        << variation.name << " packs other bytes; packed plainly:\n"
        << listing(plain) << "and " << variation.name << ":\n"
        << listing(varied);
}

GREETING_COST("Varied/Repacking.*", package, background);
INSTANTIATE_TEST_SUITE_P(Varied, Repacking, testing::ValuesIn(variations), case_name<Variation>);

// Packing again, traced: what it changes and what it reads.
struct Packer {
    const char* name;
    const char* generator;
    Tool tool; // what it packs with
};

class Packing : public Unpacked, public testing::WithParamInterface<Packer> {
protected:
    // Its folder's name has a space and a quote, which rpmbuild cannot
    // work in: the RPM goes the way round it too.
    void SetUp() override
    {
        SKIP_WITHOUT(tools::strace, GetParam().tool);
        dir = scratch.emplace("greeting packing's").path();
    }

    // The calls of cpack, and of everything it runs, as it packs: only the
    // calls traced stop it (--seccomp-bpf), which keeps the packing near its
    // own speed on a busy machine.
    std::vector<syscall_trace::Call> traced_packing()
    {
        const fs::path trace = dir / "calls.trace";
        const fs::path package =
            pack_at(dir, pack_times.front(), GetParam().generator,
                    {tools::strace.path, "--seccomp-bpf", "-f", "-y", "-qq", "-e",
                     "trace=%file,%process,fchdir,fchmod,fchown,fsetxattr,fremovexattr", "-e",
                     "signal=none", "-o", trace.string()});
        EXPECT_FALSE(package.empty());
        std::ifstream file(trace);
        return syscall_trace::read_calls(
            {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()});
    }
};

// A folder as a trace may name it: as a call named it, or with every link
// followed; both found once, for the thousands of paths a trace holds.
class Within {
public:
    explicit Within(const fs::path& folder)
        : names_{folder.string(), fs::weakly_canonical(folder).string()}
    {
    }

    bool holds(const std::string& path) const
    {
        return std::ranges::any_of(names_, [&path](const std::string& named) {
            return path == named || path.rfind(named + "/", 0) == 0;
        });
    }

private:
    std::array<std::string, 2> names_;
};

// It changes nothing outside the folder it packs in and its temporary
// folder, which here are the same (rpmbuild would put its scriptlets in
// /var/tmp, whatever TMPDIR says): every file made, written, renamed,
// removed or given another mode, owner, time or attribute is in that
// folder, or a device.
TEST_P(Packing, ChangesOnlyItsOwnFolder)
{
    const Within own(dir);
    const Within devices("/dev");
    std::vector<std::string> outside;
    std::size_t inside = 0;
    for (const syscall_trace::FileCall& change : syscall_trace::changes(traced_packing())) {
        if (own.holds(change.path) || devices.holds(change.path))
            ++inside;
        else
            outside.push_back(change.path + " by " + change.line);
    }
    EXPECT_GT(inside, 10U) << "the trace shows no packing in " << dir;
    EXPECT_THAT(outside, testing::IsEmpty()) << "changed outside " << dir;
}

// Of the release build, which a build beside the case writes afresh, it
// reads only the packing configuration, which a build writes only when it
// changes: the program and the rest come from the installed tree that the
// build published whole.
TEST_P(Packing, ReadsNoFileABuildRewrites)
{
    const fs::path release = fs::weakly_canonical(paths::release_dir);
    const std::set<std::string> configuration = {
        (release / "CPackConfig.cmake").string(),
        (release / "packaging/CPackProjectConfig.cmake").string(),
        (release / "packaging/rpm-changelog").string()};
    const Within unpacked(dir / "installed");
    const Within built(release);
    std::vector<std::string> read;
    std::size_t installed = 0;
    for (const syscall_trace::FileCall& file : syscall_trace::opened(traced_packing())) {
        if (unpacked.holds(file.path))
            ++installed;
        else if (built.holds(file.path) && !configuration.contains(file.path))
            read.push_back(file.path + " by " + file.line);
    }
    EXPECT_GT(installed, 5U) << "the trace shows no packing of the installed tree";
    EXPECT_THAT(read, testing::IsEmpty()) << "read in the release build " << release;
}

GREETING_COST("Native/Packing.*", package, background);
INSTANTIATE_TEST_SUITE_P(Native, Packing,
                         testing::Values(Packer{"Deb", "DEB", tools::dpkg_deb},
                                         Packer{"Rpm", "RPM", tools::rpmbuild}),
                         case_name<Packer>);

GREETING_COST("Changelog.*", package, background);
// The changelog that the packages carry is that of this version, in Debian's
// format: its top line names the version, and Debian's own reader finds it.
TEST(Changelog, TopEntryIsThisVersion)
{
    std::ifstream changelog(paths::changelog);
    std::string top;
    std::getline(changelog, top);
    EXPECT_THAT(top, StartsWith(std::string("greeting (") + paths::version + ") "))
        << "the top line of packaging/changelog";
}

TEST(Changelog, ReadByDebiansToolIsThisVersion)
{
    SKIP_WITHOUT(tools::dpkg_parsechangelog);
    EXPECT_EQ(run_tool({tools::dpkg_parsechangelog.path, "--file", paths::changelog, "--show-field",
                        "Version"}),
              std::string(paths::version) + "\n");
}

} // namespace
