// Every test program's entry: guarded first, so that nothing a case starts
// outlives it, however it ends.
#include <harness/guard.hpp>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    harness::guard_this_process();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
