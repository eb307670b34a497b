// The started program's end as the program tests wait for it: its exit status and everything it
// wrote, however much it writes on its way out.

#include "testing/ChildProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

namespace {

using testing_support::ChildProcess;

// Waits for the program's end on a thread of its own, so that a wait that never ends fails the test
// instead of hanging it; the program is then killed, which ends the wait.
int waitGuarded(ChildProcess& program)
{
    auto ended = std::async(std::launch::async, [&program] { return program.wait(); });
    if (ended.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
        ADD_FAILURE() << "the wait did not end with the program";
        program.signal(SIGKILL);
    }
    return ended.get();
}

TEST(ChildProcessEnd, AProgramThatWritesMoreThanThePipeHoldsEndsAndAllItWroteIsRead)
{
    // Four times a default pipe's 64 KiB, written without anybody reading until the wait.
    constexpr size_t kBytes = 256 * 1024;
    ChildProcess program("/bin/sh", {}, {"-c", "head -c " + std::to_string(kBytes) + " /dev/zero; exit 3"});
    ASSERT_TRUE(program.started());
    EXPECT_EQ(waitGuarded(program), 3);
    EXPECT_EQ(program.readRest().size(), kBytes);
}

TEST(ChildProcessEnd, ExitStatusAndSignal)
{
    struct Case {
        const char* script;
        int status;
    } cases[] = {
        {"exit 0", 0},
        {"echo done; exit 7", 7},
        {"kill -TERM $$", 128 + SIGTERM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        ChildProcess program("/bin/sh", {}, {"-c", c.script});
        ASSERT_TRUE(program.started());
        EXPECT_EQ(waitGuarded(program), c.status);
    }
}

TEST(ChildProcessEnd, OutputReadBeforeTheWaitIsKept)
{
    ChildProcess program("/bin/sh", {}, {"-c", "echo first; exec sleep 600"});
    ASSERT_TRUE(program.waitForOutput("first"));
    // The program would go on for ten minutes; it ends on the signal.
    program.signal(SIGTERM);
    EXPECT_EQ(waitGuarded(program), 128 + SIGTERM);
    EXPECT_EQ(program.readRest(), "first\n");
}

} // namespace
