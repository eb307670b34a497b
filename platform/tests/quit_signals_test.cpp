// The session's end: the first quit signal becomes a byte on the pipe, the next one ends at once.

#include "platform/quit_signals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::QuitSignals;

namespace {

// Runs `body` in a child process (the handlers are process-wide and cannot be taken back) and
// answers how it ended: its exit code, or 128 + the signal that ended it.
template <typename Body>
int inChild(Body body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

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
    const int ended = inChild([pair] {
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
