#include "platform/quit_signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};

// Set once, before the handlers exist; the handler only reads them.
std::atomic<int> gWriteFd{-1};
std::atomic<int> gReadFd{-1};
// True from the first signal on, for the rest of the process.
std::atomic<bool> gArrived{false};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "used inside a signal handler");

void onQuitSignal(int number)
{
    const int savedErrno = errno;
    if (gArrived.exchange(true)) {
        // The signal is blocked while its handler runs: the raised one is delivered, with the
        // default action, as soon as this returns.
        ::signal(number, SIG_DFL);
        ::raise(number);
        errno = savedErrno;
        return;
    }
    const unsigned char byte = static_cast<unsigned char>(number);
    // Non-blocking: a full pipe already holds a request, and the handler must never wait.
    [[maybe_unused]] const ssize_t written = ::write(gWriteFd.load(), &byte, 1);
    errno = savedErrno;
}

int makePipeAndHandlers()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return -1;
    }
    gWriteFd.store(fds[1]);
    gReadFd.store(fds[0]);
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    // Interrupted system calls of other threads go on; the event loop hears of the signal
    // through the pipe, not through EINTR.
    action.sa_flags = SA_RESTART;
    ::sigemptyset(&action.sa_mask);
    for (const int number : kSignals) {
        ::sigaddset(&action.sa_mask, number);
    }
    for (const int number : kSignals) {
        if (::sigaction(number, &action, nullptr) != 0) {
            return -1;
        }
    }
    return fds[0];
}

} // namespace

int QuitSignals::install()
{
    static std::once_flag once;
    static int readFd = -1;
    std::call_once(once, [] { readFd = makePipeAndHandlers(); });
    return readFd;
}

int QuitSignals::takePending()
{
    const int fd = gReadFd.load();
    if (fd < 0) {
        return 0;
    }
    int last = 0;
    unsigned char buffer[16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n > 0) {
            last = buffer[n - 1];
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return last;
    }
}

} // namespace platform
