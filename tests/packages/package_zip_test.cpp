// The .zip package of the Windows build as a user receives it: what it
// holds, and the program run under Wine from where it was unpacked.
#include "costs.hpp"
#include "package_cases.hpp"
#include "rhythm_judge.hpp"
#include "run_deadline.hpp"
#include "screen_expectations.hpp"
#include "test_environment.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace fs = std::filesystem;
using harness::Input;
using harness::Output;
using namespace support;
using namespace package_cases;

class ZipPackage : public Unpacked {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT(tools::windows_exe);
        zip = package_in(paths::zip_dir, ".zip");
        ASSERT_FALSE(zip.empty()) << "no single .zip in " << paths::zip_dir;
        Unpacked::SetUp();
    }

    // The package unpacked in this test's directory; the folder it holds.
    fs::path unpack()
    {
        tool({paths::cmake, "-E", "tar", "xf", zip.string()});
        return dir / zip.stem();
    }

    fs::path zip;
};

GREETING_COST("ZipPackage.HoldsTheExeItsReadmeAndLicence", package, background);
TEST_F(ZipPackage, HoldsTheExeItsReadmeAndLicence)
{
    const fs::path top = unpack();
    for (const char* file : {"greeting.exe", "README.md", "LICENSE"})
        EXPECT_TRUE(fs::is_regular_file(top / file)) << "no " << file << " in " << zip;
}

GREETING_COST("ZipPackage.UnpackedExeRunsUnderWine", wine, shared_wine);
TEST_F(ZipPackage, UnpackedExeRunsUnderWine)
{
    SKIP_WITHOUT(tools::wine);
    const fs::path top = unpack();
    harness::Run run = under_wine_run((top / "greeting.exe").string());
    run.output = Output::file;
    run.input = Input::dev_null;
    run.deadline = deadline_for(run, under_wine);
    const auto outcome = made_again_if_wine_did_not_start([&run] { return harness::run(run); });
    const WineErrors errors = split_wine_errors(outcome.errors);
    SCOPED_TRACE(wine_said(errors));
    expect_clean_exit(outcome, errors.program);
    EXPECT_EQ(outcome.file, crlf(message));
    expect_whole_course(outcome, under_wine);
}

} // namespace
