// Every test program's entry: guarded first, so that nothing a case starts
// outlives it, however it ends.
#include <harness/guard.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <unistd.h>

namespace {

// Whether CTest started this process.
bool started_by_ctest()
{
    std::string name;
    std::getline(std::ifstream("/proc/" + std::to_string(::getppid()) + "/comm"), name);
    return name == "ctest";
}

} // namespace

int main(int argc, char** argv)
{
    // Under CTest, each test is a session of its own. Where the kernel
    // schedules each session as a group (autogroup), the test that reads a
    // timed run's output then shares the processors with no other test, nor
    // with whatever else runs in CTest's session. Its end comes with CTest's
    // all the same (its guard ties them). Run by hand, it stays in the
    // shell's session, so that a ^C typed there reaches it.
    if (started_by_ctest())
        static_cast<void>(::setsid());
    harness::guard_this_process();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
