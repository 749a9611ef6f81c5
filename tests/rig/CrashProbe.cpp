// A test program that crashes on purpose, halfway through, with a real
// access violation. The rig must call such a run a failure; the build runs
// it on every platform the tests run on, so a rig that stops seeing crashes
// fails at once.
#include <gtest/gtest.h>

namespace {
// Volatile, so that the compiler cannot see that it is null.
int* volatile Nowhere = nullptr;
} // namespace

TEST(Probe, PassesBeforeTheCrash)
{
    SUCCEED();
}

TEST(Probe, Crashes)
{
    *Nowhere = 1;
}

TEST(Probe, WouldPassAfterTheCrash)
{
    SUCCEED();
}
