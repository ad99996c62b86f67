// The packages as a user receives them: the .deb's description and contents,
// and the program run from an unpacked .deb and an unpacked .zip. Nothing is
// installed into the system.
#include "checks.hpp"
#include "harness.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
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

    harness::Outcome tool(std::vector<std::string> command)
    {
        harness::Run run;
        run.command = std::move(command);
        run.output = Output::pipe;
        run.directory = dir.string();
        auto outcome = harness::run(run);
        EXPECT_EQ(outcome.exit_status, 0) << outcome.errors;
        return outcome;
    }

    fs::path dir;
};

class DebPackage : public Unpacked {
protected:
    void SetUp() override
    {
        if (dpkg_deb.empty())
            GTEST_SKIP() << "package checks not run: dpkg-deb was not found";
        deb = package_in(paths::deb_dir, ".deb");
        ASSERT_FALSE(deb.empty()) << "no single .deb in " << paths::deb_dir;
        Unpacked::SetUp();
    }
    fs::path deb;
};

TEST_F(DebPackage, DescribesItself)
{
    const std::string info = tool({dpkg_deb, "--info", deb.string()}).raw();
    for (const char* field : {" Package: greeting\n", " Version: 1.0.0\n", " Section: misc\n",
                              " Maintainer: ", " Description: ", " Depends: ", "libc6 (>= "})
        EXPECT_NE(info.find(field), std::string::npos) << "no \"" << field << "\" in\n" << info;
}

TEST_F(DebPackage, HoldsTheProgramItsManualAndLicence)
{
    const std::string contents = tool({dpkg_deb, "--contents", deb.string()}).raw();
    for (const char* file :
         {" ./usr/bin/greeting\n", " ./usr/share/man/man1/greeting.1.gz\n",
          " ./usr/share/doc/greeting/LICENSE\n", " ./usr/share/doc/greeting/README.md\n"})
        EXPECT_NE(contents.find(file), std::string::npos) << "no" << file << "in\n" << contents;
}

TEST_F(DebPackage, UnpackedProgramRuns)
{
    tool({dpkg_deb, "--extract", deb.string(), dir.string()});
    harness::Run run;
    run.command = {(dir / "usr/bin/greeting").string()};
    run.output = Output::file;
    run.input = Input::dev_null;
    const auto outcome = harness::run(run);
    expect_clean_exit(outcome);
    EXPECT_EQ(outcome.file, message);
    expect_whole_course(outcome, native);
}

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

} // namespace
