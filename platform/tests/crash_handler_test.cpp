// The crash dump a faulting process leaves behind.

#include "platform/crash_handler.h"
#include "platform/thread_start.h"

#include "testing/TempDataFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <exception>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using platform::CrashHandler;
using testing_support::TempDataFolder;

namespace {

// Runs `fault` in a child that installed the handler; answers the signal that ended the child
// (0 when it exited instead).
template <typename Fault>
int crashInChild(const std::string& dumpPath, Fault fault)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!CrashHandler::install(dumpPath)) {
            ::_exit(3);
        }
        fault();
        ::_exit(4);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

std::string contents(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(CrashHandler, SegfaultLeavesAPrivateDumpWithSignalAddressAndBacktrace)
{
    TempDataFolder folder{"crash"};
    const std::string dump = (folder / "crash.dmp").string();
    folder.writeFile("crash.dmp", "previous run");
    ::chmod(dump.c_str(), 0644);

    // A page with no access: the fault address is known before the fault.
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    const int ended = crashInChild(dump, [page] { *static_cast<volatile int*>(page) = 1; });
    ::munmap(page, 4096);

    EXPECT_EQ(ended, SIGSEGV);
    const std::string text = contents(dump);
    EXPECT_EQ(text.rfind("signal 11\n", 0), 0u) << text;
    std::ostringstream address;
    address << "address " << page << "\n";
    EXPECT_NE(text.find(address.str()), std::string::npos) << text;
    EXPECT_NE(text.find("backtrace\n0x"), std::string::npos) << text;
    EXPECT_EQ(text.find("previous run"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(dump.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

int deeper(int depth)
{
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    return deeper(depth + 1) + frame[0];
}

// A thread that overflows its stack: the handler can only run on a stack of that thread's own,
// which every thread started through startThread has before its body runs. (Under the address
// sanitizer every thread already has the sanitizer's, which the handler uses; without it, the one
// startThread gives is the only one.)
TEST(CrashHandler, StackOverflowOnAStartedThreadIsDumped)
{
    TempDataFolder folder{"crash"};
    const std::string dump = (folder / "crash.dmp").string();
    const int ended = crashInChild(dump, [] {
        platform::startThread([] {
            stack_t current {};
            if (::sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) != 0) {
                ::_exit(5);
            }
            deeper(0);
        }).join();
    });
    EXPECT_EQ(ended, SIGSEGV);
    EXPECT_EQ(contents(dump).rfind("signal 11\n", 0), 0u) << contents(dump);
}

TEST(CrashHandler, TerminateAndAbortAreDumpedAsAbort)
{
    TempDataFolder folder{"crash"};
    const std::string dump = (folder / "crash.dmp").string();
    EXPECT_EQ(crashInChild(dump, [] { std::terminate(); }), SIGABRT);
    EXPECT_NE(contents(dump).find("signal 6\n"), std::string::npos);
    EXPECT_NE(contents(dump).find("reason std::terminate"), std::string::npos);

    std::filesystem::remove(dump);
    EXPECT_EQ(crashInChild(dump, [] { std::abort(); }), SIGABRT);
    EXPECT_EQ(contents(dump).find("reason"), std::string::npos);
    EXPECT_NE(contents(dump).find("signal 6\n"), std::string::npos);
}

TEST(CrashHandler, UnwritableFolderStillEndsTheProcessByItsSignal)
{
    TempDataFolder folder{"crash"};
    EXPECT_EQ(crashInChild((folder / "absent" / "crash.dmp").string(), [] { ::raise(SIGBUS); }), SIGBUS);
    EXPECT_FALSE(std::filesystem::exists(folder / "absent"));
}

TEST(CrashHandler, EmptyOrOverlongPathIsRefused)
{
    EXPECT_FALSE(CrashHandler::install(""));
    EXPECT_FALSE(CrashHandler::install(std::string(5000, 'a')));
}

} // namespace
