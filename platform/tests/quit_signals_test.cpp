// The session's end: the first quit signal becomes a byte on the pipe, the next one ends at once.

#include "platform/quit_signals.h"

#include "testing/ChildProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <unistd.h>

using platform::QuitSignals;

namespace {

bool readable(int fd)
{
    pollfd wait{fd, POLLIN, 0};
    return ::poll(&wait, 1, 0) == 1;
}

struct SignalPair {
    const char* name;
    int first;
    int second;
};

class QuitSignalsTest : public ::testing::TestWithParam<SignalPair> {};

// Exit codes of the child: 10 + the step that went wrong, 0 when the second signal did not end it.
TEST_P(QuitSignalsTest, FirstSignalIsQueuedForTheLoopAndTheNextOneEndsAtOnce)
{
    const SignalPair pair = GetParam();
    const int ended = testing_support::runInForkedChild([pair] {
        const int fd = QuitSignals::install();
        if (fd < 0 || QuitSignals::install() != fd) {
            return 11;
        }
        if (readable(fd) || QuitSignals::takePending() != 0) {
            return 12;
        }
        ::raise(pair.first);
        // The process is still here, and the loop would see the signal on the pipe.
        if (!readable(fd) || QuitSignals::takePending() != pair.first || readable(fd)) {
            return 13;
        }
        ::raise(pair.second);
        return 0;
    });
    EXPECT_EQ(ended, 128 + pair.second);
}

INSTANTIATE_TEST_SUITE_P(Table, QuitSignalsTest,
                         ::testing::Values(SignalPair{"TermThenTerm", SIGTERM, SIGTERM},
                                           SignalPair{"HangUpThenInterrupt", SIGHUP, SIGINT},
                                           SignalPair{"InterruptThenTerm", SIGINT, SIGTERM}),
                         [](const ::testing::TestParamInfo<SignalPair>& info) { return info.param.name; });

} // namespace
