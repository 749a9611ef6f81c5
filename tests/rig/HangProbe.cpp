// A test program that hangs on purpose, halfway through: the second test
// waits for ever. The rig must stop such a run within its time limit and
// call it a hang; the build runs it on every platform the tests run on, so a
// rig that stops seeing hangs fails at once.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

TEST(Probe, PassesBeforeTheHang)
{
    SUCCEED();
}

TEST(Probe, Hangs)
{
    // Waits rather than spins, so that the probe costs a loaded machine no
    // processor time while the rig waits it out.
    for (;;) {
#if defined(_WIN32)
        Sleep(INFINITE);
#else
        pause();
#endif
    }
}

TEST(Probe, WouldPassAfterTheHang)
{
    SUCCEED();
}
