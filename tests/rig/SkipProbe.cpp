// A test program whose every test is skipped: it ran to its end and checked
// nothing. The rig must call such a run a failure; the build runs it on
// every platform the tests run on, so a rig that stops telling "all
// skipped" from "passed" fails at once.
#include <gtest/gtest.h>

TEST(Probe, SkippedFirst)
{
    GTEST_SKIP() << "the probe skips every test";
}

TEST(Probe, SkippedSecond)
{
    GTEST_SKIP() << "the probe skips every test";
}
