#pragma once

// A program started with an argument vector and an environment of the caller's choosing (never a
// shell), its standard output and error read through one pipe. Used where the built programs
// themselves are started: their tests and the start-up benchmark.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testing_support {

class ChildProcess {
public:
    struct Options {
        // When set, the child finds its own process id in this environment variable, as systemd
        // sets SYSTEMD_EXEC_PID for the process it starts.
        std::string ownPidVariable;
        // Blocked in the child from its first instruction on: such a signal sent at once stays
        // pending until the program itself takes it.
        std::vector<int> blockedSignals;
    };

    // `environment` replaces the caller's, except for PATH and LD_LIBRARY_PATH, which are kept.
    // `arguments` follow the program's path in its argument vector. A `workingDirectory` is the
    // child's current directory (a relative `program` is found from there).
    ChildProcess(const std::string& program, std::vector<std::string> environment,
                 std::vector<std::string> arguments = {}, const std::string& workingDirectory = {},
                 const Options& options = {})
    {
        for (char** entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            if (text.rfind("PATH=", 0) == 0 || text.rfind("LD_LIBRARY_PATH=", 0) == 0) {
                environment.push_back(text);
            }
        }
        // The child writes its process id over the blanks (after fork nothing may allocate).
        constexpr size_t kPidDigits = 20;
        if (!options.ownPidVariable.empty()) {
            environment.push_back(options.ownPidVariable + "=" + std::string(kPidDigits, ' '));
        }
        std::vector<char*> envp;
        for (auto& text : environment) {
            envp.push_back(text.data());
        }
        envp.push_back(nullptr);

        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
            return;
        }
        std::string path = program;
        std::vector<char*> argv{path.data()};
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        // The child starts with the calling thread's signal mask.
        sigset_t blocked;
        sigset_t previous;
        sigemptyset(&blocked);
        for (const int number : options.blockedSignals) {
            sigaddset(&blocked, number);
        }
        ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);
        if (options.ownPidVariable.empty()) {
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
            posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
            if (!workingDirectory.empty()) {
                posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
            }
            if (::posix_spawn(&mPid, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) {
                mPid = -1;
            }
            posix_spawn_file_actions_destroy(&actions);
        } else {
            char* pidSlot = environment.back().data() + options.ownPidVariable.size() + 1;
            mPid = ::fork();
            if (mPid == 0) {
                // Only async-signal-safe calls from here on.
                char digits[kPidDigits];
                size_t count = 0;
                for (auto pid = static_cast<unsigned long>(::getpid()); pid > 0 && count < kPidDigits; pid /= 10) {
                    digits[count++] = static_cast<char>('0' + pid % 10);
                }
                for (size_t i = 0; i < count; ++i) {
                    pidSlot[i] = digits[count - 1 - i];
                }
                pidSlot[count] = '\0';
                ::dup2(pipeFds[1], STDERR_FILENO);
                ::dup2(pipeFds[1], STDOUT_FILENO);
                if ((!workingDirectory.empty() && ::chdir(workingDirectory.c_str()) != 0) ||
                    ::execve(path.c_str(), argv.data(), envp.data()) != 0) {
                    ::_exit(127);
                }
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        ::close(pipeFds[1]);
        mOutput = pipeFds[0];
    }
    ~ChildProcess()
    {
        if (mPid > 0) {
            ::kill(mPid, SIGKILL);
            ::waitpid(mPid, nullptr, 0);
        }
        if (mOutput >= 0) {
            ::close(mOutput);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reads the output until `text` shows up or the output ends; the limit only guards a hang.
    bool waitForOutput(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(120))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (mText.find(text) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            pollfd wait{mOutput, POLLIN, 0};
            if (left <= 0 || ::poll(&wait, 1, static_cast<int>(left)) <= 0 || !readSome()) {
                return false;
            }
        }
        return true;
    }

    // The exit code, or 128 + the signal that ended it. The output is read while the program
    // ends: one that writes more than the pipe holds on its way out (a sanitizer's report) would
    // otherwise block on the full pipe and never end. With a `limit`, -1 when the program still runs
    // after it (the limit only guards a hang; the destructor then ends the program).
    int wait(std::chrono::milliseconds limit = std::chrono::milliseconds(-1))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        const int exited = static_cast<int>(::syscall(SYS_pidfd_open, mPid, 0));
        bool outputOpen = mOutput >= 0;
        bool ended = exited < 0;
        while (!ended) {
            int timeout = -1;
            if (limit.count() >= 0) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0) {
                    break;
                }
                timeout = static_cast<int>(left.count());
            }
            pollfd waits[2] = {{exited, POLLIN, 0}, {outputOpen ? mOutput : -1, POLLIN, 0}};
            if (::poll(waits, 2, timeout) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                break;
            }
            if (waits[1].revents != 0) {
                outputOpen = readSome();
            }
            ended = (waits[0].revents & POLLIN) != 0;
        }
        if (exited >= 0) {
            ::close(exited);
        }
        if (!ended && limit.count() >= 0) {
            return -1;
        }
        int status = 0;
        ::waitpid(mPid, &status, 0);
        mPid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Everything written until the output closed.
    const std::string& readRest()
    {
        while (readSome()) {
        }
        return mText;
    }

    void signal(int number) { ::kill(mPid, number); }
    bool started() const { return mPid > 0; }
    pid_t pid() const { return mPid; }
    const std::string& output() const { return mText; }

private:
    bool readSome()
    {
        char buffer[4096];
        const ssize_t n = ::read(mOutput, buffer, sizeof(buffer));
        if (n <= 0) {
            return false;
        }
        mText.append(buffer, static_cast<size_t>(n));
        return true;
    }

    pid_t mPid = -1;
    int mOutput = -1;
    std::string mText;
};

// How systemd starts the process of a service: its own process id in SYSTEMD_EXEC_PID (with the
// INVOCATION_ID the caller's environment gives it).
inline ChildProcess::Options systemdStart()
{
    ChildProcess::Options options;
    options.ownPidVariable = "SYSTEMD_EXEC_PID";
    return options;
}

// The shared libraries a program names as NEEDED, as readelf lists them; empty when it cannot tell.
inline std::vector<std::string> neededLibraries(const std::string& program)
{
    ChildProcess readelf("/usr/bin/readelf", {}, {"-d", "-W", program});
    const std::string text = readelf.readRest();
    readelf.wait();
    std::vector<std::string> names;
    const std::string mark = "Shared library: [";
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
        const size_t start = at + mark.size();
        names.push_back(text.substr(start, text.find(']', start) - start));
    }
    return names;
}

// Runs `body` in a forked copy of the calling process and answers how it ended: its exit code (the
// value `body` returns), or 128 + the signal that ended it. For code that changes the whole
// process for good: signal handlers, user ids.
template <typename Body>
int runInForkedChild(Body body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace testing_support
