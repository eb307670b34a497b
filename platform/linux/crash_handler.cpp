#include "platform/crash_handler.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t kPathCapacity = 4096;
constexpr size_t kAlternateStackSize = 64 * 1024;

// Written before the handlers are installed and only read inside them.
char gDumpPath[kPathCapacity];
std::atomic<bool> gInTerminate{false};
std::atomic<bool> gWriting{false};

void writeText(int fd, const char* text)
{
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(fd, text, left);
        if (n <= 0) {
            return;
        }
        text += n;
        left -= static_cast<size_t>(n);
    }
}

// No printf in a signal handler.
void writeNumber(int fd, unsigned long long value, unsigned base)
{
    char digits[32];
    size_t n = 0;
    do {
        digits[n++] = "0123456789abcdef"[value % base];
        value /= base;
    } while (value != 0 && n < sizeof(digits));
    char text[36];
    size_t at = 0;
    if (base == 16) {
        text[at++] = '0';
        text[at++] = 'x';
    }
    while (n > 0) {
        text[at++] = digits[--n];
    }
    text[at] = '\0';
    writeText(fd, text);
}

void writeDump(int signalNumber, const void* address)
{
    // A fault inside the writer itself must not start a second dump over the first.
    if (gWriting.exchange(true)) {
        return;
    }
    const int fd = ::open(gDumpPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return;
    }
    ::fchmod(fd, 0600);
    writeText(fd, "signal ");
    writeNumber(fd, static_cast<unsigned>(signalNumber), 10);
    writeText(fd, "\naddress ");
    writeNumber(fd, reinterpret_cast<uintptr_t>(address), 16);
    if (gInTerminate.load()) {
        writeText(fd, "\nreason std::terminate");
    }
    writeText(fd, "\nbacktrace\n");
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    for (int i = 0; i < count; ++i) {
        writeNumber(fd, reinterpret_cast<uintptr_t>(frames[i]), 16);
        writeText(fd, "\n");
    }
    ::fsync(fd);
    ::close(fd);
}

void onSignal(int signalNumber, siginfo_t* info, void*)
{
    writeDump(signalNumber, info ? info->si_addr : nullptr);
    // SA_RESETHAND has put the default action back: raising again ends the process the usual way.
    ::raise(signalNumber);
}

void onTerminate()
{
    gInTerminate.store(true);
    std::abort();
}

// The calling thread's own alternate stack, freed when the thread ends. A thread that already
// has one (the sanitizers give every thread theirs) keeps it: the handlers run on whichever is set.
class ThreadAlternateStack {
public:
    ThreadAlternateStack()
    {
        stack_t current {};
        if (::sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) {
            return;
        }
        mStack = static_cast<char*>(std::malloc(kAlternateStackSize));
        if (!mStack) {
            return;
        }
        stack_t alternate {};
        alternate.ss_sp = mStack;
        alternate.ss_size = kAlternateStackSize;
        if (::sigaltstack(&alternate, nullptr) != 0) {
            std::free(mStack);
            mStack = nullptr;
        }
    }
    ~ThreadAlternateStack()
    {
        if (!mStack) {
            return;
        }
        stack_t current {};
        if (::sigaltstack(nullptr, &current) == 0 && current.ss_sp == mStack) {
            stack_t off {};
            off.ss_flags = SS_DISABLE;
            ::sigaltstack(&off, nullptr);
        }
        std::free(mStack);
    }
    ThreadAlternateStack(const ThreadAlternateStack&) = delete;
    ThreadAlternateStack& operator=(const ThreadAlternateStack&) = delete;

private:
    char* mStack = nullptr;
};

} // namespace

bool CrashHandler::install(const std::string& dumpPath)
{
    if (dumpPath.empty() || dumpPath.size() >= kPathCapacity) {
        return false;
    }
    std::memcpy(gDumpPath, dumpPath.c_str(), dumpPath.size() + 1);

    // The first backtrace call may load the unwinder, which is not safe inside a handler.
    void* warmUp[1];
    ::backtrace(warmUp, 1);
    prepareThread();

    struct sigaction action {};
    action.sa_sigaction = onSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : kSignals) {
        ::sigaction(signalNumber, &action, nullptr);
    }
    std::set_terminate(onTerminate);
    return true;
}

// The stack is the thread's own: it is freed when the thread ends (at exit, only the exiting
// thread's), after it is taken out of use. No other thread reaches it.
#ifdef __clang__
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wexit-time-destructors"
#endif
void CrashHandler::prepareThread()
{
    thread_local ThreadAlternateStack stack;
}
#ifdef __clang__
#pragma clang diagnostic pop
#endif

} // namespace platform
